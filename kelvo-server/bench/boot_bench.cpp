// The navigation start-up on the sample world (fine grid built without the
// cache, coarse graph derived) against the least a full build must do:
// zeroing six whole face bitmaps.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "kelvo/server/nav/boot.hpp"
#include "kelvo/server/nav/grid.hpp"
#include "kelvo/testing/sample_world.hpp"

namespace fs = std::filesystem;

namespace {

const fs::path& sample_atlas() {
  static const kelvo::testing::SampleWorld world{worldgen::WorldOptions{}};
  static const fs::path dir = [] {
    if (!world.made()) std::abort();
    ::setenv("KELVO_NO_CACHE", "1", 1);
    return world.atlas();
  }();
  return dir;
}

void BM_BootNavigation(benchmark::State& st) {
  const fs::path& atlas = sample_atlas();
  for (auto _ : st) {
    auto nav = nav::make_nav_data(atlas);
    nav::load_rivers(*nav, atlas / "rivers.riv");
    nav->veins.set(nav::VeinIndex::build({}));
    nav::build_fine_grid(*nav);
    nav::build_coarse_graph(*nav);
    benchmark::DoNotOptimize(nav->coarse_nodes.load());
  }
}

void BM_ZeroSixFaces(benchmark::State& st) {
  for (auto _ : st) {
    nav::FineGrid g;
    for (auto& f : g.faces) f.words.assign(nav::face_words(nav::FINE_N), 0);
    benchmark::DoNotOptimize(g.faces[5].words.data());
  }
}

BENCHMARK(BM_BootNavigation)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ZeroSixFaces)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
