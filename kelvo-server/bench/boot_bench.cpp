// The navigation start-up on the sample world (fine grid built without the
// cache, coarse graph derived) against the least a full build must do:
// zeroing six whole face bitmaps.
//
// BM_FirstStartPreparation: a first start's whole preparation as the server
// runs it (its boot threads, from reading the rivers to the published tree
// index, writing a fresh cache directory), one iteration per start.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "kelvo/server/boot.hpp"
#include "kelvo/server/nav/boot.hpp"
#include "kelvo/server/nav/grid.hpp"
#include "kelvo/server/nav/trees.hpp"
#include "kelvo/testing/sample_world.hpp"
#include "kelvo/testing/temp_dir.hpp"
#include "kelvo/testing/bench.hpp"
#include "bench_world.hpp"

namespace fs = std::filesystem;

namespace {

const fs::path& sample_atlas() {
  static const kelvo::testing::SampleWorld world{server_bench::bench_world_options()};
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
    nav::build_river_proximity(*nav, atlas / "rivers.riv");
    nav->veins.set(nav::VeinIndex::build({}));
    nav::build_fine_grid(*nav);
    nav::build_coarse_grid(*nav);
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

void BM_FirstStartPreparation(benchmark::State& st) {
  const fs::path& atlas = sample_atlas();
  ::setenv("KELVO_ATLAS_DIR", atlas.c_str(), 1);
  ::unsetenv("KELVO_NO_CACHE");
  double seconds = 0.0;
  for (auto _ : st) {
    st.PauseTiming();
    const kelvo::testing::TempDir cache("kelvo-bench-cache");
    ::setenv("KELVO_CACHE_DIR", cache.path().c_str(), 1);
    auto world = std::make_shared<server::SharedWorld>(server::World{server::WorldSettings{}});
    world->world.settings.seed = 517194;  // the single-player world's
    st.ResumeTiming();
    const auto t0 = std::chrono::steady_clock::now();
    {
      server::ThreadGroup threads;
      auto nav = nav::load_world_data(threads);
      server::start_boot_threads(threads, world, nav);
      while (!nav::tree_index_ready(*nav)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  st.counters["preparation_s"] = seconds / static_cast<double>(st.iterations());
  ::setenv("KELVO_NO_CACHE", "1", 1);
  ::unsetenv("KELVO_CACHE_DIR");
}

BENCHMARK(BM_BootNavigation)->Unit(benchmark::kMillisecond)->Iterations(kelvo::testing::bench_iterations(3));
BENCHMARK(BM_ZeroSixFaces)->Unit(benchmark::kMillisecond)->Iterations(kelvo::testing::bench_iterations(3));
BENCHMARK(BM_FirstStartPreparation)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
