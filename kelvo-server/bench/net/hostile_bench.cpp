// One hostile client against the whole server on loopback, over real QUIC,
// each case beside the same server's figures without the attack in the same
// run (the counters named baseline_*):
//   BM_HostileRegionFlood: a client asks for 8,000 navigation regions (close
//     to 1 MiB of reply each) and reads none: how much the process's resident
//     memory grows, and whether the server closes the client;
//   BM_HostileOrderFlood: a client sends 10,000 moves of 63 of its 64 units,
//     each a different set: how long another player's move takes to come
//     back (median and worst), and whether the saves keep their period;
//   BM_HostileIdentityChurn: 500 fresh identities join and leave: whether a
//     new player still gets a start territory, and how long it takes;
//   BM_HostileSpectators: 200 spectators join and stay: whether a player is
//     still admitted;
//   BM_HostileReconnectFlood: one key reconnects for 20 s, each connection
//     sending 5 moves of 300 units: another player's move replies (median
//     and worst), and how long the server stays busy once the attack ends;
//   BM_HostileSilentConnections: 64 connections from one address that never
//     say hello: whether a player from another address is admitted;
//   BM_HostileRegionClients: 8 clients ask for regions without reading:
//     another player's ping (median and worst);
//   BM_StopOfManyUnits: a Stop of 64 walking units as the HUD sends it, one
//     move per unit: how many are refused, and how long until all stand.
// Server and clients share the process: its resident memory holds the
// clients' buffers too (bounded by their transport windows), so the growth
// measured is an upper bound of the server's. Each case runs once; a run
// takes a few minutes.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <asio/experimental/awaitable_operators.hpp>

#include "kelvo/base/ed25519.hpp"
#include "kelvo/protocol/client_msg.hpp"
#include "kelvo/rt/channel.hpp"
#include "kelvo/server/server.hpp"
#include "kelvo/server/territory.hpp"
#include "kelvo/testing/bench.hpp"
#include "kelvo/testing/protocol_client.hpp"
#include "kelvo/testing/temp_dir.hpp"
#include "hostile_common.hpp"

namespace {

using namespace hostile_bench;

// ---- regions asked for and never read ------------------------------------------

const int kRegionFlood = kelvo::testing::bench_size(8'000, 40);
// The baseline's client reads each reply before it asks for the next.
const int kRegionsRead = kelvo::testing::bench_size(50, 5);

void BM_HostileRegionFlood(benchmark::State& state) {
  for (auto _ : state) {
    auto s = start_server(game_options());
    auto net = ClientNet::create(kelvo::testing::quic_test_options(), 4).value();
    if (!wait_for_boot(state, *net, *s)) return;
    const ClientMsg ask = ClientMsg::RequestRegion{server::lat_lon_dir(42.5, 12.5), 0.01f, true};

    double baseline_mib = 0;
    {
      ResidentPeak peak;
      auto reader = join(state, *net, *s, fresh("Lettore"));
      if (!reader) return;
      for (int i = 0; i < kRegionsRead; ++i) {
        if (!reader->send(ask) || !reader->recv_until<ServerMsg::NavRegion>()) {
          state.SkipWithError("region not answered");
          return;
        }
      }
      baseline_mib = peak.growth_mib();
      (void)reader->send(ClientMsg::Leave{});
      (void)reader->wait_closed();
    }

    ResidentPeak peak;
    auto attacker = join(state, *net, *s, fresh("Assetato"));
    if (!attacker) return;
    const auto started = Clock::now();
    net->runtime().spawn(send_unread(attacker->client(), std::vector<ClientMsg>(kRegionFlood, ask)));
    std::optional<quic::CloseInfo> closed;
    while (!closed && Clock::now() - started < 180s) {
      closed = attacker->wait_closed(1s);
      // A server that holds the replies would take the machine's memory.
      if (peak.growth_so_far_mib() > 4096) break;
    }
    const double closed_after_s = std::chrono::duration<double>(Clock::now() - started).count();
    const double growth = peak.growth_mib();
    // The server is the client's peer.
    const bool by_server = closed && closed->kind == quic::CloseInfo::Kind::Application && closed->by_peer;
    state.counters["rss_growth_mib"] = growth;
    state.counters["closed"] = by_server ? 1 : 0;
    state.counters["closed_after_s"] = closed_after_s;
    state.counters["baseline_rss_growth_mib"] = baseline_mib;
    state.counters["requests"] = kRegionFlood;
    attacker.reset();
    net.reset();
  }
}
BENCHMARK(BM_HostileRegionFlood)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// ---- a flood of moves ----------------------------------------------------------

const int kMoveFlood = kelvo::testing::bench_size(10'000, 100);
constexpr int kSquad = 64;
// A save every 30 steps: every 6 s at this period.
constexpr auto kStepPeriod = 200ms;
constexpr auto kSavePeriod = 30 * kStepPeriod;
const auto kWindow = kelvo::testing::bench_size<std::chrono::seconds>(20s, 2s);

// When the save folder last changed: the newest file in it.
std::optional<fs::file_time_type> newest_write(const fs::path& folder) {
  std::optional<fs::file_time_type> newest;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    const auto t = it->last_write_time(ec);
    if (!ec && (!newest || t > *newest)) newest = t;
  }
  return newest;
}

// The saves seen while the value lives: the world is marked changed every
// 100 ms (as a world in play is), and a save shows as a newer file.
class SaveWatch {
 public:
  SaveWatch(server::SharedWorld& world, fs::path folder) {
    watcher_ = std::jthread([this, &world, folder = std::move(folder)](std::stop_token stop) {
      auto last = newest_write(folder);
      auto marked = Clock::now() - 1s;
      while (!stop.stop_requested()) {
        if (Clock::now() - marked >= 100ms) {
          world.with([](server::World& w) { w.save_marks.mark_world(); });
          marked = Clock::now();
        }
        const auto now = newest_write(folder);
        if (now != last) {
          last = now;
          std::lock_guard lock(mu_);
          saves_.push_back(Clock::now());
        }
        std::this_thread::sleep_for(10ms);
      }
    });
  }
  // The longest time between two saves, from the start, and the count.
  std::pair<double, std::size_t> stop(Clock::time_point from) {
    watcher_.request_stop();
    watcher_.join();
    std::lock_guard lock(mu_);
    double gap = 0;
    Clock::time_point prev = from;
    for (const auto t : saves_) {
      gap = std::max(gap, std::chrono::duration<double, std::milli>(t - prev).count());
      prev = t;
    }
    gap = std::max(gap, std::chrono::duration<double, std::milli>(Clock::now() - prev).count());
    return {gap, saves_.size()};
  }

 private:
  std::mutex mu_;
  std::vector<Clock::time_point> saves_;
  std::jthread watcher_;
};

// Another player's moves, one every 250 ms: the time until its unit's new
// route comes back, for each.
std::vector<double> other_moves(TestClient& c, std::uint64_t unit, const server::Vec3& centre,
                                Clock::time_point until) {
  std::vector<double> ms;
  for (int k = 0; Clock::now() < until; ++k) {
    const server::Vec3 target = east_of(centre, k % 2 == 0 ? 12.0 : -12.0);
    const auto sent = Clock::now();
    if (!c.send(ClientMsg::MoveUnits{{unit}, target})) break;
    bool back = false;
    while (!back && Clock::now() - sent < 10s) {
      auto m = c.recv_until<ServerMsg::Units>(10s);
      if (!m) break;
      for (const auto& u : m->units) {
        if (u.id != unit || u.path.points.size() < 2) continue;
        const double off = std::acos(std::clamp(glm::dot(glm::normalize(u.path.points.back()), target), -1.0, 1.0));
        back = back || off * 12742.0 < 3.0;
      }
    }
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
    std::this_thread::sleep_until(sent + 250ms);
  }
  return ms;
}

// The flood: moves of all the squad but one unit, a different one each time
// (so no move takes a waiting one's place), as fast as the connection takes
// them; the replies are read so the client stays.
asio::awaitable<void> flood_moves(ProtocolClient pc, std::vector<std::uint64_t> squad, server::Vec3 centre,
                                  std::shared_ptr<std::atomic<bool>> done) {
  for (int i = 0; i < kMoveFlood; ++i) {
    std::vector<std::uint64_t> ids;
    for (std::size_t k = 0; k < squad.size(); ++k) {
      if (k != static_cast<std::size_t>(i) % squad.size()) ids.push_back(squad[k]);
    }
    // Named first: g++ 12 copies the parts of a temporary made inside a
    // co_await expression bit by bit, and frees its list twice.
    const ClientMsg move = ClientMsg::MoveUnits{std::move(ids), east_of(centre, 25.0 + (i % 10))};
    if (!co_await pc.send(move)) break;
  }
  done->store(true);
}
asio::awaitable<void> read_all(ProtocolClient pc, std::shared_ptr<std::atomic<std::uint64_t>> refused) {
  for (;;) {
    auto m = co_await pc.recv();
    if (!m) co_return;
    if (std::holds_alternative<ServerMsg::OrderRefused>(m->msg)) ++*refused;
  }
}

void BM_HostileOrderFlood(benchmark::State& state) {
  for (auto _ : state) {
    kelvo::testing::TempDir dir("kelvo-hostile-bench");
    server::RunOptions options = game_options();
    options.sim_period = kStepPeriod;
    auto s = start_server(options, dir / "world");
    auto net = ClientNet::create(kelvo::testing::quic_test_options(), 4).value();
    if (!wait_for_boot(state, *net, *s)) return;
    protocol::Welcome wa, wb;
    auto a = join(state, *net, *s, fresh("Alluvione"), &wa);
    if (!a) return;
    const auto zone = a->recv_until<ServerMsg::TerritoryAssigned>(60s);
    if (!zone) {
      state.SkipWithError("no start territory");
      return;
    }
    auto b = join(state, *net, *s, fresh("Bea"), &wb);
    if (!b) return;
    std::vector<std::uint64_t> squad;
    std::uint64_t bea = 0;
    s->world->with([&](server::World& w) {
      w.started = true;
      const auto here = protocol::SpherePath::stationary(zone->centre);
      for (int i = 0; i < kSquad; ++i) squad.push_back(w.spawn_unit(wa.player_id, protocol::UnitKind::Scout, here).id);
      bea = w.spawn_unit(wb.player_id, protocol::UnitKind::Scout, here).id;
    });
    const auto refused = std::make_shared<std::atomic<std::uint64_t>>(0);
    net->runtime().spawn(read_all(a->client(), refused));

    struct Phase {
      std::vector<double> replies;
      double save_gap_ms = 0;
      std::size_t saves = 0;
    };
    const auto phase = [&](bool attacked) {
      Phase p;
      const auto from = Clock::now();
      SaveWatch saves(*s->world, dir / "world");
      const auto flooded = std::make_shared<std::atomic<bool>>(!attacked);
      if (attacked) net->runtime().spawn(flood_moves(a->client(), squad, zone->centre, flooded));
      // The window, or longer while the flood is still being sent.
      auto until = from + kWindow;
      p.replies = other_moves(*b, bea, zone->centre, until);
      while (!flooded->load()) {
        auto more = other_moves(*b, bea, zone->centre, Clock::now() + 1s);
        p.replies.insert(p.replies.end(), more.begin(), more.end());
      }
      std::tie(p.save_gap_ms, p.saves) = saves.stop(from);
      return p;
    };
    const Phase calm = phase(false);
    const Phase flood = phase(true);
    const double period_ms = std::chrono::duration<double, std::milli>(kSavePeriod).count();
    // On time: no gap between saves longer than one and a half periods.
    const auto on_time = [&](const Phase& p) { return p.saves > 0 && p.save_gap_ms <= 1.5 * period_ms ? 1 : 0; };
    state.counters["other_reply_ms_median"] = median(flood.replies);
    state.counters["other_reply_ms_worst"] =
        flood.replies.empty() ? 0 : *std::max_element(flood.replies.begin(), flood.replies.end());
    state.counters["autosave_on_time"] = on_time(flood);
    state.counters["save_gap_ms_worst"] = flood.save_gap_ms;
    state.counters["saves"] = static_cast<double>(flood.saves);
    state.counters["moves_refused"] = static_cast<double>(refused->load());
    state.counters["baseline_other_reply_ms_median"] = median(calm.replies);
    state.counters["baseline_other_reply_ms_worst"] =
        calm.replies.empty() ? 0 : *std::max_element(calm.replies.begin(), calm.replies.end());
    state.counters["baseline_autosave_on_time"] = on_time(calm);
    state.counters["baseline_save_gap_ms_worst"] = calm.save_gap_ms;
    state.counters["save_period_ms"] = period_ms;
    a.reset();
    b.reset();
    net.reset();
    s.reset();
  }
}
BENCHMARK(BM_HostileOrderFlood)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// ---- identities that come once ------------------------------------------------

const int kChurn = kelvo::testing::bench_size(500, 16);
constexpr int kChurnAtOnce = 8;

// The time a new player waits for its start territory; none within a minute.
std::optional<double> territory_wait_ms(benchmark::State& state, ClientNet& net, const server::ServerHandle& s) {
  const auto start = Clock::now();
  auto c = join(state, net, s, fresh("Nuova"));
  if (!c) return std::nullopt;
  const bool given = c->recv_until<ServerMsg::TerritoryAssigned>(60s).has_value();
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  (void)c->send(ClientMsg::Leave{});
  (void)c->wait_closed();
  if (!given) return std::nullopt;
  return ms;
}

// One identity: joins, waits a moment for its territory, leaves.
asio::awaitable<bool> come_and_go(ClientNet& net, quic::udp::endpoint addr, JoinRequest who) {
  using namespace asio::experimental::awaitable_operators;
  auto c = co_await ProtocolClient::connect(net.endpoint(), addr);
  if (!c) co_return false;
  auto joining = c->join(std::move(who));
  auto joined = co_await std::move(joining);
  if (!joined || !std::holds_alternative<protocol::Welcome>(*joined)) co_return false;
  auto wait = [](ProtocolClient pc) -> asio::awaitable<bool> {
    co_return (co_await pc.recv_until<ServerMsg::TerritoryAssigned>()).has_value();
  };
  auto waiting = wait(*c);
  auto got = co_await (std::move(waiting) || rt::sleep(1s));
  (void)co_await c->send(ClientMsg::Leave{});
  (void)co_await c->closed();
  co_return got.index() == 0 && std::get<0>(got);
}

// The lanes of visitors at once; how many of them got a territory.
asio::awaitable<int> churn(ClientNet& net, quic::udp::endpoint addr, std::vector<std::vector<JoinRequest>> lanes) {
  auto [tx, rx] = rt::channel<int>();
  auto ex = co_await asio::this_coro::executor;
  auto lane = [](ClientNet* net, quic::udp::endpoint addr, std::vector<JoinRequest> who) -> asio::awaitable<int> {
    int given = 0;
    for (auto& r : who) {
      auto visit = come_and_go(*net, addr, std::move(r));
      given += co_await std::move(visit) ? 1 : 0;
    }
    co_return given;
  };
  for (auto& who : lanes) {
    asio::co_spawn(ex, lane(&net, addr, std::move(who)),
                   [tx](std::exception_ptr e, int given) mutable { (void)tx.try_send(e ? 0 : given); });
  }
  tx = {};
  int given = 0;
  for (std::size_t i = 0; i < lanes.size(); ++i) {
    auto r = co_await rx.recv();
    given += r.value_or(0);
  }
  co_return given;
}

void BM_HostileIdentityChurn(benchmark::State& state) {
  for (auto _ : state) {
    server::RunOptions options = game_options();
    // Hundreds of new keys from loopback: the limit per address would refuse them.
    options.new_players_per_hour = 0;
    auto s = start_server(options);
    auto net = ClientNet::create(kelvo::testing::quic_test_options(), 4).value();
    if (!wait_for_boot(state, *net, *s)) return;
    const auto calm = territory_wait_ms(state, *net, *s);

    // Eight at a time, each lane one visitor after the other.
    std::vector<std::vector<JoinRequest>> lanes(kChurnAtOnce);
    for (int i = 0; i < kChurn; ++i) lanes[static_cast<std::size_t>(i % kChurnAtOnce)].push_back(fresh("Ospite"));
    const auto churn_start = Clock::now();
    const int given = net->run(churn(*net, address(*s), std::move(lanes)), std::chrono::seconds(900));
    const double churn_s = std::chrono::duration<double>(Clock::now() - churn_start).count();
    // The searches of the last visitors end before the new player comes.
    while (!s->shared()->zone_assigns.idle()) std::this_thread::sleep_for(20ms);

    const auto after = territory_wait_ms(state, *net, *s);
    state.counters["territory_given"] = after ? 1 : 0;
    state.counters["territory_ms"] = after.value_or(0);
    state.counters["baseline_territory_given"] = calm ? 1 : 0;
    state.counters["baseline_territory_ms"] = calm.value_or(0);
    state.counters["visitors_given_one"] = given;
    state.counters["churn_s"] = churn_s;
    state.counters["territories_kept"] =
        static_cast<double>(s->world->with([](server::World& w) { return w.home_zones.size(); }));
    net.reset();
  }
}
BENCHMARK(BM_HostileIdentityChurn)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// ---- spectators ----------------------------------------------------------------

const int kSpectators = kelvo::testing::bench_size(200, 24);

void BM_HostileSpectators(benchmark::State& state) {
  for (auto _ : state) {
    auto s = start_server(game_options());
    auto net = ClientNet::create(kelvo::testing::quic_test_options(), 4).value();
    if (!wait_for_boot(state, *net, *s)) return;
    const bool calm = player_admitted(*net, *s);
    // The spectators stay connected until the end.
    std::vector<TestClient> watching;
    int admitted = 0;
    for (int i = 0; i < kSpectators; ++i) {
      auto c = TestClient::connect(*net, address(*s));
      if (!c) continue;
      auto joined = c->join(fresh("Spettatore", true));
      if (joined && std::holds_alternative<protocol::Welcome>(*joined)) ++admitted;
      watching.push_back(std::move(*c));
    }
    state.counters["player_admitted"] = player_admitted(*net, *s) ? 1 : 0;
    state.counters["baseline_player_admitted"] = calm ? 1 : 0;
    state.counters["spectators_admitted"] = admitted;
    watching.clear();
    net.reset();
  }
}
BENCHMARK(BM_HostileSpectators)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// ---- one key reconnecting ------------------------------------------------------

constexpr int kFloodUnits = 300;
constexpr int kMovesPerConnection = 5;
const auto kReconnectWindow = kelvo::testing::bench_size<std::chrono::seconds>(20s, 2s);
const auto kCalmWindow = kelvo::testing::bench_size<std::chrono::seconds>(10s, 1s);

// The CPU time the process has used so far, in seconds.
double cpu_seconds() {
  std::ifstream stat("/proc/self/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The fields after the command's closing parenthesis; utime and stime are
  // the 12th and 13th of them.
  std::istringstream rest(text.substr(text.rfind(')') + 2));
  std::string field;
  double ticks = 0;
  for (int i = 1; i <= 13 && rest >> field; ++i) {
    if (i >= 12) ticks += std::stod(field);
  }
  return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The seconds from now until the process uses less than one processor over
// half a second (at most `limit`).
double busy_for(std::chrono::seconds limit) {
  const auto start = Clock::now();
  for (;;) {
    const auto from = Clock::now();
    const double used = cpu_seconds();
    std::this_thread::sleep_for(500ms);
    const double wall = std::chrono::duration<double>(Clock::now() - from).count();
    if ((cpu_seconds() - used) / wall < 1.0) return std::chrono::duration<double>(from - start).count();
    if (Clock::now() - start > limit) return std::chrono::duration<double>(limit).count();
  }
}

void BM_HostileReconnectFlood(benchmark::State& state) {
  for (auto _ : state) {
    auto s = start_server(game_options());
    auto net = ClientNet::create(kelvo::testing::quic_test_options(), 4).value();
    auto attacker_net = ClientNet::create(kelvo::testing::quic_test_options(), 4).value();
    if (!wait_for_boot(state, *net, *s)) return;
    JoinRequest key = fresh("Ritorno");
    protocol::Welcome wa, wb;
    auto a = join(state, *attacker_net, *s, key, &wa);
    if (!a) return;
    const auto zone = a->recv_until<ServerMsg::TerritoryAssigned>(60s);
    if (!zone) {
      state.SkipWithError("no start territory");
      return;
    }
    auto b = join(state, *net, *s, fresh("Bea"), &wb);
    if (!b) return;
    std::vector<std::uint64_t> army;
    std::uint64_t bea = 0;
    s->world->with([&](server::World& w) {
      w.started = true;
      const auto here = protocol::SpherePath::stationary(zone->centre);
      for (int i = 0; i < kFloodUnits; ++i) army.push_back(w.spawn_unit(wa.player_id, protocol::UnitKind::Scout, here).id);
      bea = w.spawn_unit(wb.player_id, protocol::UnitKind::Scout, here).id;
    });
    const std::vector<double> calm = other_moves(*b, bea, zone->centre, Clock::now() + kCalmWindow);

    // The attack: connect, take the last connection's session over, send
    // five moves of the army less one unit (a different one each), again.
    std::atomic<bool> stop{false};
    std::atomic<int> reconnects{0};
    std::jthread attack([&] {
      std::vector<TestClient> open;
      if (a) open.push_back(std::move(*a));
      for (int n = 0; !stop.load(); ++n) {
        auto c = TestClient::connect(*attacker_net, address(*s));
        if (!c) continue;
        if (!c->join_welcome(key)) continue;
        ++reconnects;
        for (int m = 0; m < kMovesPerConnection; ++m) {
          std::vector<std::uint64_t> ids = army;
          ids.erase(ids.begin() + ((n * kMovesPerConnection + m) % kFloodUnits));
          (void)c->send(ClientMsg::MoveUnits{std::move(ids), east_of(zone->centre, 25.0 + m)});
        }
        open.push_back(std::move(*c));
        // The replaced connections go; a few stay open as a client's would.
        if (open.size() > 4) open.erase(open.begin());
      }
    });
    const auto attack_end = Clock::now() + kReconnectWindow;
    const std::vector<double> flooded = other_moves(*b, bea, zone->centre, attack_end);
    stop.store(true);
    attack.join();
    const double busy_after = busy_for(kelvo::testing::bench_size<std::chrono::seconds>(180s, 5s));

    state.counters["other_reply_ms_median"] = median(flooded);
    state.counters["other_reply_ms_worst"] = flooded.empty() ? 0 : *std::max_element(flooded.begin(), flooded.end());
    state.counters["cpu_busy_after_s"] = busy_after;
    state.counters["reconnects"] = reconnects.load();
    state.counters["baseline_other_reply_ms_median"] = median(calm);
    state.counters["baseline_other_reply_ms_worst"] = calm.empty() ? 0 : *std::max_element(calm.begin(), calm.end());
    b.reset();
    attacker_net.reset();
    net.reset();
  }
}
BENCHMARK(BM_HostileReconnectFlood)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// ---- silent connections from one address ------------------------------------------

constexpr int kSilent = 64;

void BM_HostileSilentConnections(benchmark::State& state) {
  for (auto _ : state) {
    auto s = start_server(game_options());
    auto net = ClientNet::create(kelvo::testing::quic_test_options(), 4).value();
    if (!wait_for_boot(state, *net, *s)) return;
    const bool calm = player_admitted(*net, *s);
    // Another loopback address than the player's.
    auto attacker = quic::ClientEndpoint::bind(net->runtime().executor(),
                                               quic::udp::endpoint(asio::ip::make_address("127.0.0.2"), 0),
                                               kelvo::testing::quic_test_options());
    if (!attacker) {
      state.SkipWithError(attacker.error().chain().c_str());
      return;
    }
    const auto started = Clock::now();
    std::vector<ProtocolClient> silent;
    for (int i = 0; i < kSilent; ++i) {
      auto c = net->run(ProtocolClient::connect(*attacker, address(*s)));
      if (c) silent.push_back(std::move(*c));
    }
    const double opened_ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    state.counters["player_admitted"] = player_admitted(*net, *s) ? 1 : 0;
    state.counters["baseline_player_admitted"] = calm ? 1 : 0;
    state.counters["silent_held"] = static_cast<double>(silent.size());
    state.counters["opened_ms"] = opened_ms;
    silent.clear();
    // The endpoint lives on the clients' runtime: it goes first.
    attacker->close();
    *attacker = quic::ClientEndpoint{};
    net.reset();
  }
}
BENCHMARK(BM_HostileSilentConnections)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// ---- clients asking for regions ------------------------------------------------------

constexpr int kRegionClients = 8;
const int kRegionsEach = kelvo::testing::bench_size(20'000, 100);
const auto kPingWindow = kelvo::testing::bench_size<std::chrono::seconds>(10s, 1s);

// Pings every 50 ms until `until`: each round trip.
std::vector<double> pings(TestClient& c, Clock::time_point until) {
  std::vector<double> ms;
  for (std::uint64_t n = 1; Clock::now() < until; ++n) {
    const auto sent = Clock::now();
    if (!c.send(ClientMsg::Ping{n})) break;
    for (;;) {
      auto p = c.recv_until<ServerMsg::Pong>(10s);
      if (!p || p->nonce == n) break;
    }
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
    std::this_thread::sleep_until(sent + 50ms);
  }
  return ms;
}

void BM_HostileRegionClients(benchmark::State& state) {
  for (auto _ : state) {
    // Room for the askers and the player who pings.
    sample_env();
    server::WorldConfig config = server::in_process_config();
    config.max_players = kRegionClients + 2;
    auto started = kelvo_server::run(std::move(config), loopback(), std::nullopt, game_options());
    if (!started) {
      state.SkipWithError(started.error().chain().c_str());
      return;
    }
    std::unique_ptr<server::ServerHandle> s = std::move(*started);
    auto net = ClientNet::create(kelvo::testing::quic_test_options(), 4).value();
    auto attackers_net = ClientNet::create(kelvo::testing::quic_test_options(), 4).value();
    if (!wait_for_boot(state, *net, *s)) return;
    auto other = join(state, *net, *s, fresh("Ping"));
    if (!other) return;
    const std::vector<double> calm = pings(*other, Clock::now() + kPingWindow);

    std::vector<TestClient> askers;
    for (int i = 0; i < kRegionClients; ++i) {
      auto c = join(state, *attackers_net, *s, fresh("Cartografo"));
      if (!c) return;
      askers.push_back(std::move(*c));
    }
    for (int i = 0; i < kRegionClients; ++i) {
      std::vector<ClientMsg> asks;
      asks.reserve(kRegionsEach);
      for (int k = 0; k < kRegionsEach; ++k) {
        asks.push_back(ClientMsg::RequestRegion{server::lat_lon_dir(42.5 + 0.01 * (k % 50), 12.5 + i), 0.01f, true});
      }
      attackers_net->runtime().spawn(send_unread(askers[static_cast<std::size_t>(i)].client(), std::move(asks)));
    }
    const std::vector<double> attacked = pings(*other, Clock::now() + kPingWindow);
    state.counters["other_ping_ms_median"] = median(attacked);
    state.counters["other_ping_ms_worst"] = attacked.empty() ? 0 : *std::max_element(attacked.begin(), attacked.end());
    state.counters["baseline_other_ping_ms_median"] = median(calm);
    state.counters["baseline_other_ping_ms_worst"] = calm.empty() ? 0 : *std::max_element(calm.begin(), calm.end());
    askers.clear();
    other.reset();
    attackers_net.reset();
    net.reset();
  }
}
BENCHMARK(BM_HostileRegionClients)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// ---- a Stop of many units --------------------------------------------------------------

constexpr int kStopped = 64;

struct StopOutcome {
  std::size_t refused = 0;
  std::size_t stopped = 0;
  double ms = 0;
};

// Sends the units far off, then, once they walk, a Stop as the HUD sends it:
// one move per unit, to where it stands now. Counts the refusals and the
// units whose new route ends where they stood, until all have one.
StopOutcome stop_units(TestClient& c, server::ServerHandle& s, const std::vector<std::uint64_t>& units,
                       const server::Vec3& centre) {
  StopOutcome out;
  (void)c.send(ClientMsg::MoveUnits{units, east_of(centre, 60.0)});
  const auto walking = [&] {
    return s.world->with([&](server::World& w) {
      return std::all_of(units.begin(), units.end(), [&](std::uint64_t id) {
        return w.units.find(server::UnitId{id})->path.points.size() >= 2;
      });
    });
  };
  for (const auto until = Clock::now() + 60s; !walking() && Clock::now() < until;) std::this_thread::sleep_for(10ms);
  std::this_thread::sleep_for(1s);
  std::vector<std::pair<std::uint64_t, server::Vec3>> stops;
  s.world->with([&](server::World& w) {
    for (std::uint64_t id : units) {
      stops.emplace_back(id, w.units.find(server::UnitId{id})->path.position_at(w.clock, protocol::PLANET_RADIUS).position);
    }
  });
  const auto sent = Clock::now();
  for (const auto& [id, at] : stops) (void)c.send(ClientMsg::MoveUnits{{id}, at});
  std::set<std::uint64_t> stood;
  while (stood.size() + out.refused < units.size() && Clock::now() - sent < 30s) {
    auto m = c.recv(10s);
    if (!m) break;
    if (std::holds_alternative<ServerMsg::OrderRefused>(m->msg)) ++out.refused;
    const auto* moved = std::get_if<ServerMsg::Units>(&m->msg);
    if (moved == nullptr) continue;
    for (const auto& u : moved->units) {
      auto it = std::find_if(stops.begin(), stops.end(), [&](const auto& st) { return st.first == u.id; });
      if (it == stops.end() || u.path.points.empty()) continue;
      const double off =
          std::acos(std::clamp(glm::dot(glm::normalize(u.path.points.back()), glm::normalize(it->second)), -1.0, 1.0));
      if (off * 12742.0 < 3.0) stood.insert(u.id);
    }
  }
  out.stopped = stood.size();
  out.ms = std::chrono::duration<double, std::milli>(Clock::now() - sent).count();
  return out;
}

void BM_StopOfManyUnits(benchmark::State& state) {
  for (auto _ : state) {
    auto s = start_server(game_options());
    auto net = ClientNet::create(kelvo::testing::quic_test_options(), 4).value();
    if (!wait_for_boot(state, *net, *s)) return;
    protocol::Welcome wa;
    auto a = join(state, *net, *s, fresh("Ferma"), &wa);
    if (!a) return;
    const auto zone = a->recv_until<ServerMsg::TerritoryAssigned>(60s);
    if (!zone) {
      state.SkipWithError("no start territory");
      return;
    }
    std::vector<std::uint64_t> units;
    s->world->with([&](server::World& w) {
      w.started = true;
      const auto here = protocol::SpherePath::stationary(zone->centre);
      for (int i = 0; i < kStopped + 1; ++i) units.push_back(w.spawn_unit(wa.player_id, protocol::UnitKind::Scout, here).id);
    });
    // The baseline: a Stop of one unit.
    const StopOutcome one = stop_units(*a, *s, {units.back()}, zone->centre);
    units.pop_back();
    const StopOutcome many = stop_units(*a, *s, units, zone->centre);
    state.counters["refused"] = static_cast<double>(many.refused);
    state.counters["stopped"] = static_cast<double>(many.stopped);
    state.counters["stop_ms"] = many.ms;
    state.counters["baseline_refused"] = static_cast<double>(one.refused);
    state.counters["baseline_stop_ms"] = one.ms;
    a.reset();
    net.reset();
  }
}
BENCHMARK(BM_StopOfManyUnits)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace
