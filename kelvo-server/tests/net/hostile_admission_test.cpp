// A client that means harm at the door, end to end over loopback: a key
// that watches on one connection and plays on another, the first spectator
// of a fresh world, keys made by the hundred behind one address, joins that
// come all at once, a name copied from a connected player, a client gone
// before its welcome, and a client that floods the log with refused
// commands and refused joins.

#include <asio/co_spawn.hpp>

#include "kelvo/protocol/client_msg.hpp"
#include "kelvo/rt/channel.hpp"
#include "kelvo/server/net/connection.hpp"
#include "kelvo/testing/log_capture.hpp"
#include "server_fixture.hpp"

namespace server_test {
namespace {

using kelvo::testing::ProtocolClient;
using protocol::ClientMsg;

// The requests' joins, all connected first and then sent at the same
// moment; the clients that were welcomed, the others' entries empty.
asio::awaitable<std::vector<std::optional<ProtocolClient>>> joins_at_once(quic::ClientEndpoint ep,
                                                                          quic::udp::endpoint at,
                                                                          std::vector<JoinRequest> who) {
  std::vector<std::optional<ProtocolClient>> clients;
  for (std::size_t i = 0; i < who.size(); ++i) {
    auto c = co_await ProtocolClient::connect(ep, at);
    if (c) clients.emplace_back(std::move(*c));
    else clients.emplace_back();
  }
  auto [tx, rx] = rt::channel<std::pair<std::size_t, bool>>();
  auto ex = co_await asio::this_coro::executor;
  for (std::size_t i = 0; i < who.size(); ++i) {
    if (!clients[i]) continue;
    auto join = [](ProtocolClient c, JoinRequest r) -> asio::awaitable<bool> {
      auto joined = co_await c.join(std::move(r));
      co_return joined && std::holds_alternative<protocol::Welcome>(*joined);
    };
    asio::co_spawn(ex, join(*clients[i], who[i]),
                   [tx, i](std::exception_ptr e, bool in) mutable { (void)tx.try_send({i, !e && in}); });
  }
  tx = {};
  while (auto r = co_await rx.recv()) {
    if (!r->second) clients[r->first].reset();
  }
  co_return clients;
}

// Sends every client away and waits until each connection has closed.
asio::awaitable<void> all_leave(std::vector<std::optional<ProtocolClient>> clients) {
  for (auto& c : clients) {
    if (!c) continue;
    (void)co_await c->send(ClientMsg::Leave{});
    (void)co_await c->closed();
  }
}

JoinRequest fresh_key(std::string name, bool spectator = false) {
  JoinRequest r;
  r.identity = kelvo::ed25519::KeyPair::generate().value();
  r.name = std::move(name);
  r.spectator = spectator;
  return r;
}

std::size_t players_in_session(server::World& w) {
  std::size_t n = 0;
  for (const auto& [id, s] : w.sessions) n += s.spectator ? 0 : 1;
  return n;
}

class AdmissionTest : public ServerTest {
 protected:
  // Sends a ping and waits for its pong: every message sent before is handled.
  static void settle(TestClient& c) {
    ASSERT_TRUE(c.send(ClientMsg::Ping{77}).has_value());
    for (;;) {
      auto pong = c.recv_until<ServerMsg::Pong>();
      ASSERT_TRUE(pong.has_value()) << pong.error().chain();
      if (pong->nonce == 77) return;
    }
  }
};

// The fast form of the hostile case "a spectator turns player": with one
// player's place taken and the game started, keys that watch and then come
// to play on a second connection are refused as the new players they are;
// the player's own second device still gets in.
TEST_F(AdmissionTest, AWatchingKeyComesToPlayAsANewPlayer) {
  server::WorldConfig config = server::in_process_config();
  config.max_players = 1;
  config.late_join = false;
  start(config);
  TestClient owner = connect();
  ASSERT_TRUE(owner.join_welcome(join_as(1, "Owner")).has_value());
  ASSERT_TRUE(eventually([&] { return session_exists(test_identity(1).public_key()); }));

  std::vector<TestClient> watching;
  for (std::uint8_t k = 20; k < 26; ++k) {
    watching.push_back(connect());
    ASSERT_EQ(outcome(watching.back(), watcher(k)), "welcome") << int(k);
    ASSERT_TRUE(eventually([&] { return session_exists(test_identity(k).public_key()); }));
    TestClient playing = connect();
    EXPECT_EQ(outcome(playing, join_as(k, "Intruso")), "server pieno") << int(k);
  }
  with_world([](server::World& w) {
    w.started = true;
    w.settings.max_players = 8;
  });
  for (std::uint8_t k = 20; k < 23; ++k) {
    TestClient playing = connect();
    EXPECT_EQ(outcome(playing, join_as(k, "Intruso")), "partita già avviata") << int(k);
  }
  with_world([](server::World& w) {
    EXPECT_EQ(players_in_session(w), 1u);
    for (std::uint8_t k = 20; k < 26; ++k) {
      const server::PlayerSession* s = w.sessions.find(test_identity(k).public_key());
      ASSERT_NE(s, nullptr) << int(k);
      EXPECT_TRUE(s->spectator) << int(k);
      EXPECT_FALSE(w.player_names.contains(s->id)) << int(k);
    }
  });
  TestClient second_device = connect();
  EXPECT_EQ(outcome(second_device, join_as(1, "Owner")), "welcome");
}

// The first to come to a fresh world only to watch owns nothing: it is a
// user, its /freeze is refused, and the first player after it is the owner.
TEST_F(AdmissionTest, TheFirstSpectatorOwnsNothing) {
  start();
  TestClient watching = connect();
  auto welcome = watching.join_welcome(watcher(30));
  ASSERT_TRUE(welcome.has_value()) << welcome.error().chain();
  EXPECT_EQ(welcome->role, protocol::Role::User);
  ASSERT_TRUE(watching.send(ClientMsg::Admin{protocol::AdminCommand::Freeze{true}}).has_value());
  const auto reply = expect_msg<ServerMsg::ConsoleReply>(watching);
  EXPECT_EQ(reply.text, "comando riservato a gm o superiore");
  with_world([](server::World& w) {
    EXPECT_FALSE(w.frozen);
    EXPECT_FALSE(w.first_player);
  });
  TestClient player = connect();
  auto owner = player.join_welcome(join_as(31, "Padrona"));
  ASSERT_TRUE(owner.has_value()) << owner.error().chain();
  EXPECT_EQ(owner->role, protocol::Role::Superadmin);
}

// Keys made behind one address become new players, or new spectators,
// only a few an hour: the next is refused either way, while a key the world
// knows (to play or to watch) and a key from another address still get in.
// A spectator's key costs as a player's: it can chat, and a fresh one would
// start every per-key limit afresh.
TEST_F(AdmissionTest, NewPlayersPerAddressAreLimited) {
  server::RunOptions options = test_run_options();
  options.new_players_per_hour = 3;
  start(server::in_process_config(), options);
  for (std::uint8_t k = 40; k < 43; ++k) {
    TestClient c = connect();
    ASSERT_EQ(outcome(c, join_as(k, "Ospite" + std::to_string(k))), "welcome") << int(k);
    (void)c.send(ClientMsg::Leave{});
    (void)c.wait_closed();
  }
  {
    TestClient c = connect();
    EXPECT_EQ(outcome(c, join_as(43, "Ospite")), "server pieno");
  }
  {
    TestClient c = connect();
    EXPECT_EQ(outcome(c, join_as(40, "Ospite40")), "welcome");
  }
  {
    TestClient c = connect();
    EXPECT_EQ(outcome(c, watcher(44)), "server pieno");
  }
  {
    TestClient c = connect();
    JoinRequest known = join_as(41, "Ospite41");
    known.spectator = true;
    EXPECT_EQ(outcome(c, known), "welcome");
  }
  // Behind another address, fresh spectators spend the allowance too.
  auto elsewhere = ClientNet::create(kelvo::testing::quic_test_options(), 2, asio::ip::make_address("127.0.0.2"));
  ASSERT_TRUE(elsewhere.has_value()) << elsewhere.error().chain();
  std::vector<TestClient> watching;
  for (std::uint8_t k = 50; k < 53; ++k) {
    auto c = TestClient::connect(**elsewhere, addr());
    ASSERT_TRUE(c.has_value()) << c.error().chain();
    EXPECT_EQ(outcome(*c, watcher(k)), "welcome") << int(k);
    watching.push_back(std::move(*c));
  }
  for (const bool spectator : {true, false}) {
    auto c = TestClient::connect(**elsewhere, addr());
    ASSERT_TRUE(c.has_value()) << c.error().chain();
    JoinRequest r = join_as(spectator ? 53 : 54, "Vicina");
    r.spectator = spectator;
    EXPECT_EQ(outcome(*c, r), "server pieno") << spectator;
  }
  with_world([](server::World& w) {
    EXPECT_FALSE(w.player_names.contains(test_identity(43).public_key()));
  });
  watching.clear();
}

// The fast form of the hostile case "a flood of refused admin commands":
// thousands of refused commands from one player, and from a second key and
// again after a reconnect, write a few lines and say what they left out.
TEST_F(AdmissionTest, RefusedCommandsAndJoinsWriteAFewLines) {
  server::WorldConfig config = server::in_process_config();
  config.max_players = 3;
  start(config);
  kelvo::testing::LogCapture admin_log("kelvo_server::admin", spdlog::level::warn);
  TestClient owner = connect();
  ASSERT_TRUE(owner.join_welcome(join_as(1, "Owner")).has_value());
  const auto flood = [&](std::uint8_t key, int commands) {
    TestClient c = connect();
    ASSERT_TRUE(c.join_welcome(join_as(key, "Utente")).has_value());
    for (int i = 0; i < commands; ++i) {
      ASSERT_TRUE(c.send(ClientMsg::Admin{protocol::AdminCommand::Freeze{true}}).has_value());
    }
    settle(c);
    (void)c.send(ClientMsg::Leave{});
    (void)c.wait_closed();
  };
  flood(2, 2000);
  const std::size_t one = admin_log.count("ha tentato un comando");
  EXPECT_GE(one, 1u);
  EXPECT_LE(one, 10u);
  EXPECT_EQ(admin_log.count("i prossimi per 60 s non registrati"), 1u);
  flood(2, 500);
  flood(3, 500);
  EXPECT_LE(admin_log.lines().size(), 20u) << admin_log.text();
  with_world([](server::World& w) { EXPECT_FALSE(w.frozen); });

  // Refused joins from one address: a few lines, then one that says so.
  kelvo::testing::LogCapture server_log("kelvo_server", spdlog::level::warn);
  TestClient second = connect();
  ASSERT_TRUE(second.join_welcome(join_as(4, "Seconda")).has_value());
  TestClient third = connect();
  ASSERT_TRUE(third.join_welcome(join_as(5, "Terza")).has_value());
  for (std::uint8_t k = 100; k < 140; ++k) {
    TestClient c = connect();
    EXPECT_EQ(outcome(c, join_as(k, "Respinto")), "server pieno");
  }
  EXPECT_LE(server_log.count("accesso rifiutato a 127.0.0.1:"), 5u);
  EXPECT_EQ(server_log.count("accessi rifiutati a 127.0.0.1: troppi"), 1u);
}

}  // namespace
}  // namespace server_test
