// A client that means harm at the door, end to end over loopback: a key
// that watches on one connection and plays on another, the first spectator
// of a fresh world, keys made by the hundred behind one address, joins that
// come all at once, a name copied from a connected player, a client gone
// before its welcome, and a client that floods the log with refused
// commands and refused joins.

#include <asio/co_spawn.hpp>

#include "kelvo/base/codec.hpp"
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

// Sends every client away and waits until each connection has closed; how
// many there were.
asio::awaitable<std::size_t> all_leave(std::vector<std::optional<ProtocolClient>> clients) {
  std::size_t n = 0;
  for (auto& c : clients) {
    if (!c) continue;
    (void)co_await c->send(ClientMsg::Leave{});
    (void)co_await c->closed();
    ++n;
  }
  co_return n;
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

// Reads the challenge and sends the hello of the test player `seed`, signed
// over its nonce; reads nothing more.
void send_hello(TestClient& c, std::uint8_t seed, std::string name, std::optional<std::string> password = {}) {
  auto challenge = c.read_frame();
  ASSERT_TRUE(challenge.has_value()) << challenge.error().chain();
  auto nonce = codec::from_bytes<protocol::Challenge>(*challenge);
  ASSERT_TRUE(nonce.has_value());
  protocol::Hello hello = kelvo::testing::signed_hello(seed, nonce->nonce, std::move(name));
  hello.password = std::move(password);
  ASSERT_TRUE(c.write_frame(codec::to_bytes(hello)).has_value());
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

// Joins that come at the same moment are judged one after the other, each
// seeing the places the others took: new keys at a full server, keys that
// watch and all come to play at once, spectators at their own cap, and
// players who all ask for one name (in different cases). Never more in
// than the limit, and never fewer while there is room.
TEST_F(AdmissionTest, JoinsAtOnceNeverPassTheLimits) {
  constexpr int kRounds = 8;
  const struct {
    const char* what;
    bool watch_first;  // the keys watch on one connection, then all come to play
    bool spectators;
    bool one_name;
    std::size_t limit;
  } cases[] = {
      {"new players", false, false, false, 2},
      {"watchers coming to play", true, false, false, 2},
      {"spectators", false, true, false, 2},
      {"one name", false, false, true, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    server::WorldConfig config = server::in_process_config();
    config.max_players = 2;
    server::RunOptions options = test_run_options();
    // The watchers have room to watch; the spectators meet their cap.
    if (!c.watch_first) options.max_spectators = 2;
    // Every key is a new one from loopback: the limit per address would
    // refuse most of them.
    options.new_players_per_hour = 0;
    start(config, options);
    const std::size_t at_once = c.watch_first ? 7 : 8;
    for (int round = 0; round < kRounds; ++round) {
      std::vector<JoinRequest> who;
      for (std::size_t i = 0; i < at_once; ++i) {
        const std::string name = c.one_name ? (i % 2 == 0 ? "Luigi" : "luigi") : fmt::format("Ospite{}", i);
        who.push_back(fresh_key(name, c.spectators));
      }
      std::vector<std::optional<ProtocolClient>> watching;
      if (c.watch_first) {
        std::vector<JoinRequest> watchers = who;
        for (auto& r : watchers) r.spectator = true;
        watching = net_->run(joins_at_once(net_->endpoint(), addr(), watchers));
        ASSERT_EQ(std::count_if(watching.begin(), watching.end(), [](const auto& w) { return w.has_value(); }), 7)
            << "round " << round;
      }
      auto in = net_->run(joins_at_once(net_->endpoint(), addr(), who));
      const std::size_t welcomed =
          static_cast<std::size_t>(std::count_if(in.begin(), in.end(), [](const auto& w) { return w.has_value(); }));
      const auto [players, spectators] = with_world([](server::World& w) {
        std::pair<std::size_t, std::size_t> n{0, 0};
        for (const auto& [id, s] : w.sessions) ++(s.spectator ? n.second : n.first);
        return n;
      });
      EXPECT_EQ(welcomed, c.limit) << "round " << round;
      EXPECT_EQ(c.spectators ? spectators : players, c.limit) << "round " << round;
      (void)net_->run(all_leave(std::move(in)));
      (void)net_->run(all_leave(std::move(watching)));
      ASSERT_TRUE(eventually([&] { return with_world([](server::World& w) { return w.sessions.empty(); }); }))
          << "round " << round;
    }
  }
}

// A name that a connected player goes by is refused to every other key,
// however it is written (other case, blanks, invisible characters, full-width
// letters), to play or to watch; the client hears why as the close's
// reason. The player's own second device still gets in under it, and so does
// anybody once the player has left.
TEST_F(AdmissionTest, ANameOnlyOneConnectedPlayerGoesBy) {
  start();
  kelvo::testing::LogCapture log("kelvo_server", spdlog::level::warn);
  TestClient luigi = connect();
  ASSERT_TRUE(luigi.join_welcome(join_as(1, "Luigi")).has_value());
  const struct {
    const char* what;
    std::string name;
    bool spectator;
  } copies[] = {
      {"lower case", "luigi", false},
      {"capitals and blanks", " LUIGI ", false},
      {"a zero-width space", "Lui\u200bgi", false},
      {"a soft hyphen and a joiner", "Lu\u00adi\u200dgi", false},
      {"full-width letters", "\uff2c\uff55\uff49\uff47\uff49", false},
      {"a watcher", "luigi", true},
  };
  std::uint8_t seed = 10;
  for (const auto& c : copies) {
    SCOPED_TRACE(c.what);
    TestClient copy = connect();
    JoinRequest r = join_as(seed++, c.name);
    r.spectator = c.spectator;
    EXPECT_FALSE(copy.join(r).has_value());
    const auto closed = copy.wait_closed(10s);
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->code, server::net::CLOSE_NAME_TAKEN);
    EXPECT_EQ(closed->reason, protocol::NAME_TAKEN_TEXT);
    EXPECT_FALSE(session_exists(r.identity.public_key()));
  }
  EXPECT_TRUE(log.contains(fmt::format("accesso rifiutato a 127.0.0.1:")));
  with_world([](server::World& w) { EXPECT_EQ(w.sessions.size(), 1u); });

  TestClient second_device = connect();
  EXPECT_EQ(outcome(second_device, join_as(1, "luigi")), "welcome");
  ASSERT_TRUE(eventually([&] {
    return with_world([](server::World& w) { return w.sessions.at(test_identity(1).public_key()).name == "luigi"; });
  }));
  (void)second_device.send(ClientMsg::Leave{});
  (void)second_device.wait_closed();
  ASSERT_TRUE(eventually([&] { return !session_exists(test_identity(1).public_key()); }));
  TestClient after = connect();
  EXPECT_EQ(outcome(after, join_as(20, "LUIGI")), "welcome");
}

// A client that is gone before its welcome is written never got in: the
// others hear neither its arrival nor its leave, and its place is free
// again. (It is kept waiting past its close by its address's password
// backoff.)
TEST_F(AdmissionTest, NobodyHearsOfAJoinWhoseWelcomeWasNotWritten) {
  server::RunOptions options = test_run_options();
  options.password_limits.free_tries = 1;
  options.password_limits.first_wait = 2s;
  server::WorldConfig config = server::in_process_config();
  config.password = "Segreta";
  config.max_players = 2;
  start(config, options);
  kelvo::testing::LogCapture log("kelvo_server", spdlog::level::debug);
  TestClient bystander = connect();
  JoinRequest bea = join_as(1, "Bea");
  bea.password = "Segreta";
  ASSERT_TRUE(bystander.join_welcome(bea).has_value());
  settle(bystander);

  auto ghost_net = ClientNet::create(kelvo::testing::quic_test_options(), 2, asio::ip::make_address("127.0.0.2"));
  ASSERT_TRUE(ghost_net.has_value()) << ghost_net.error().chain();
  {
    auto c = TestClient::connect(**ghost_net, addr());
    ASSERT_TRUE(c.has_value());
    JoinRequest wrong = join_as(2, "Fantasma");
    wrong.password = "no";
    EXPECT_EQ(outcome(*c, wrong), "password errata");
  }
  for (std::uint8_t ghost = 2; ghost < 5; ++ghost) {
    auto c = TestClient::connect(**ghost_net, addr());
    ASSERT_TRUE(c.has_value());
    ASSERT_NO_FATAL_FAILURE(send_hello(*c, ghost, "Fantasma", "Segreta"));
    // Gone while the server waits to judge the password.
    c->client().connection().close(0, "via");
    ASSERT_TRUE(c->wait_closed(10s));
  }
  ASSERT_TRUE(eventually([&] { return log.count("connessione terminata") >= 4; }));
  with_world([](server::World& w) {
    EXPECT_EQ(w.sessions.size(), 1u);
    EXPECT_FALSE(w.player_names.contains(test_identity(2).public_key()));
  });
  // What the bystander heard up to its next pong: of the ghosts, nothing.
  ASSERT_TRUE(bystander.send(ClientMsg::Ping{78}).has_value());
  for (;;) {
    auto m = bystander.recv();
    ASSERT_TRUE(m.has_value()) << m.error().chain();
    if (auto* p = std::get_if<ServerMsg::Pong>(&m->msg); p != nullptr && p->nonce == 78) break;
    if (auto* n = std::get_if<ServerMsg::Notice>(&m->msg)) ADD_FAILURE() << n->text;
    if (auto* list = std::get_if<ServerMsg::PlayerList>(&m->msg)) {
      EXPECT_EQ(list->players.size(), 1u);
    }
  }
  // The place a ghost took is free: a second player gets in.
  TestClient vera = connect();
  JoinRequest r = join_as(6, "Vera");
  r.password = "Segreta";
  EXPECT_EQ(outcome(vera, r), "welcome");
}

// A client that shuts its receive window once the challenge is in holds its
// welcome back: the place it took in the world is its own only until the
// reply's deadline, after which it is closed as too slow, and the others,
// who had it in a list another join sent meanwhile, are put right.
TEST_F(AdmissionTest, AWelcomeHeldBackGivesItsPlaceBackByTheDeadline) {
  server::RunOptions options = test_run_options();
  options.write_deadline = 2s;
  start(server::in_process_config(), options);
  TestClient bea = connect();
  ASSERT_TRUE(bea.join_welcome(join_as(1, "Bea")).has_value());
  settle(bea);

  quic::TransportOptions shut = kelvo::testing::quic_test_options();
  // Room for the challenge's frame and as much again, short of a welcome.
  shut.stream_window = shut.max_stream_window = 37;
  auto ghost_net = ClientNet::create(shut, 2, asio::ip::make_address("127.0.0.2"));
  ASSERT_TRUE(ghost_net.has_value()) << ghost_net.error().chain();
  auto ghost = TestClient::connect(**ghost_net, addr());
  ASSERT_TRUE(ghost.has_value());
  ASSERT_NO_FATAL_FAILURE(send_hello(*ghost, 2, "Fantasma"));
  const PlayerId ghost_id = test_identity(2).public_key();
  ASSERT_TRUE(eventually([&] { return session_exists(ghost_id); }));
  const auto lists_ghost = [&](const ServerMsg::PlayerList& list) {
    return std::any_of(list.players.begin(), list.players.end(),
                       [&](const protocol::PlayerEntry& e) { return e.id == ghost_id; });
  };
  // A join while the ghost waits for its welcome: neither the joiner's list
  // nor the one the others get shows a player who may never get in.
  TestClient carlo = connect();
  ASSERT_TRUE(carlo.join_welcome(join_as(3, "Carlo")).has_value());
  auto carlos = carlo.recv_until<ServerMsg::PlayerList>(20s);
  ASSERT_TRUE(carlos.has_value()) << carlos.error().chain();
  EXPECT_FALSE(lists_ghost(*carlos)) << "the joiner was shown a player still waiting for its welcome";
  EXPECT_EQ(carlos->players.size(), 2u) << "the joiner's own list leaves somebody out";

  EXPECT_TRUE(eventually([&] { return !session_exists(ghost_id); }, 15s)) << "the held welcome kept its place";
  const auto closed = ghost->wait_closed(10s);
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->code, server::net::CLOSE_TOO_SLOW);
  EXPECT_EQ(closed->reason, server::net::SEND_TIMEOUT_REASON);
  for (;;) {
    auto list = bea.recv_until<ServerMsg::PlayerList>(20s);
    ASSERT_TRUE(list.has_value()) << "no list with Carlo: " << list.error().chain();
    EXPECT_FALSE(lists_ghost(*list)) << "a bystander was shown a player still waiting for its welcome";
    if (list->players.size() == 2) break;
  }
  with_world([&](server::World& w) { EXPECT_FALSE(w.player_names.contains(ghost_id)); });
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
