// A client that means harm, end to end: spectators that would lock players
// out or make their keys known players, a kicked player that keeps talking
// behind a stalled write, and guesses of the join password.

#include "kelvo/protocol/client_msg.hpp"
#include "kelvo/server/net/handshake.hpp"
#include "kelvo/server/persist/save.hpp"
#include "kelvo/testing/log_capture.hpp"
#include "server_fixture.hpp"

namespace server_test {
namespace {

// The fast form of the hostile case "200 spectators": with a small cap of
// their own, spectators beyond it are refused and a real player still gets
// in; a key that only watched is judged as new when it comes to play.
TEST_F(ServerTest, SpectatorsHaveTheirOwnPlacesAndNeverBecomePlayers) {
  server::WorldConfig config = server::in_process_config();
  config.max_players = 2;
  server::RunOptions options = test_run_options();
  options.max_spectators = 3;
  start(config, options);
  TestClient owner = connect();
  ASSERT_TRUE(owner.join_welcome(join_as(1, "Owner")).has_value());

  std::vector<TestClient> watching;
  std::vector<std::string> told;
  for (std::uint8_t k = 20; k < 30; ++k) {
    watching.push_back(connect());
    told.push_back(outcome(watching.back(), watcher(k)));
  }
  EXPECT_EQ(std::count(told.begin(), told.end(), "welcome"), 3);
  EXPECT_EQ(std::count(told.begin(), told.end(), "server pieno"), 7);
  {
    TestClient player = connect();
    EXPECT_EQ(outcome(player, join_as(2, "Player")), "welcome");
    // The players' places are full now; a key that watched (and left) is no
    // known player.
    watching.clear();
    ASSERT_TRUE(eventually([&] {
      return with_world([](server::World& w) { return w.sessions.size() == 2; });
    }));
    TestClient was_watching = connect();
    EXPECT_EQ(outcome(was_watching, join_as(20, "Guardone")), "server pieno");
  }
  with_world([](server::World& w) {
    w.started = true;
    w.settings.max_players = 8;
  });
  {
    TestClient late = connect();
    EXPECT_EQ(outcome(late, join_as(21, "Guardone")), "partita già avviata");
    TestClient known = connect();
    EXPECT_EQ(outcome(known, join_as(2, "Player")), "welcome");
  }
  with_world([](server::World& w) {
    for (std::uint8_t k = 20; k < 30; ++k) {
      const PlayerId id = test_identity(k).public_key();
      EXPECT_FALSE(w.player_names.contains(id)) << int(k);
      EXPECT_FALSE(w.chat_state.roster.contains(id)) << int(k);
    }
  });

  // A player who comes back only to watch keeps what the world records of
  // it, under the name it played with.
  TestClient back = connect();
  JoinRequest watching_player = join_as(2, "Guardone");
  watching_player.spectator = true;
  ASSERT_EQ(outcome(back, watching_player), "welcome");
  const PlayerId player = test_identity(2).public_key();
  ASSERT_TRUE(eventually([&] {
    return with_world([&](server::World& w) {
      const server::PlayerSession* s = w.sessions.find(player);
      return s != nullptr && s->spectator;
    });
  }));
  with_world([&](server::World& w) {
    const auto saved = persist::world_record(w);
    const auto entry = std::find_if(saved.players.begin(), saved.players.end(),
                                    [&](const auto& e) { return e.id == player; });
    ASSERT_NE(entry, saved.players.end());
    EXPECT_EQ(entry->name, "Player");
    EXPECT_EQ(w.player_names.at(player), "Player");
    EXPECT_EQ(w.chat_state.roster.at(player).name, "Player");
  });
}

// A kicked player whose notice waits behind a write its client does not
// take acts no more: its chat reaches nobody.
TEST_F(ServerTest, AKickedPlayerBehindAStalledWriteActsNoMore) {
  server::RunOptions options = test_run_options();
  options.write_deadline = 60s;
  start(server::in_process_config(), options);
  quic::TransportOptions small = kelvo::testing::quic_test_options();
  small.stream_window = small.max_stream_window = 16 * 1024;
  small.connection_window = small.max_connection_window = 32 * 1024;
  auto slow_net = ClientNet::create(small);
  ASSERT_TRUE(slow_net.has_value());

  TestClient listener = connect();
  ASSERT_TRUE(listener.join_welcome(join_as(1, "Ada")).has_value());
  auto c = TestClient::connect(**slow_net, addr());
  ASSERT_TRUE(c.has_value());
  TestClient& kicked = *c;
  ASSERT_TRUE(kicked.join_welcome(join_as(2, "Bruno")).has_value());
  const PlayerId bruno = test_identity(2).public_key();
  ASSERT_TRUE(eventually([&] { return session_exists(bruno); }));

  // Bruno reads nothing: what the server writes him stalls, and his kick
  // notice waits behind it.
  with_world([&](server::World& w) {
    for (int i = 0; i < 4; ++i) w.sessions.at(bruno).send(ServerMsg::Notice{std::string(200'000, 'n')});
    w.kick_player(bruno, "espulso: prova");
  });
  ASSERT_TRUE(kicked.send(protocol::ClientMsg{protocol::ClientMsg::Chat{protocol::ChatChannel::Global, "ancora qui", {}}})
                  .has_value());
  std::this_thread::sleep_for(500ms);
  ASSERT_TRUE(listener.send(protocol::ClientMsg{protocol::ClientMsg::Chat{protocol::ChatChannel::Global, "io", {}}})
                  .has_value());
  const auto first = expect_msg<ServerMsg::Chat>(listener);
  EXPECT_EQ(first.line.text, "io");
  with_world([](server::World& w) {
    for (const auto& line : w.chat_state.history) EXPECT_NE(line.record.text, "ancora qui");
  });
}

// Refusals are logged with the address they came from; wrong passwords make
// the address wait, and a right one clears it.
TEST_F(ServerTest, PasswordGuessesAreLoggedAndSlowedPerAddress) {
  server::RunOptions options = test_run_options();
  options.password_limits.free_tries = 2;
  options.password_limits.first_wait = 200ms;
  options.password_limits.max_wait = 400ms;
  server::WorldConfig config = server::in_process_config();
  config.password = "Segreta";
  start(config, options);
  kelvo::testing::LogCapture log("kelvo_server", spdlog::level::warn);
  for (const char* guess : {"a", "b", "c"}) {
    TestClient c = connect();
    JoinRequest r = join_as(5, "Ladro");
    r.password = guess;
    EXPECT_EQ(outcome(c, r), "password errata") << guess;
  }
  EXPECT_TRUE(log.contains("accesso rifiutato a 127.0.0.1:"));
  EXPECT_EQ(server_->shared()->handshake.passwords->addresses(), 1u);
  TestClient c = connect();
  JoinRequest r = join_as(5, "Ladro");
  r.password = "Segreta";
  EXPECT_EQ(outcome(c, r), "welcome");
  EXPECT_EQ(server_->shared()->handshake.passwords->addresses(), 0u);
}

TEST(PasswordGuard, WaitsDoubleQueuedGuessesAreRefusedAndTheTableIsBounded) {
  using server::net::PasswordGuard;
  using namespace std::chrono;
  PasswordGuard::Limits limits;
  limits.free_tries = 2;
  limits.first_wait = 1s;
  limits.max_wait = 4s;
  limits.forget_after = 60s;
  limits.max_addresses = 3;
  PasswordGuard guard(limits);
  // Each of its own network.
  const auto ip = [](int n) { return asio::ip::make_address(fmt::format("10.0.{}.1", n)); };
  PasswordGuard::Clock::time_point t{};
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(guard.wait_before_check(ip(1), t), milliseconds(0));
    guard.failed(ip(1), t);
  }
  // Past the free tries: each judged guess waits its turn, the turns
  // doubling; guesses queued past the cap are refused unjudged.
  EXPECT_EQ(guard.wait_before_check(ip(1), t), milliseconds(1000));
  EXPECT_EQ(guard.wait_before_check(ip(1), t), milliseconds(2000));
  EXPECT_EQ(guard.wait_before_check(ip(1), t), milliseconds(3000));
  EXPECT_EQ(guard.wait_before_check(ip(1), t), milliseconds(4000));
  EXPECT_FALSE(guard.wait_before_check(ip(1), t));
  guard.failed(ip(1), t);
  guard.failed(ip(1), t);
  t += 10s;
  EXPECT_EQ(guard.wait_before_check(ip(1), t), milliseconds(0));
  EXPECT_GT(guard.wait_before_check(ip(1), t + 0ms).value_or(0ms), 0ms);
  // Another address pays nothing for it; a right password clears one.
  EXPECT_EQ(guard.wait_before_check(ip(2), t), milliseconds(0));
  guard.passed(ip(1));
  EXPECT_EQ(guard.wait_before_check(ip(1), t), milliseconds(0));
  // Bounded: many addresses keep at most max_addresses, the quietest go.
  for (int n = 10; n < 200; ++n) guard.failed(ip(n), t + seconds(n));
  EXPECT_EQ(guard.addresses(), 3u);
  // An address quiet for longer than forget_after starts afresh.
  guard.failed(ip(7), t);
  guard.failed(ip(7), t);
  guard.failed(ip(7), t);
  EXPECT_EQ(guard.wait_before_check(ip(7), t + 61s), milliseconds(0));
}

}  // namespace
}  // namespace server_test
