// Building the mesh of a full patch (4,000 plants, 32,000 vertices) against
// filling the same six attribute arrays and indices with plain values: what
// the layout's hashing and placement cost over writing the vertices. And a
// frame at Medium, 1280x720, on the software rasteriser, 60 units over the
// spawn with 20 crop patches standing there against the same view without.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>

#include "graphics/plugin.hpp"
#include "graphics/presets.hpp"
#include "kelvo/engine/render/components.hpp"
#include "materials/crop.hpp"
#include "materials/plugins.hpp"
#include "planet/bench/start_view.hpp"
#include "planet/plugin.hpp"
#include "scatter/crops.hpp"
#include "scatter/mesh.hpp"
#include "kelvo/testing/bench.hpp"

namespace {

using Clock = std::chrono::steady_clock;
double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// Times both halves by hand inside one iteration, since the benchmark's own time covers their sum.
// Both meshes are destroyed after the last clock reading, so freeing them is in neither counter.
void BM_ScatterMeshAgainstFillingItsVertices(benchmark::State& state) {
  scatter::ScatterArea area;
  area.prop = "wheat";
  area.half_extent = {40.0f, 40.0f};
  area.density = 1.0f;  // 6,400 candidates, capped at 4,000
  area.height = 0.6f;
  area.jitter = 0.5f;
  area.row_pitch = 0.8f;
  // A plant takes 8 vertices and 12 indices, so the cap of 4,000 gives 32,000 and 48,000. The fill
  // always writes this full amount, so the ratio compares like with like only while the area
  // reaches the cap.
  const std::size_t vertices = 8 * scatter::MAX_PLANTS, indices = 12 * scatter::MAX_PLANTS;
  double build = 0, fill = 0;
  std::size_t plants = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    // The ground callback is flat zero, so the figure holds layout and vertex writing but no real
    // terrain lookup.
    auto mesh = scatter::build_scatter_mesh(area, 0.75f, 0xA55E, [](float, float) { return 0.0f; });
    benchmark::DoNotOptimize(mesh);
    const auto t1 = Clock::now();
    engine::render::Mesh m;
    // Reserving avoids regrowth during the fill, but the allocations themselves fall inside the
    // timed span.
    m.positions.reserve(vertices);
    m.normals.reserve(vertices);
    m.uv0.reserve(vertices);
    m.uv1.reserve(vertices);
    m.tangents.reserve(vertices);
    m.colors.reserve(vertices);
    std::vector<std::uint32_t> idx;
    idx.reserve(indices);
    for (std::size_t i = 0; i < vertices; ++i) {
      const float f = static_cast<float>(i);
      m.positions.emplace_back(f, f * 0.5f, 1.0f);
      m.normals.emplace_back(0.0f, 1.0f, 0.0f);
      m.uv0.emplace_back(0.5f, 1.0f);
      m.uv1.emplace_back(0.25f, 0.0f);
      m.tangents.emplace_back(f, 0.0f, 1.0f, 0.0f);
      m.colors.emplace_back(1.0f, 1.0f, 1.0f, 0.6f);
    }
    // The wrap keeps every index valid: entry 32,000 points at vertex 0 again.
    for (std::size_t i = 0; i < indices; ++i) idx.push_back(static_cast<std::uint32_t>(i % vertices));
    m.indices = std::move(idx);
    // Escaping the pointer and clobbering memory force the writes to happen; otherwise the
    // optimiser could drop the unread arrays.
    benchmark::DoNotOptimize(m.positions.data());
    benchmark::ClobberMemory();
    const auto t2 = Clock::now();
    build += seconds(t0, t1);
    fill += seconds(t1, t2);
    plants = mesh ? mesh->positions.size() / 8 : 0;
  }
  state.counters["plants"] = static_cast<double>(plants);
  // The sums cover all iterations, so the times are divided by their count; the ratio needs no
  // division because it cancels out.
  state.counters["build_ms"] = build * 1e3 / state.iterations();
  state.counters["fill_ms"] = fill * 1e3 / state.iterations();
  state.counters["ratio"] = build / fill;
}
BENCHMARK(BM_ScatterMeshAgainstFillingItsVertices)->Unit(benchmark::kMillisecond);

