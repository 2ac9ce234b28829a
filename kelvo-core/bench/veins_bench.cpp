// Vein generation over the whole sample world (candidates per second), against
// the same candidate loop over a flat ground that reads no tile.
#include <filesystem>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "kelvo/core/cube.hpp"
#include "kelvo/core/veins.hpp"
#include "worldgen/make_world.hpp"

namespace fs = std::filesystem;

namespace {

constexpr double CANDIDATES = 6.0 * 512 * 512;

// The sample world of the build tree when it was generated, else a smaller one
// made once into a temporary directory.
fs::path world_atlas() {
  static const fs::path dir = [] {
    const fs::path built = fs::path(KELVO_BINARY_DIR) / "world" / "assets" / "atlas";
    if (fs::exists(built / "rivers.riv")) return built;
    const fs::path tmp = fs::temp_directory_path() / "kelvo-veins-bench-world";
    if (!fs::exists(tmp / "atlas" / "rivers.riv")) {
      worldgen::WorldOptions o;
      o.out = tmp;
      o.full_levels = 3;
      if (auto r = worldgen::make_world(o); !r) fmt::print(stderr, "make_world: {}\n", r.error().chain());
    }
    return tmp / "atlas";
  }();
  return dir;
}

class FlatGround final : public veins::GroundSampler {
 public:
  std::optional<veins::GroundSample> sample_fine(const glm::dvec3&) const override { return veins::GroundSample{120.0f, 3}; }
  std::optional<veins::GroundSample> sample_coarse(const glm::dvec3&) const override { return veins::GroundSample{120.0f, 3}; }
};

void BM_GenerateSampleWorld(benchmark::State& state) {
  const fs::path dir = world_atlas();
  auto mask = veins::RiverMask::load(dir);
  std::size_t n = 0;
  for (auto _ : state) {
    veins::VeinSampler sampler(dir);  // tiles are read once per generation, as in the game
    auto list = veins::generate(0xC0FFEE, sampler, mask ? &*mask : nullptr);
    n = list.size();
    benchmark::DoNotOptimize(list);
  }
  state.counters["candidates/s"] = benchmark::Counter(CANDIDATES, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["veins"] = static_cast<double>(n);
}
BENCHMARK(BM_GenerateSampleWorld)->Unit(benchmark::kMillisecond);

void BM_FlatGroundBaseline(benchmark::State& state) {
  FlatGround g;
  for (auto _ : state) benchmark::DoNotOptimize(veins::generate(0xC0FFEE, g, nullptr));
  state.counters["candidates/s"] = benchmark::Counter(CANDIDATES, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_FlatGroundBaseline)->Unit(benchmark::kMillisecond);

}  // namespace
