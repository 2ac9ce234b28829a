// The cost of the buildings' frame: one frame of the whole per-frame chain
// (messages, culling on its timer, drain, transforms on the terrain, the
// hover's ray, the construction tint, the bars) with 2,000 drawn buildings
// around the camera, 500 of them construction sites, against the same chain
// with no building at all ("ratio": with over without).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <filesystem>

#include <glm/glm.hpp>

#include "buildings/assets.hpp"
#include "buildings/plugin.hpp"
#include "buildings/registry.hpp"
#include "hud/theme.hpp"
#include "input/state.hpp"
#include "kelvo/engine/app.hpp"
#include "kelvo/engine/render/camera_math.hpp"
#include "kelvo/engine/render/components.hpp"
#include "kelvo/engine/tasks.hpp"
#include "kelvo/engine/window/window.hpp"
#include "kelvo/testing/temp_dir.hpp"
#include "net/settings.hpp"
#include "planet/heights.hpp"
#include "kelvo/testing/bench.hpp"

namespace {

using namespace game::buildings;
using Clock = std::chrono::steady_clock;
namespace render = engine::render;

constexpr double R = 12742.0;

planet::TerrainHeights flat_terrain(float h) {
  planet::TerrainHeights t;
  for (std::uint8_t face = 0; face < 6; ++face) {
    t.grids.emplace(planet::chunk_key(face, 0, 0, 0), std::vector<float>(planet::SAMPLES, h));
  }
  return t;
}

// An app with the plugin over a camera 150 units above (0, 0, 1), looking
// down, the pointer in the middle of the window; `count` buildings drawn on
// a spiral out to 1,200 units, every fourth a half-built site.
struct ChainApp {
  kelvo::testing::TempDir dir{"kelvo-bld-bench"};
  engine::App app;
  explicit ChainApp(std::size_t count) {
    app.add_plugins(engine::TaskPoolPlugin{1, 1}, engine::AssetPlugin{dir.path().string()});
    app.init_asset<render::Material>();
    app.init_asset<render::Mesh>();
    app.init_resource<render::MeshBounds>();
    hud::init_skins(app);
    app.insert_resource(net::Settings{});
    app.insert_resource(flat_terrain(5.0f));
    input::InputState in;
    in.pointer = glm::vec2(640, 360);
    app.insert_resource(in);
    engine::World& w = app.world();
    w.spawn(engine::window::Window{});
    const engine::Transform eye = engine::Transform::from_xyz(0.0f, 0.0f, 12747.0f + 150.0f);
    w.spawn(eye, engine::GlobalTransform(eye), render::Camera3d{}, render::PerspectiveProjection{});
    app.add_plugins(BuildingsPlugin{});
    app.update(std::chrono::milliseconds(16));
    const auto cube = w.resource_mut<engine::Assets<render::Mesh>>()->add(render::Mesh::cube(3.0f));
    const auto own = w.resource_mut<engine::Assets<render::Material>>()->add(render::Material{});
    BuildingRegistry& reg = *w.resource_mut<BuildingRegistry>();
    for (std::size_t i = 0; i < count; ++i) {
      const double turn = static_cast<double>(i) * 2.399963;  // the golden angle
      const double arc = 1200.0 * std::sqrt(static_cast<double>(i + 1) / static_cast<double>(count)) / R;
      protocol::BuildingRecord r;
      r.id = i + 1;
      r.kind = i % 3 == 0 ? protocol::BuildingKind::WallSegment : protocol::BuildingKind::House;
      r.position = glm::normalize(glm::dvec3(std::sin(arc) * std::cos(turn), std::sin(arc) * std::sin(turn), std::cos(arc)));
      r.heading = static_cast<float>(turn);
      r.completed = i % 4 != 0;
      if (!r.completed) r.missing.entries.push_back({protocol::Resource::Wood, 1});
      reg.records.emplace(r.id, r);
      const engine::Entity root = w.spawn(Building{r}, engine::Transform{}, engine::GlobalTransform{});
      const engine::Transform at = engine::Transform::from_translation(glm::vec3(r.position) * 12747.0f);
      const engine::Entity mesh = w.spawn(at, engine::GlobalTransform(at), render::Mesh3d{cube},
                                          render::MeshMaterial3d{own}, render::ViewVisibility{true});
      w.set_parent(mesh, root);
      reg.spawned.emplace(r.id, root);
    }
  }
};

void BM_BuildingsFrameAgainstNoBuildings(benchmark::State& state) {
  ChainApp loaded(2000);
  ChainApp empty(0);
  double with = 0.0, without = 0.0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    loaded.app.update(std::chrono::milliseconds(16));
    const auto t1 = Clock::now();
    empty.app.update(std::chrono::milliseconds(16));
    const auto t2 = Clock::now();
    with += std::chrono::duration<double>(t1 - t0).count();
    without += std::chrono::duration<double>(t2 - t1).count();
  }
  state.counters["with_ms"] = benchmark::Counter(with * 1e3 / static_cast<double>(state.iterations()));
  state.counters["without_ms"] = benchmark::Counter(without * 1e3 / static_cast<double>(state.iterations()));
  state.counters["ratio"] = with / without;
}
// Many frames, so the 150 and 200 ms passes come in their share.
BENCHMARK(BM_BuildingsFrameAgainstNoBuildings)->Unit(benchmark::kMillisecond)->Iterations(kelvo::testing::bench_iterations(300));

}  // namespace