// Builds a whole app over the spawn, lets the view settle, adds the patches once, then times
// frames with them shown and hidden.
void BM_ViewWithTwentyCropPatchesAgainstNone(benchmark::State& state) {
  planet_bench::enter_sample_world();
  net::Settings settings;
  graphics::apply_preset(settings.graphics, net::GraphicsPreset::Medium);
  engine::App app;
  planet_bench::add_start_view_window(app, settings);
  app.insert_resource(planet_bench::over_spawn(60.0));
  app.add_plugins(graphics::GraphicsPlugin{}, materials::GrassPlugin{}, materials::RiversPlugin{},
                  planet::PlanetPlugin{}, materials::OceanPlugin{},
                  materials::MaterialPlugin<materials::CropMaterial>{});
  // Timing must wait for this: frames that still build terrain would drown the cost of the crops.
  if (!planet_bench::settle(app)) {
    state.SkipWithError("the view never finished building");
    return;
  }
  // Twenty wheat fields of 16 x 12 in a ring round the spawn, upright on
  // the sphere.
  engine::World& w = app.world();
  const scatter::CropSpec& wheat = scatter::crop_kind("wheat");
  auto& images = *w.resource_untracked<engine::Assets<engine::render::Image>>();
  auto& meshes = *w.resource_untracked<engine::Assets<engine::render::Mesh>>();
  auto& materials = *w.resource_untracked<engine::Assets<engine::render::Material>>();
  // One atlas serves all twenty patches, while each gets its own mesh and material below.
  const auto atlas = images.add(scatter::paint_crop_atlas(wheat));
  scatter::ScatterArea field;
  field.half_extent = {8.0f, 6.0f};
  field.density = 4.0f;
  field.height = 0.7f;
  field.jitter = 0.5f;
  field.row_pitch = 0.8f;
  const glm::dvec3 spawn = worldgen::lat_lon_dir(42.5, 12.5);
  std::vector<engine::Entity> patches;
  for (int i = 0; i < 20; ++i) {
    // The third argument changes with `i`, so the patches are not all built from identical inputs.
    const auto mesh = scatter::build_scatter_mesh(field, wheat.aspect, 1000 + i, [](float, float) { return 0.0f; });
    const glm::vec3 up(spawn);
    // Crossing with the Y axis gives a usable east only away from the poles, where the product
    // would vanish; the spawn at latitude 42.5 is well clear.
    const glm::vec3 east = glm::normalize(glm::cross(glm::vec3(0, 1, 0), up));
    const glm::vec3 north = glm::cross(up, east);
    // Steps of 18 degrees, counted from east towards north: `i` = 5 gives 90 degrees, due north.
    const float a = 6.2831853f * i / 20.0f;
    // The ring lies in the plane tangent at the spawn, one unit above the sphere's radius; 30
    // units out, that plane has risen only about 0.035 units more.
    const glm::vec3 at = up * (12742.0f + 1.0f) + (east * std::cos(a) + north * std::sin(a)) * 30.0f;
    // Turns the mesh's Y axis to the normal at the patch's own place rather than the spawn's.
    const glm::quat r(glm::vec3(0, 1, 0), glm::normalize(at));
    const engine::Transform t = engine::Transform::from_translation(at).with_rotation(r);
    patches.push_back(w.spawn(engine::render::Mesh3d{meshes.add(*mesh)},
                              engine::render::MeshMaterial3d{materials.add(scatter::patch_material(wheat, 0.1f, atlas))},
                              t, engine::GlobalTransform(t), engine::Visibility::Visible,
                              engine::InheritedVisibility{}));
  }
  planet_bench::time_on_against_off(
      state,
      [&](bool shown) {
        // Only visibility changes, so the entities and their assets exist in both cases and the
        // difference is the cost of showing them.
        for (engine::Entity e : patches) {
          *w.get_mut<engine::Visibility>(e) = shown ? engine::Visibility::Visible : engine::Visibility::Hidden;
        }
        // A fixed step advances the app equally per frame, however long the frame really took.
        app.update(std::chrono::milliseconds(16));
      },
      "crops_ms", "bare_ms");
  // Scales the first patch's count by twenty, so the total is exact only if the patches hold
  // equally many plants.
  state.counters["plants"] = static_cast<double>(meshes.get(w.get<engine::render::Mesh3d>(patches[0])->handle)->positions.size() / 8 * 20);
}
// Wall time is used because the default CPU time counts the main thread alone and would miss work
// done on others.
BENCHMARK(BM_ViewWithTwentyCropPatchesAgainstNone)->Unit(benchmark::kMillisecond)->MinTime(kelvo::testing::bench_min_time(3.0))->UseRealTime();

}  // namespace
