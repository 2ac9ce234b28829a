// One frame of the farm plots with 500 complete fields (more than 64 plots:
// gathered, sorted and compared with the material's block) against copying
// the 6,160-byte block once.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>

#include "farm/plots.hpp"
#include "farm/plugin.hpp"
#include "kelvo/engine/tasks.hpp"
#include "materials/grass.hpp"
#include "materials/material.hpp"
#include "materials/plugins.hpp"

namespace {

using Clock = std::chrono::steady_clock;
double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// Times whole `app.update()` calls, with everything the added plugins run, and not the field sync
// alone. The two parts are clocked by hand because the benchmark's own time covers both.
void BM_SyncFieldsAgainstCopyingTheBlock(benchmark::State& state) {
  engine::App app;
  app.add_plugins(engine::TaskPoolPlugin{1, 1}, engine::AssetPlugin{}, materials::GrassPlugin{}, farm::FarmPlugin{});
  engine::World& w = app.world();
  auto terrain = w.resource_untracked<engine::Assets<engine::render::Material>>()->add(
      materials::material(materials::GrassExtension{}, engine::render::StandardMaterial{}));
  app.insert_resource(planet::TerrainMaterial{terrain});
  game::buildings::BuildingAssets assets;
  // Each kind gets an entry, if an empty one, since `fill_plot_cache` logs an error for a kind it
  // cannot find.
  for (protocol::BuildingKind k : protocol::ALL_BUILDING_KINDS) assets.composites[k] = {};
  composite::PartDef plot;
  plot.scale = {16.0f, 1.0f, 12.0f};
  plot.kind = composite::GroundPart{"plowed", 0.4f};
  assets.composites[protocol::BuildingKind::CerealField].parts = {plot};
  app.insert_resource(std::move(assets));
  // A grid of 25 columns and 20 rows, 20 units apart: i = 499 lands at x = 480, z = 380. The plots
  // are 16 by 12, so neighbours do not overlap.
  for (int i = 0; i < 500; ++i) {
    game::buildings::Building b;
    b.record.kind = protocol::BuildingKind::CerealField;
    b.record.completed = true;
    const engine::Transform t = engine::Transform::from_xyz(20.0f * (i % 25), 12742.0f, 20.0f * (i / 25));
    w.spawn(b, t, engine::GlobalTransform(t));
  }
  const engine::Transform ct = engine::Transform::from_xyz(100.0f, 12800.0f, 100.0f);
  w.spawn(ct, engine::GlobalTransform(ct), engine::render::Camera3d{});
  // Must stay outside the timed loop. Nothing moves afterwards, so the timed frames gather, sort
  // and compare but find the block unchanged.
  app.update();  // fills the cache and writes the block once

  const std::vector<std::uint8_t> block = engine::render::std140_block(materials::FieldsUniform{});
  std::vector<std::uint8_t> copy(block.size());
  double sync = 0, copying = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    app.update();
    const auto t1 = Clock::now();
    std::memcpy(copy.data(), block.data(), block.size());
    // These two calls keep the compiler from dropping a copy whose result is never read.
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
    const auto t2 = Clock::now();
    sync += seconds(t0, t1);
    copying += seconds(t1, t2);
  }
  // The sums are in seconds: 0.5 s over 1000 iterations reads as 500 µs. The ratio needs no
  // division by the iterations, as they cancel out.
  state.counters["sync_us"] = sync * 1e6 / state.iterations();
  state.counters["copy_us"] = copying * 1e6 / state.iterations();
  state.counters["ratio"] = sync / copying;
}
BENCHMARK(BM_SyncFieldsAgainstCopyingTheBlock)->Unit(benchmark::kMicrosecond);

}  // namespace
