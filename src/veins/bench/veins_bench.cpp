// The cost of the client's veins, each against a baseline timed in the same
// run:
// - a start that reads the world's veins from the cache against one that
//   generates them (the worker's whole job over the sample world; "ratio":
//   cached over generated);
// - one frame of placing 100 patches of 12 rocks on the terrain against the
//   height and normal queries of those rocks alone ("ratio": placing over
//   the queries).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include <fmt/format.h>

#include "kelvo/engine/app.hpp"
#include "kelvo/testing/temp_dir.hpp"
#include "veins/generation.hpp"
#include "veins/patches.hpp"
#include "worldgen/make_world.hpp"
#include "kelvo/testing/bench.hpp"

namespace {

namespace fs = std::filesystem;
using namespace game::veins;
using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// The sample world of the build tree when it was generated, else a smaller
// one made once into a temporary directory.
fs::path world_atlas() {
  static const fs::path dir = [] {
    const fs::path built = fs::path(KELVO_BINARY_DIR) / "world" / "assets" / "atlas";
    if (fs::exists(built / "rivers.riv")) return built;
    const fs::path tmp = fs::temp_directory_path() / "kelvo-client-veins-bench-world";
    if (!fs::exists(tmp / "atlas" / "rivers.riv")) {
      worldgen::WorldOptions o;
      o.out = tmp;
      o.full_levels = 3;
      o.threads = 3;
      if (auto r = worldgen::make_world(o); !r) fmt::print(stderr, "make_world: {}\n", r.error().chain());
    }
    return tmp / "atlas";
  }();
  return dir;
}

void BM_StartFromTheCacheAgainstGenerating(benchmark::State& state) {
  static kelvo::testing::TempDir cache("kelvo-veins-bench-cache");
  ::setenv("KELVO_ATLAS_DIR", world_atlas().c_str(), 1);
  ::setenv("KELVO_CACHE_DIR", cache.path().c_str(), 1);
  constexpr std::uint64_t SEED = 517194;
  double cached = 0.0, generated = 0.0;
  std::size_t veins = 0;
  for (auto _ : state) {
    ::setenv("KELVO_NO_CACHE", "1", 1);
    const auto t0 = Clock::now();
    veins = world_data_veins(SEED).size();
    const auto t1 = Clock::now();
    ::unsetenv("KELVO_NO_CACHE");
    (void)world_data_veins(SEED);  // stores the entry (a miss the first time)
    const auto t2 = Clock::now();
    benchmark::DoNotOptimize(world_data_veins(SEED));
    const auto t3 = Clock::now();
    generated += seconds(t0, t1);
    cached += seconds(t2, t3);
  }
  state.counters["veins"] = static_cast<double>(veins);
  state.counters["generate_ms"] = benchmark::Counter(generated * 1e3 / state.iterations());
  state.counters["cache_ms"] = benchmark::Counter(cached * 1e3 / state.iterations());
  state.counters["ratio"] = cached / generated;
}
BENCHMARK(BM_StartFromTheCacheAgainstGenerating)->Unit(benchmark::kMillisecond)->Iterations(kelvo::testing::bench_iterations(3));

// Rolling ground under every rock: one level-0 chunk per face.
planet::TerrainHeights rolling_terrain() {
  planet::TerrainHeights t;
  for (std::uint8_t face = 0; face < 6; ++face) {
    std::vector<float> grid(planet::SAMPLES);
    for (std::size_t i = 0; i < grid.size(); ++i) grid[i] = 40.0f + 30.0f * static_cast<float>((i * 7919) % 13);
    t.grids.emplace(planet::chunk_key(face, 0, 0, 0), std::move(grid));
  }
  return t;
}

void BM_PlacingRocksAgainstTheirQueries(benchmark::State& state) {
  engine::App app;
  app.insert_resource(rolling_terrain());
  engine::World& w = app.world();
  std::vector<VeinRock> rocks;
  for (std::uint64_t v = 0; v < 100; ++v) {
    const glm::dvec3 dir = glm::normalize(glm::dvec3(0.01 * static_cast<double>(v % 10), 0.01 * static_cast<double>(v / 10), 1.0));
    for (const RockPlacement& p : rock_layout(VeinId{v}, dir, 12, 12, 1.0f, 7)) rocks.push_back({p.dir, p.scale, p.yaw});
  }
  for (const VeinRock& r : rocks) w.spawn(r, engine::Transform{});
  app.add_systems(engine::Update, engine::system<place_vein_rocks>());
  app.update(std::chrono::milliseconds(16));
  const planet::TerrainHeights& heights = *w.resource<planet::TerrainHeights>();
  double placing = 0.0, queries = 0.0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    app.update(std::chrono::milliseconds(16));
    const auto t1 = Clock::now();
    for (const VeinRock& r : rocks) {
      benchmark::DoNotOptimize(heights.height_at(r.dir));
      benchmark::DoNotOptimize(heights.ground_normal(r.dir));
    }
    const auto t2 = Clock::now();
    placing += seconds(t0, t1);
    queries += seconds(t1, t2);
  }
  state.counters["rocks"] = static_cast<double>(rocks.size());
  state.counters["placing_us"] = benchmark::Counter(placing * 1e6 / state.iterations());
  state.counters["queries_us"] = benchmark::Counter(queries * 1e6 / state.iterations());
  state.counters["ratio"] = placing / queries;
}
BENCHMARK(BM_PlacingRocksAgainstTheirQueries)->Unit(benchmark::kMicrosecond);

}  // namespace
