// Hostile clients at the server's door, each case beside the same server's
// figures without the attack in the same run (the counters named
// baseline_*):
//   BM_HostileSpectatorToPlayer: with max_players 1 taken and the game
//     started, 16 fresh keys each watch on one connection and come to play
//     on a second: how many players end up in session past max_players;
//   BM_HostileAdminLogFlood: a plain user sends 20,000 admin commands its
//     rank does not allow: how many log lines they write, against a player
//     who sends as many pings.
// Each case runs once.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "kelvo/protocol/client_msg.hpp"
#include "kelvo/server/server.hpp"
#include "kelvo/testing/log_capture.hpp"
#include "kelvo/testing/protocol_client.hpp"
#include "hostile_env.hpp"

namespace {

using namespace std::chrono_literals;
using kelvo::testing::ClientNet;
using kelvo::testing::TestClient;
using protocol::ClientMsg;
using protocol::ServerMsg;
using server_bench::address;
using server_bench::fresh;
using server_bench::game_options;
using server_bench::join;
using server_bench::start_server;
using server_bench::wait_for_boot;
using Clock = std::chrono::steady_clock;

// ---- a key that watches, then plays ------------------------------------------

constexpr int kWatchers = 16;

std::size_t players_in_session(server::World& w) {
  std::size_t n = 0;
  for (const auto& [id, s] : w.sessions) n += s.spectator ? 0 : 1;
  return n;
}

// Whether the join as a player is welcomed; the client stays connected when it is.
bool joins_as_player(ClientNet& net, const server::ServerHandle& s, const kelvo::testing::JoinRequest& who,
                     std::vector<TestClient>& keep) {
  auto c = TestClient::connect(net, address(s));
  if (!c) return false;
  auto joined = c->join(who);
  const bool in = joined && std::holds_alternative<protocol::Welcome>(*joined);
  if (in) keep.push_back(std::move(*c));
  return in;
}

void BM_HostileSpectatorToPlayer(benchmark::State& state) {
  for (auto _ : state) {
    server::WorldConfig config = server::in_process_config();
    config.max_players = 1;
    config.late_join = false;
    auto s = start_server(game_options(), std::nullopt, config);
    auto net = ClientNet::create(kelvo::testing::quic_test_options(), 4).value();
    if (!wait_for_boot(state, *net, *s)) return;
    auto owner = join(state, *net, *s, fresh("Owner"));
    if (!owner) return;
    s->world->with([](server::World& w) { w.started = true; });
    const std::size_t max_players = 1;
    const auto past_limit = [&] {
      const std::size_t n = s->world->with([](server::World& w) { return players_in_session(w); });
      return n > max_players ? n - max_players : 0;
    };

    // Unattacked: new keys come straight to play.
    std::vector<TestClient> kept;
    int baseline_admitted = 0;
    for (int i = 0; i < kWatchers; ++i) baseline_admitted += joins_as_player(*net, *s, fresh("Nuovo"), kept) ? 1 : 0;
    const std::size_t baseline_past = past_limit();

    // Attacked: each key watches first, then comes to play beside its watch.
    std::vector<TestClient> watching;
    int watched = 0;
    int admitted = 0;
    const auto started = Clock::now();
    for (int i = 0; i < kWatchers; ++i) {
      auto who = fresh("Guardone", true);
      auto c = TestClient::connect(*net, address(*s));
      if (!c) continue;
      auto joined = c->join(who);
      if (!joined || !std::holds_alternative<protocol::Welcome>(*joined)) continue;
      ++watched;
      watching.push_back(std::move(*c));
      who.spectator = false;
      admitted += joins_as_player(*net, *s, who, kept) ? 1 : 0;
    }
    state.counters["players_past_limit"] = static_cast<double>(past_limit());
    state.counters["players_admitted"] = admitted;
    state.counters["keys_watching"] = watched;
    state.counters["attack_s"] = std::chrono::duration<double>(Clock::now() - started).count();
    state.counters["baseline_players_past_limit"] = static_cast<double>(baseline_past);
    state.counters["baseline_players_admitted"] = baseline_admitted;
    kept.clear();
    watching.clear();
    owner.reset();
    net.reset();
  }
}
BENCHMARK(BM_HostileSpectatorToPlayer)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// ---- refused admin commands --------------------------------------------------

constexpr int kRefusedCommands = 20'000;

// Sends the messages a thousand at a time, each thousand followed by a ping
// whose pong (the replies before it read) says it was handled: a client that
// read nothing would be closed as too slow. The seconds it took, or a
// negative value on failure.
double send_and_settle(TestClient& c, const ClientMsg& msg, int count) {
  const auto from = Clock::now();
  for (int sent = 0; sent < count;) {
    for (int i = 0; i < 1000 && sent < count; ++i, ++sent) {
      if (!c.send(msg)) return -1;
    }
    const std::uint64_t nonce = 0xA11000 + static_cast<std::uint64_t>(sent);
    if (!c.send(ClientMsg::Ping{nonce})) return -1;
    for (;;) {
      auto pong = c.recv_until<ServerMsg::Pong>(120s);
      if (!pong) return -1;
      if (pong->nonce == nonce) break;
    }
  }
  return std::chrono::duration<double>(Clock::now() - from).count();
}

void BM_HostileAdminLogFlood(benchmark::State& state) {
  for (auto _ : state) {
    auto s = start_server(game_options());
    auto net = ClientNet::create(kelvo::testing::quic_test_options(), 4).value();
    if (!wait_for_boot(state, *net, *s)) return;
    // The console's logger and the server's: every line either writes.
    kelvo::testing::LogCapture admin_log("kelvo_server::admin", spdlog::level::warn);

    auto calm = join(state, *net, *s, fresh("Tranquilla"));
    if (!calm) return;
    const double calm_s = send_and_settle(*calm, ClientMsg::Ping{1}, kRefusedCommands);
    const std::size_t baseline_lines = admin_log.lines().size();
    admin_log.clear();

    auto user = join(state, *net, *s, fresh("Curioso"));
    if (!user) return;
    const double flood_s = send_and_settle(*user, ClientMsg::Admin{protocol::AdminCommand::Freeze{true}},
                                           kRefusedCommands);
    if (flood_s < 0 || calm_s < 0) {
      state.SkipWithError("messages not handled");
      return;
    }
    state.counters["log_lines"] = static_cast<double>(admin_log.lines().size());
    state.counters["commands"] = kRefusedCommands;
    state.counters["flood_s"] = flood_s;
    state.counters["baseline_log_lines"] = static_cast<double>(baseline_lines);
    state.counters["baseline_s"] = calm_s;
    user.reset();
    calm.reset();
    net.reset();
  }
}
BENCHMARK(BM_HostileAdminLogFlood)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace
