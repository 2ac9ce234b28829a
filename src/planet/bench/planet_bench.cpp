// The planet's costs, each against a baseline timed in the same run:
// - one land chunk's build against filling the same vertex and index counts
//   into plain vectors ("ratio": build over fill);
// - the start view, from the first frame until every chunk it asks for is
//   ready with 16 build threads, against building the same chunks one after
//   another on one thread ("ratio": ready time over serial time);
// - a frame of the start view at 1280x720 on the software rasteriser at the
//   Potato and Medium presets, against the same frame with every planet
//   layer hidden ("ratio": planet frame over empty frame).
// The sample world comes from the build tree (target sample-world) when it is
// there, else it is generated first.

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include "camera/plugin.hpp"
#include "graphics/plugin.hpp"
#include "graphics/presets.hpp"
#include "kelvo/engine/asset.hpp"
#include "kelvo/engine/render/components.hpp"
#include "kelvo/engine/render/plugin.hpp"
#include "kelvo/testing/sample_world.hpp"
#include "materials/plugins.hpp"
#include "planet/build.hpp"
#include "planet/plugin.hpp"
#include "start_view.hpp"
#include "kelvo/testing/bench.hpp"

namespace {

using namespace planet;
using namespace std::chrono_literals;
using planet_bench::enter_sample_world;
using planet_bench::settle;
using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

BuildInputs land_chunk() {
  // The level-8 chunk under the spawn point (42.5 N, 12.5 E): land, plains.
  const glm::dvec3 spawn = worldgen::lat_lon_dir(42.5, 12.5);
  const cube::FaceUv f = cube::dir_to_face_uv(spawn);
  BuildInputs in;
  in.key = chunk_key(f.face, 8, static_cast<std::uint32_t>(f.u * 256), static_cast<std::uint32_t>(f.v * 256));
  in.eye = glm::vec3(spawn * (RADIUS + 60.0));
  return in;
}

void BM_BuildLandChunkAgainstFillingItsVertices(benchmark::State& state) {
  enter_sample_world();
  const BuildInputs in = land_chunk();
  const BuildWorld world = BuildWorld::process();
  benchmark::DoNotOptimize(build_chunk(in, world));  // processed tile cached
  double build = 0, fill = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    auto b = build_chunk(in, world);
    benchmark::DoNotOptimize(b);
    const auto t1 = Clock::now();
    MeshBuffers m;
    m.positions.reserve(LAND_VERTICES);
    m.normals.reserve(LAND_VERTICES);
    m.colors.reserve(LAND_VERTICES);
    m.uv0.reserve(LAND_VERTICES);
    m.indices.reserve(LAND_INDICES);
    for (std::size_t i = 0; i < LAND_VERTICES; ++i) {
      const float f = static_cast<float>(i);
      m.positions.emplace_back(f, f * 0.5f, 12742.0f);
      m.normals.emplace_back(0.0f, 0.0f, 1.0f);
      m.colors.emplace_back(0.3f, 0.5f, 0.2f, 1.0f);
      m.uv0.emplace_back(0.5f, 0.1f);
    }
    for (std::size_t i = 0; i < LAND_INDICES; ++i) m.indices.push_back(static_cast<std::uint32_t>(i % LAND_VERTICES));
    benchmark::DoNotOptimize(m.positions.data());
    benchmark::DoNotOptimize(m.indices.data());
    benchmark::ClobberMemory();
    const auto t2 = Clock::now();
    build += seconds(t0, t1);
    fill += seconds(t1, t2);
  }
  state.counters["build_ms"] = build * 1e3 / state.iterations();
  state.counters["fill_ms"] = fill * 1e3 / state.iterations();
  state.counters["ratio"] = build / fill;
}
BENCHMARK(BM_BuildLandChunkAgainstFillingItsVertices)->Unit(benchmark::kMillisecond);

std::unique_ptr<engine::App> headless_planet(std::size_t threads) {
  auto app = std::make_unique<engine::App>();
  app->add_plugins(engine::TaskPoolPlugin{threads, 1}, engine::TransformPlugin{}, engine::VisibilityPlugin{},
                   engine::AssetPlugin{KELVO_SOURCE_DIR "/assets"});
  app->insert_resource(net::Settings{});
  app->insert_resource(camera::OrbitCam{});
  app->add_plugins(materials::GrassPlugin{}, materials::RiversPlugin{}, PlanetPlugin{}, materials::OceanPlugin{});
  return app;
}

void BM_StartViewReadyWithSixteenThreadsAgainstOneByOne(benchmark::State& state) {
  enter_sample_world();
  double ready = 0, serial = 0;
  std::size_t chunks = 0;
  for (auto _ : state) {
    auto app = headless_planet(16);
    const auto t0 = Clock::now();
    if (!settle(*app)) {
      state.SkipWithError("the start view never finished building");
      return;
    }
    const auto t1 = Clock::now();
    std::vector<ChunkKey> keys;
    for (const auto& [k, e] : app->world().resource<ChunkStore>()->chunks) keys.push_back(k);
    chunks = keys.size();
    const PlanetConfig config = *app->world().resource<PlanetConfig>();
    app.reset();
    const BuildWorld world = BuildWorld::process();
    const auto t2 = Clock::now();
    for (const ChunkKey& k : keys) {
      BuildInputs in;
      in.key = k;
      in.exaggeration = config.exaggeration;
      in.river_scale = config.river_scale;
      benchmark::DoNotOptimize(build_chunk(in, world));
    }
    const auto t3 = Clock::now();
    ready += seconds(t0, t1);
    serial += seconds(t2, t3);
  }
  state.counters["ready_ms"] = ready * 1e3 / state.iterations();
  state.counters["serial_ms"] = serial * 1e3 / state.iterations();
  state.counters["chunks"] = static_cast<double>(chunks);
  state.counters["ratio"] = ready / serial;
}
BENCHMARK(BM_StartViewReadyWithSixteenThreadsAgainstOneByOne)->Unit(benchmark::kMillisecond)->Iterations(kelvo::testing::bench_iterations(3))->UseRealTime();

void BM_StartViewFrameAgainstEmptyFrame(benchmark::State& state) {
  enter_sample_world();
  net::Settings settings;
  graphics::apply_preset(settings.graphics, static_cast<net::GraphicsPreset>(state.range(0)));
  engine::App app;
  planet_bench::add_start_view_window(app, settings);
  app.add_plugins(graphics::GraphicsPlugin{}, materials::GrassPlugin{}, materials::RiversPlugin{}, PlanetPlugin{},
                  materials::OceanPlugin{});
  if (!settle(app)) {
    state.SkipWithError("the start view never finished building");
    return;
  }
  auto frame = [&](bool shown) {
    auto& t = *app.world().resource_untracked<LayerToggles>();
    t.water = t.terrain = t.river = t.trees = shown;
    app.update(16ms);
  };
  planet_bench::time_on_against_off(state, frame, "planet_ms", "empty_ms");
  state.counters["drawn"] = static_cast<double>(app.world().resource<DebugStats>()->drawn);
}
BENCHMARK(BM_StartViewFrameAgainstEmptyFrame)
    ->ArgName("preset")
    ->Arg(static_cast<int>(net::GraphicsPreset::Potato))
    ->Arg(static_cast<int>(net::GraphicsPreset::Medium))
    ->Unit(benchmark::kMillisecond)
    ->MinTime(kelvo::testing::bench_min_time(3.0))
    ->UseRealTime();

}  // namespace
