// Hostile clients at the server's door, each case beside the same server's
// figures without the attack in the same run (the counters named
// baseline_*):
//   BM_HostileSpectatorToPlayer: with max_players 1 taken and the game
//     started, 16 fresh keys each watch on one connection and come to play
//     on a second: how many players end up in session past max_players;
//   BM_HostileAdminLogFlood: a plain user sends 20,000 admin commands its
//     rank does not allow: how many log lines they write, against a player
//     who sends as many pings;
//   BM_HostileConcurrentJoins: with max_players 2 and max_spectators 2, 30
//     rounds of 8 fresh keys that join at the same moment, as players and
//     as spectators: how many end up in session past each limit, against
//     the same keys joining one after another;
//   BM_HostileHandshakeAddresses: 8 addresses, each of its own /24, each
//     hold 8 connections that never say hello (every place of the server):
//     whether a player from a ninth address is admitted, and how long its
//     join takes, against the same join on the server unattacked.
// Each case runs once.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <fmt/format.h>

#include "kelvo/protocol/client_msg.hpp"
#include "kelvo/rt/channel.hpp"
#include "kelvo/server/server.hpp"
#include "kelvo/testing/bench.hpp"
#include "kelvo/testing/log_capture.hpp"
#include "kelvo/testing/protocol_client.hpp"
#include "hostile_env.hpp"

namespace {

using namespace std::chrono_literals;
using kelvo::testing::ClientNet;
using kelvo::testing::JoinRequest;
using kelvo::testing::ProtocolClient;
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

const int kWatchers = kelvo::testing::bench_size(16, 4);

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

const int kRefusedCommands = kelvo::testing::bench_size(20'000, 200);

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

// ---- joins at the same moment -------------------------------------------------

const int kJoinRounds = kelvo::testing::bench_size(30, 2);
constexpr std::size_t kJoinsAtOnce = 8;
constexpr std::size_t kJoinLimit = 2;

// The requests' joins, all connected first and then sent together (or one
// after another, `at_once` false); the clients that were welcomed.
asio::awaitable<std::vector<ProtocolClient>> join_all(quic::ClientEndpoint ep, quic::udp::endpoint at,
                                                      std::vector<JoinRequest> who, bool at_once) {
  std::vector<ProtocolClient> connected;
  for (std::size_t i = 0; i < who.size(); ++i) {
    auto c = co_await ProtocolClient::connect(ep, at);
    if (c) connected.push_back(std::move(*c));
  }
  auto welcomed = [](ProtocolClient c, JoinRequest r) -> asio::awaitable<bool> {
    auto joined = co_await c.join(std::move(r));
    co_return joined && std::holds_alternative<protocol::Welcome>(*joined);
  };
  std::vector<bool> in(connected.size(), false);
  if (at_once) {
    auto [tx, rx] = rt::channel<std::pair<std::size_t, bool>>();
    auto ex = co_await asio::this_coro::executor;
    for (std::size_t i = 0; i < connected.size(); ++i) {
      asio::co_spawn(ex, welcomed(connected[i], who[i]),
                     [tx, i](std::exception_ptr e, bool ok) mutable { (void)tx.try_send({i, !e && ok}); });
    }
    tx = {};
    while (auto r = co_await rx.recv()) in[r->first] = r->second;
  } else {
    for (std::size_t i = 0; i < connected.size(); ++i) in[i] = co_await welcomed(connected[i], who[i]);
  }
  std::vector<ProtocolClient> out;
  for (std::size_t i = 0; i < connected.size(); ++i) {
    if (in[i]) out.push_back(std::move(connected[i]));
  }
  co_return out;
}

asio::awaitable<std::size_t> leave_all(std::vector<ProtocolClient> clients) {
  for (auto& c : clients) {
    (void)co_await c.send(ClientMsg::Leave{});
    (void)co_await c.closed();
  }
  co_return clients.size();
}

// The rounds' joins of one kind: the players (or spectators) past the limit
// over all rounds, the worst round's, the rounds' mean seconds; negative
// seconds when the server did not empty between rounds.
struct JoinRounds {
  std::size_t past_limit = 0;
  std::size_t worst = 0;
  double round_s = 0;
};

JoinRounds join_rounds(ClientNet& net, const server::ServerHandle& s, bool spectators, bool at_once) {
  JoinRounds r;
  const auto started = Clock::now();
  for (int round = 0; round < kJoinRounds; ++round) {
    std::vector<JoinRequest> who;
    for (std::size_t i = 0; i < kJoinsAtOnce; ++i) {
      who.push_back(server_bench::fresh("Ospite", spectators));
    }
    auto in = net.run(join_all(net.endpoint(), address(s), std::move(who), at_once), 120s);
    const std::size_t n = s.world->with([&](server::World& w) {
      std::size_t count = 0;
      for (const auto& [id, session] : w.sessions) count += session.spectator == spectators ? 1 : 0;
      return count;
    });
    const std::size_t past = n > kJoinLimit ? n - kJoinLimit : 0;
    r.past_limit += past;
    r.worst = std::max(r.worst, past);
    (void)net.run(leave_all(std::move(in)), 120s);
    const auto until = Clock::now() + 30s;
    while (!s.world->with([](server::World& w) { return w.sessions.empty(); })) {
      if (Clock::now() > until) return {r.past_limit, r.worst, -1};
      std::this_thread::sleep_for(5ms);
    }
  }
  r.round_s = std::chrono::duration<double>(Clock::now() - started).count() / kJoinRounds;
  return r;
}

void BM_HostileConcurrentJoins(benchmark::State& state) {
  for (auto _ : state) {
    server::WorldConfig config = server::in_process_config();
    config.max_players = static_cast<std::uint32_t>(kJoinLimit);
    server::RunOptions options = game_options();
    options.max_spectators = kJoinLimit;
    // Every key is new and comes from loopback: the new-key limit of one
    // address would refuse them past the first rounds.
    options.new_players_per_hour = 0;
    auto s = start_server(options, std::nullopt, config);
    auto net = ClientNet::create(kelvo::testing::quic_test_options(), 4).value();
    if (!wait_for_boot(state, *net, *s)) return;
    const JoinRounds calm_players = join_rounds(*net, *s, false, false);
    const JoinRounds calm_spectators = join_rounds(*net, *s, true, false);
    const JoinRounds players = join_rounds(*net, *s, false, true);
    const JoinRounds spectators = join_rounds(*net, *s, true, true);
    for (const JoinRounds* r : {&calm_players, &calm_spectators, &players, &spectators}) {
      if (r->round_s < 0) {
        state.SkipWithError("the sessions of a round did not end");
        return;
      }
    }
    state.counters["players_past_limit"] = static_cast<double>(players.past_limit);
    state.counters["spectators_past_limit"] = static_cast<double>(spectators.past_limit);
    state.counters["worst_round_past_limit"] = static_cast<double>(std::max(players.worst, spectators.worst));
    state.counters["round_ms"] = 1e3 * 0.5 * (players.round_s + spectators.round_s);
    state.counters["baseline_players_past_limit"] = static_cast<double>(calm_players.past_limit);
    state.counters["baseline_spectators_past_limit"] = static_cast<double>(calm_spectators.past_limit);
    state.counters["baseline_round_ms"] = 1e3 * 0.5 * (calm_players.round_s + calm_spectators.round_s);
    net.reset();
  }
}
BENCHMARK(BM_HostileConcurrentJoins)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// ---- silent connections from many addresses -------------------------------------

constexpr int kSilentAddresses = 8;
constexpr int kSilentEach = 8;

// A player's join from the default loopback address: its milliseconds, or
// none when it was refused.
std::optional<double> player_join_ms(ClientNet& net, const server::ServerHandle& s) {
  const auto started = Clock::now();
  auto c = TestClient::connect(net, address(s));
  if (!c) return std::nullopt;
  auto joined = c->join(server_bench::fresh("Giocatrice"));
  if (!joined || !std::holds_alternative<protocol::Welcome>(*joined)) return std::nullopt;
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
  (void)c->send(ClientMsg::Leave{});
  (void)c->wait_closed(10s);
  return ms;
}

void BM_HostileHandshakeAddresses(benchmark::State& state) {
  for (auto _ : state) {
    server::RunOptions options = game_options();
    // The silent ones stay as long as the case, however slow the machine.
    options.hello_deadline = 300s;
    auto s = start_server(options);
    auto net = ClientNet::create(kelvo::testing::quic_test_options(), 4).value();
    if (!wait_for_boot(state, *net, *s)) return;
    const auto calm = player_join_ms(*net, *s);
    std::vector<quic::ClientEndpoint> attackers;
    std::vector<ProtocolClient> silent;
    for (int a = 1; a <= kSilentAddresses; ++a) {
      auto ep = quic::ClientEndpoint::bind(net->runtime().executor(),
                                           quic::udp::endpoint(asio::ip::make_address(fmt::format("127.{}.0.1", a)), 0),
                                           kelvo::testing::quic_test_options());
      if (!ep) {
        state.SkipWithError(ep.error().chain().c_str());
        return;
      }
      attackers.push_back(std::move(*ep));
      for (int i = 0; i < kSilentEach; ++i) {
        auto c = net->run(ProtocolClient::connect(attackers.back(), address(*s)));
        if (c) silent.push_back(std::move(*c));
      }
    }
    const std::size_t held = s->shared()->handshake_places.held_total();
    const auto attacked = player_join_ms(*net, *s);
    std::size_t closed = 0;
    for (auto& c : silent) closed += c.connection().close_info() ? 1 : 0;
    state.counters["player_admitted"] = attacked ? 1 : 0;
    state.counters["player_join_ms"] = attacked.value_or(0);
    state.counters["silent_held"] = static_cast<double>(held);
    state.counters["silent_closed"] = static_cast<double>(closed);
    state.counters["baseline_player_admitted"] = calm ? 1 : 0;
    state.counters["baseline_player_join_ms"] = calm.value_or(0);
    silent.clear();
    // The endpoints live on the clients' runtime: they go first.
    for (auto& ep : attackers) ep.close();
    attackers.clear();
    net.reset();
  }
}
BENCHMARK(BM_HostileHandshakeAddresses)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace
