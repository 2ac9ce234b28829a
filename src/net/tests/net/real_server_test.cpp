// The network thread against a whole game server started in this process on
// loopback over the sample world: a session from join to leave, refusals, a
// second login taking the session over, and a kick.

#include <gtest/gtest.h>

#include "kelvo/protocol/tuning.hpp"
#include "kelvo/server/server.hpp"
#include "kelvo/testing/env.hpp"
#include "kelvo/testing/lossy_net.hpp"
#include "kelvo/testing/server_world.hpp"
#include "../support.hpp"
#include "game_server.hpp"

namespace {

using namespace std::chrono_literals;
using net_test::NetThread;
using protocol::ServerMsg;

using kelvo::testing::server_sample_world;

// Polls `pred` until it holds; the bound only stops a hang.
template <class Pred>
bool eventually(Pred pred, std::chrono::seconds limit = 30s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

class RealServer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_sample_world().made()) << server_sample_world().made().error().chain();
    atlas_.set(server_sample_world().atlas().string());
    cache_.set((server_sample_world().root() / "cache").string());
    server_ = start();
    ASSERT_TRUE(server_);
  }
  static std::unique_ptr<server::ServerHandle> start() {
    server::RunOptions options;
    options.transport = kelvo::testing::quic_test_options();
    auto s = kelvo_server::run(server::in_process_config(), kelvo::testing::loopback(), std::nullopt, options);
    EXPECT_TRUE(s.has_value()) << s.error().chain();
    return s ? std::move(*s) : nullptr;
  }
  void TearDown() override { server_.reset(); }

  net::SocketAddr addr() const { return kelvo::testing::loopback(server_->local_addr.port()); }

  template <class F>
  decltype(auto) with_world(F&& f) {
    return server_->world->with(std::forward<F>(f));
  }

  kelvo::testing::ScopedEnv atlas_{"KELVO_ATLAS_DIR"};
  kelvo::testing::ScopedEnv cache_{"KELVO_CACHE_DIR"};
  std::unique_ptr<server::ServerHandle> server_;
};

// The welcome of the next event, or a failure naming what came instead.
std::optional<protocol::Welcome> joined(NetThread& t) {
  auto e = t.next();
  if (!e) {
    ADD_FAILURE() << "no event";
    return std::nullopt;
  }
  auto* j = std::get_if<net::NetEvent::Joined>(&e->v);
  if (!j) {
    ADD_FAILURE() << net_test::describe(*e);
    return std::nullopt;
  }
  return j->welcome;
}

// The next server message of kind T, others skipped; a session's end or
// nothing within the bound fails.
template <class T>
std::optional<T> next_msg(NetThread& t) {
  for (;;) {
    auto e = t.next();
    if (!e) {
      ADD_FAILURE() << "no event";
      return std::nullopt;
    }
    auto* s = std::get_if<net::NetEvent::Server>(&e->v);
    if (!s) {
      ADD_FAILURE() << net_test::describe(*e);
      return std::nullopt;
    }
    if (auto* m = std::get_if<T>(&s->msg.msg)) return std::move(*m);
  }
}

// The text of the next end of session (server messages skipped).
std::string next_end(NetThread& t) {
  for (;;) {
    auto e = t.next();
    if (!e) return "(nothing)";
    if (!std::holds_alternative<net::NetEvent::Server>(e->v)) return net_test::describe(*e);
  }
}

std::uint32_t tag(const ServerMsg& m) { return m.tag(); }

