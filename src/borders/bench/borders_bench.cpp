// The cost of the rings, each against a baseline timed in the same run (the
// frames in processor time of the benchmark's thread):
// - one ring of 4,096 segments (a territory of radius 1,000) against the
//   8,194 terrain height queries it makes, alone ("ratio": ring over queries);
// - every ring of 50 territories and 200 settlements (650 rings) changed at
//   once: the worst frame until all are replaced against an idle frame
//   ("worst_ms" is the figure that must stay small, "frames" how many it took);
// - the server's settlements message with nothing changed, then the rebuild
//   tick, against the same tick without a message ("ratio").

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <vector>

#include <glm/geometric.hpp>

#include "borders/plugin.hpp"
#include "borders/ring.hpp"
#include "game_state/state.hpp"
#include "planet/chunk.hpp"
#include "kelvo/testing/bench.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// This thread's processor time in seconds: on a machine shared by many builds
// a frame's wall time mostly measures how long the thread waited for a core.
double cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

planet::TerrainHeights flat_terrain() {
  planet::TerrainHeights t;
  for (std::uint8_t face = 0; face < 6; ++face)
    t.grids.emplace(planet::chunk_key(face, 0, 0, 0), std::vector<float>(planet::SAMPLES, 3.0f));
  return t;
}

glm::dvec3 spread(int i, int n) {
  const double golden = 2.399963229728653;
  const double y = 1.0 - 2.0 * (i + 0.5) / n;
  const double r = std::sqrt(1.0 - y * y);
  return {r * std::cos(golden * i), y, r * std::sin(golden * i)};
}

void BM_Ring4096SegmentsAgainstItsHeightQueries(benchmark::State& state) {
  const planet::TerrainHeights heights = flat_terrain();
  const glm::dvec3 centre = glm::normalize(glm::dvec3(0.3, 0.8, 0.5));
  std::vector<glm::dvec3> points;
  {
    const auto probe = borders::ring_ribbon_mesh(centre, 1000.0, 2.5f, heights, false, 0.0f);
    for (const glm::vec3& p : probe.positions) points.push_back(glm::normalize(glm::dvec3(p)));
  }
  double ring = 0, queries = 0;
  float sink = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    const auto mesh = borders::ring_ribbon_mesh(centre, 1000.0, 2.5f, heights, false, 0.0f);
    benchmark::DoNotOptimize(mesh.positions.data());
    const auto t1 = Clock::now();
    for (const glm::dvec3& p : points) sink += heights.height_at(p).value_or(0.0f);
    benchmark::DoNotOptimize(sink);
    const auto t2 = Clock::now();
    ring += seconds(t0, t1);
    queries += seconds(t1, t2);
  }
  if (points.size() != 8194) state.SkipWithError("not 4,096 segments");
  state.counters["ring_ms"] = benchmark::Counter(ring * 1e3 / state.iterations());
  state.counters["queries_ms"] = benchmark::Counter(queries * 1e3 / state.iterations());
  state.counters["ratio"] = ring / queries;
}
BENCHMARK(BM_Ring4096SegmentsAgainstItsHeightQueries)->Unit(benchmark::kMillisecond)->MinTime(kelvo::testing::bench_min_time(2.0))->UseRealTime();

// 50 territories and 200 settlement summaries, 650 rings, in a game over a
// flat terrain; `change` gives every ring a new radius or colour so that each
// one must be made again.
struct BusyWorld {
  engine::App app;
  engine::World& w = app.world();
  std::vector<protocol::SettlementView> views;

  BusyWorld() {
    app.init_state(game::AppState::InGame);
    app.init_asset<engine::render::Mesh>();
    app.init_asset<engine::render::Material>();
    app.insert_resource(flat_terrain());
    game::Session s;
    s.my_id = protocol::PlayerId{};
    for (int i = 0; i < 50; ++i) {
      protocol::PlayerId p{};
      p[0] = static_cast<std::uint8_t>(i + 1);
      s.territories[p] = protocol::make_territory_entry(p, spread(i, 50));
    }
    for (int i = 0; i < 200; ++i) {
      protocol::PlayerId p{};
      p[0] = static_cast<std::uint8_t>(i % 50 + 1);
      views.push_back(protocol::SettlementView{protocol::SettlementView::Remote{
          static_cast<std::uint64_t>(i + 1), p, spread(i, 200), 40.0f, 140.0f}});
    }
    s.apply_settlements(views);
    app.insert_resource(std::move(s));
    app.add_plugins(plugins::borders::BordersPlugin{});
  }
  std::vector<engine::Entity> rings() {
    std::vector<engine::Entity> out;
    for (engine::Entity e : w.query<engine::Entity, engine::With<plugins::borders::BorderRibbon>>()) out.push_back(e);
    return out;
  }
  // A frame's processor time in seconds.
  double frame(std::chrono::duration<double> dt) {
    const double t0 = cpu_seconds();
    app.update(dt);
    return cpu_seconds() - t0;
  }
  void change() {
    game::Session& s = *w.resource_mut<game::Session>();
    for (auto& [player, t] : s.territories) t.radius += 1.0;
    // One more or one less in the owner's byte sum: the next owner colour.
    for (protocol::SettlementView& v : views) std::get<protocol::SettlementView::Remote>(v.value).owner[1] ^= 1;
    s.apply_settlements(views);
  }
};

// Every ring changed at once, frames of 16 ms until all 650 are replaced:
// the worst of those frames against a frame with nothing to do.
void BM_RebuildOf650RingsWorstFrameAgainstAnIdleFrame(benchmark::State& state) {
  BusyWorld b;
  while (b.rings().size() != 650) b.frame(16ms);  // the first drawing
  double worst = 0, idle = 0, frames = 0;
  for (auto _ : state) {
    const std::vector<engine::Entity> old = b.rings();
    idle += b.frame(16ms);
    b.change();
    double worst_here = 0;
    int n = 0;
    const auto replaced = [&] {
      if (b.rings().size() != old.size()) return false;
      return std::ranges::none_of(old, [&](engine::Entity e) { return b.w.is_alive(e); });
    };
    while (!replaced() && n < 2000) {
      worst_here = std::max(worst_here, b.frame(16ms));
      ++n;
    }
    if (n == 2000) state.SkipWithError("the rings were never replaced");
    worst = std::max(worst, worst_here);
    frames += n;
  }
  state.counters["worst_ms"] = benchmark::Counter(worst * 1e3);
  state.counters["idle_us"] = benchmark::Counter(idle * 1e6 / state.iterations());
  state.counters["frames"] = benchmark::Counter(frames / state.iterations());
  state.counters["ratio"] = worst / (idle / state.iterations());
}
BENCHMARK(BM_RebuildOf650RingsWorstFrameAgainstAnIdleFrame)->Unit(benchmark::kMillisecond)->MinTime(kelvo::testing::bench_min_time(3.0))->UseRealTime();

// The server's settlements message once a second, all 200 as they were, then
// a rebuild tick: against the same tick without a message.
void BM_SettlementsMessageWithNothingChangedAgainstAnUnchangedTick(benchmark::State& state) {
  BusyWorld b;
  while (b.rings().size() != 650) b.frame(16ms);
  double message = 0, unchanged = 0;
  for (auto _ : state) {
    const double t0 = cpu_seconds();
    b.w.resource_mut<game::Session>()->apply_settlements(b.views);
    b.app.update(750ms);
    message += cpu_seconds() - t0;
    unchanged += b.frame(750ms);
  }
  if (b.rings().size() != 650) state.SkipWithError("not 650 rings");
  state.counters["message_us"] = benchmark::Counter(message * 1e6 / state.iterations());
  state.counters["unchanged_us"] = benchmark::Counter(unchanged * 1e6 / state.iterations());
  state.counters["ratio"] = message / unchanged;
}
BENCHMARK(BM_SettlementsMessageWithNothingChangedAgainstAnUnchangedTick)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(kelvo::testing::bench_min_time(2.0))
    ->UseRealTime();

}  // namespace
