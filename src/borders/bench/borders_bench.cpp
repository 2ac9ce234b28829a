// The cost of the rings, each against a baseline timed in the same run:
// - one ring of 4,096 segments (a territory of radius 1,000) against the
//   8,194 terrain height queries it makes, alone ("ratio": ring over queries);
// - a border rebuild of 50 territories and 200 settlements (650 rings, their
//   meshes and materials made, the old ones despawned) against a frame on the
//   same boundary whose signature is unchanged ("ratio": rebuild over check).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>

#include <glm/geometric.hpp>

#include "borders/plugin.hpp"
#include "borders/ring.hpp"
#include "game_state/state.hpp"
#include "planet/chunk.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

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
BENCHMARK(BM_Ring4096SegmentsAgainstItsHeightQueries)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

void BM_RebuildOf50TerritoriesAnd200SettlementsAgainstAnUnchangedFrame(benchmark::State& state) {
  engine::App app;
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
    s.settlement_summaries[protocol::SettlementId(i + 1)] =
        protocol::SettlementView{protocol::SettlementView::Remote{static_cast<std::uint64_t>(i + 1), p,
                                                                  spread(i, 200), 40.0f, 140.0f}};
  }
  app.insert_resource(std::move(s));
  app.add_plugins(plugins::borders::BordersPlugin{});
  engine::World& w = app.world();
  double rebuild = 0, unchanged = 0;
  for (auto _ : state) {
    w.resource_mut<game::Session>();  // marks the session changed
    const auto t0 = Clock::now();
    app.update(750ms);
    const auto t1 = Clock::now();
    app.update(750ms);
    const auto t2 = Clock::now();
    rebuild += seconds(t0, t1);
    unchanged += seconds(t1, t2);
  }
  if (w.query<engine::Entity, engine::With<plugins::borders::BorderRibbon>>().count() != 650)
    state.SkipWithError("not 650 rings");
  state.counters["rebuild_ms"] = benchmark::Counter(rebuild * 1e3 / state.iterations());
  state.counters["unchanged_ms"] = benchmark::Counter(unchanged * 1e3 / state.iterations());
  state.counters["ratio"] = rebuild / unchanged;
}
BENCHMARK(BM_RebuildOf50TerritoriesAnd200SettlementsAgainstAnUnchangedFrame)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0)
    ->UseRealTime();

}  // namespace