TEST_F(RealServer, SessionFromJoinToLeave) {
  net_test::LogCapture log("kelvo_server");
  NetThread client;
  client.connect(addr(), "Ada");
  auto welcome = joined(client);
  ASSERT_TRUE(welcome);
  EXPECT_EQ(welcome->player_id, client.identity().public_key());
  EXPECT_EQ(welcome->world_seed, server::in_process_config().seed);
  EXPECT_EQ(welcome->max_players, 8u);
  EXPECT_FALSE(welcome->password_required);
  EXPECT_EQ(welcome->role, protocol::Role::Superadmin);  // the first player of a fresh world

  // The join's messages in their order; the balance record stays with the
  // network thread.
  const std::vector<std::uint32_t> order = {
      tag(ServerMsg::Clock{}),          tag(ServerMsg::PlayerList{}),  tag(ServerMsg::UnitsReset{}),
      tag(ServerMsg::VeinsReset{}),     tag(ServerMsg::TreesReset{}),  tag(ServerMsg::BuildingsReset{}),
      tag(ServerMsg::Notice{}),
  };
  std::vector<ServerMsg> got;
  while (got.size() < order.size()) {
    auto e = client.next();
    ASSERT_TRUE(e) << "after " << got.size() << " messages";
    auto* s = std::get_if<net::NetEvent::Server>(&e->v);
    ASSERT_TRUE(s) << net_test::describe(*e);
    got.push_back(std::move(s->msg));
  }
  for (std::size_t i = 0; i < order.size(); ++i) EXPECT_EQ(got[i].tag(), order[i]) << "message " << i;
  const auto& list = std::get<ServerMsg::PlayerList>(got[1].msg);
  ASSERT_EQ(list.players.size(), 1u);
  EXPECT_EQ(list.players[0].name, "Ada");
  EXPECT_EQ(std::get<ServerMsg::Notice>(got[6].msg).text, "Ada è entrato nel mondo");

  // What the client sends is taken: the view report lands in the session,
  // the ping comes back with its token.
  const protocol::Vec3 centre{0.0, 0.6, 0.8};
  client.send(net::NetCommand{net::NetCommand::Send{protocol::ClientMsg{protocol::ClientMsg::View{centre, 1500.0f}}}});
  client.send(net::NetCommand{net::NetCommand::Send{protocol::ClientMsg{protocol::ClientMsg::Ping{0xC0FFEE}}}});
  auto pong = next_msg<ServerMsg::Pong>(client);
  ASSERT_TRUE(pong);
  EXPECT_EQ(pong->nonce, 0xC0FFEEu);
  EXPECT_TRUE(eventually([&] {
    return with_world([&](server::World& w) {
      const server::PlayerSession* s = w.sessions.find(welcome->player_id);
      return s != nullptr && s->reported_center == centre && s->view_height == 1500.0f;
    });
  }));

  // Leaving: "chiuso" on this side, the session gone on the server's.
  client.send(net::NetCommand{net::NetCommand::Disconnect{}});
  EXPECT_EQ(next_end(client), "disconnected: chiuso");
  const std::string id_text = protocol::player_id_text(welcome->player_id);
  EXPECT_TRUE(eventually([&] { return log.contains("Ada [" + id_text + "] disconnesso"); }));
  EXPECT_FALSE(log.contains("connessione terminata"));
  with_world([&](server::World& w) { EXPECT_FALSE(w.sessions.contains(welcome->player_id)); });

  // The thread is idle again: a new join works.
  client.connect(addr(), "Ada");
  auto again = joined(client);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->player_id, welcome->player_id);
}

// A refusal reaches the ECS side as Rejected with the server's text and no
// Disconnected after it; the same thread can join right after.
TEST_F(RealServer, RefusalsCarryTheServersText) {
  NetThread owner(net_test::fast_options(), 1);
  owner.connect(addr(), "Owner");
  ASSERT_TRUE(joined(owner));

  struct Case {
    const char* what;
    std::optional<std::string> world_password;
    std::uint32_t max_players;
    std::optional<std::string> given;
    std::string expected;
  };
  const Case cases[] = {
      {"no password given", "Segreta", 8, std::nullopt, "rejected: password errata"},
      {"password in another case", "Segreta", 8, "segreta", "rejected: password errata"},
      {"server full", std::nullopt, 1, std::nullopt, "rejected: server pieno"},
  };
  NetThread client(net_test::fast_options(), 2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    with_world([&](server::World& w) {
      w.settings.password = c.world_password;
      w.settings.max_players = c.max_players;
    });
    client.send(net::NetCommand{net::NetCommand::Connect{"Bea", c.given, std::nullopt, addr(), false}});
    EXPECT_EQ(net_test::next_text(client), c.expected);
  }

  // The right password admits, and the welcome says one is set.
  with_world([&](server::World& w) {
    w.settings.password = "Segreta";
    w.settings.max_players = 8;
  });
  client.send(net::NetCommand{net::NetCommand::Connect{"Bea", "Segreta", std::nullopt, addr(), false}});
  auto welcome = joined(client);
  ASSERT_TRUE(welcome);
  EXPECT_TRUE(welcome->password_required);
  EXPECT_EQ(welcome->role, protocol::Role::User);
}

// A second login of the same player takes the session over: the first client
// is told why its session ended, the second one plays on.
TEST_F(RealServer, SecondLoginTakesTheSessionOver) {
  NetThread first;
  first.connect(addr(), "Ada");
  auto welcome = joined(first);
  ASSERT_TRUE(welcome);
  ASSERT_TRUE(next_msg<ServerMsg::Notice>(first));  // the whole join has arrived

  NetThread second;  // the same identity
  second.connect(addr(), "Ada");
  auto again = joined(second);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->player_id, welcome->player_id);
  EXPECT_EQ(next_end(first), "disconnected: sessione ripresa da un altro dispositivo");

  second.send(net::NetCommand{net::NetCommand::Send{protocol::ClientMsg{protocol::ClientMsg::Ping{7}}}});
  auto pong = next_msg<ServerMsg::Pong>(second);
  ASSERT_TRUE(pong);
  EXPECT_EQ(pong->nonce, 7u);
  with_world([&](server::World& w) { EXPECT_TRUE(w.sessions.contains(welcome->player_id)); });
}

// A kicked player reads why, whether or not the notice itself outran the
// connection's close; the session's end follows.
TEST_F(RealServer, KickedPlayerIsToldWhy) {
  NetThread client;
  client.connect(addr(), "Ada");
  auto welcome = joined(client);
  ASSERT_TRUE(welcome);
  ASSERT_TRUE(next_msg<ServerMsg::Notice>(client));
  with_world([&](server::World& w) { w.kick_player(welcome->player_id, "troppo rumore"); });
  EXPECT_EQ(next_end(client), "disconnected: espulso: troppo rumore");
  EXPECT_EQ(next_end(client), "disconnected: stream chiuso");
}

// The same through a network that loses a tenth of its packets (a namespace
// of the test's own): the notice is delivered before the close, the player
// reads why within 2 s every time, and the session ends at once after it.
class LossyRealServer : public RealServer {
 protected:
  void SetUp() override {
    auto lossy = kelvo::testing::LossyNetwork::enter(10);
    if (!lossy) GTEST_SKIP() << "no lossy network namespace: " << lossy.error();
    lossy_ = std::move(*lossy);
    RealServer::SetUp();
  }
  void TearDown() override {
    RealServer::TearDown();
    lossy_.reset();
  }
  std::unique_ptr<kelvo::testing::LossyNetwork> lossy_;
};

TEST_F(LossyRealServer, KickedPlayerIsToldWhyWithinTwoSeconds) {
  NetThread client;
  for (int run = 0; run < 20; ++run) {
    SCOPED_TRACE(run);
    client.connect(addr(), "Ada");
    auto welcome = joined(client);
    ASSERT_TRUE(welcome);
    ASSERT_TRUE(next_msg<ServerMsg::Notice>(client));
    const auto kicked = std::chrono::steady_clock::now();
    with_world([&](server::World& w) { w.kick_player(welcome->player_id, "troppo rumore"); });
    std::string end = "(nothing)";
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(kicked + 2s - std::chrono::steady_clock::now());
      auto e = client.next(std::max(left, 0ms));
      if (!e) break;
      if (std::holds_alternative<net::NetEvent::Server>(e->v)) continue;
      end = net_test::describe(*e);
      break;
    }
    ASSERT_EQ(end, "disconnected: espulso: troppo rumore");
    EXPECT_EQ(net_test::next_text(client, 2s), "disconnected: stream chiuso");
  }
}

// While a server runs in this process the client shares its balance and
// ignores the one a server sends; once the last one has gone, a remote
// server's balance is the client's again.
TEST_F(RealServer, BalanceOfRemoteServersCountsAgainOnceTheLastLocalServerHasGone) {
  EXPECT_TRUE(tuning::server_in_process());
  auto second = start();
  ASSERT_TRUE(second);
  server_.reset();
  EXPECT_TRUE(tuning::server_in_process());  // the second still runs
  second.reset();
  EXPECT_FALSE(tuning::server_in_process());
}

}  // namespace
