// The cost of unit rigs, each against a baseline timed in the same run:
// - a frame of 1,500 stand-in rigs walking and blending (the driver moving
//   their weights, the players sampling ten clips per bone) against a frame
//   of the same rigs paused as far ("ratio": walking over paused);
// - a 1280x720 frame on the software rasteriser with 300 skinned units in
//   view, walking, against the same frame with them paused ("ratio": walking
//   over paused).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <epoxy/gl.h>

#include "kelvo/engine/asset.hpp"
#include "kelvo/engine/gltf/loader.hpp"
#include "kelvo/engine/render/components.hpp"
#include "kelvo/engine/render/plugin.hpp"
#include "kelvo/engine/window/window.hpp"
#include "kelvo/testing/temp_dir.hpp"
#include "standins/standins.hpp"
#include "units/anim.hpp"
#include "units/assets.hpp"
#include "units/rig.hpp"
#include "kelvo/testing/bench.hpp"

namespace {

using namespace game::units;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// The stand-in art written once for the process, the shaders linked beside it.
const std::filesystem::path& assets() {
  static kelvo::testing::TempDir dir("kelvo-units-bench");
  static const std::filesystem::path path = [] {
    const std::filesystem::path p = dir.path() / "assets";
    if (!standins::write_all(p)) std::abort();
    std::filesystem::create_directory_symlink(KELVO_SOURCE_DIR "/assets/shaders", p / "shaders");
    return p;
  }();
  return path;
}

// The rig systems and the driver as the units chain runs them.
void add_rig_systems(engine::App& app) {
  app.add_plugins(engine::gltf::GltfPlugin{});
  app.insert_resource(game::GameClock{10.0, 1.0, false});
  app.add_systems(engine::Startup, engine::system<setup_unit_assets>());
  app.add_systems(engine::Update, engine::chain<populate_anim_masks, attach_rig_players, drive_animations>());
}

// `n` peasants walking a long route, placed by `at(i)`; false when their
// rigs did not come up.
bool spawn_walkers(engine::App& app, int n, auto at) {
  engine::World& w = app.world();
  const auto deadline = Clock::now() + 120s;
  while (!w.contains_resource<UnitAssets>() && Clock::now() < deadline) app.update(16ms);
  if (!w.contains_resource<UnitAssets>()) return false;
  const UnitAssets& a = *w.resource<UnitAssets>();
  std::vector<engine::Entity> rigs;
  for (int i = 0; i < n; ++i) {
    protocol::UnitRecord r;
    r.id = static_cast<std::uint64_t>(i);
    r.path.points = {{0, 0, 1}, {0, 1, 0}};
    r.path.speed = 0.012;  // a villager's walk
    rigs.push_back(w.spawn(at(i), engine::Visibility::Inherited, AnimState{}, AnimRig{}, Unit{r, std::nullopt, false},
                           engine::gltf::SceneRoot{i % 2 ? a.peasant_female_scene : a.peasant_male_scene}));
  }
  auto ready = [&] {
    for (engine::Entity e : rigs)
      if (!w.has<RigPlayer>(e)) return false;
    return true;
  };
  while (!ready() && Clock::now() < deadline) {
    app.update(16ms);
    std::this_thread::sleep_for(1ms);
  }
  // The weights settle on walking before timing starts.
  for (int i = 0; i < 60 && ready(); ++i) app.update(16ms);
  return ready();
}

void set_far(engine::App& app, bool far) {
  for (auto s : app.world().query<engine::Mut<AnimState>>()) s->far = far;
}

void report(benchmark::State& state, double walking, double paused) {
  state.counters["walking_ms"] = benchmark::Counter(walking * 1e3 / state.iterations());
  state.counters["paused_ms"] = benchmark::Counter(paused * 1e3 / state.iterations());
  state.counters["ratio"] = walking / paused;
}

void BM_1500RigsWalkingAgainstPausedAsFar(benchmark::State& state) {
  engine::App app;
  app.add_plugins(engine::TaskPoolPlugin{2, 2}, engine::AssetPlugin{assets().string()}, engine::TransformPlugin{},
                  engine::VisibilityPlugin{});
  add_rig_systems(app);
  if (!spawn_walkers(app, 1500, [](int i) { return engine::Transform::from_xyz(float(i % 40) * 2, 0, float(i / 40) * 2); })) {
    state.SkipWithError("the rigs did not come up");
    return;
  }
  double walking = 0, paused = 0;
  for (auto _ : state) {
    set_far(app, false);
    const auto t0 = Clock::now();
    app.update(16ms);
    const auto t1 = Clock::now();
    set_far(app, true);
    app.update(16ms);  // the frame that pauses them
    const auto t2 = Clock::now();
    app.update(16ms);
    const auto t3 = Clock::now();
    walking += seconds(t0, t1);
    paused += seconds(t2, t3);
  }
  report(state, walking, paused);
}
BENCHMARK(BM_1500RigsWalkingAgainstPausedAsFar)->Unit(benchmark::kMillisecond)->MinTime(kelvo::testing::bench_min_time(3.0))->UseRealTime();

void BM_300SkinnedUnitsFrameAgainstPaused(benchmark::State& state) {
  setenv("SDL_VIDEODRIVER", "offscreen", 0);
  engine::App app;
  engine::window::WindowPlugin wp;
  wp.primary_window.resolution = {1280, 720};
  wp.primary_window.visible = false;
  wp.primary_window.present_mode = engine::window::PresentMode::AutoNoVsync;
  app.add_plugins(engine::TaskPoolPlugin{4, 2}, engine::TransformPlugin{}, engine::VisibilityPlugin{}, wp,
                  engine::AssetPlugin{assets().string()}, engine::render::RenderPlugin{});
  add_rig_systems(app);
  engine::World& w = app.world();
  w.insert_resource(engine::render::AmbientLight{glm::vec3(1.0f), 0.3f});
  w.spawn(engine::Transform::from_xyz(0, 0, 0).looking_at({-0.4f, -1.0f, -0.3f}, {0, 1, 0}), engine::GlobalTransform{},
          engine::render::DirectionalLight{.illuminance = 5.0f});
  // 20 x 15 units on a 1.2-unit grid, the camera above and in front.
  w.spawn(engine::Transform::from_xyz(0, 14, 20).looking_at({0, 0, -6}, {0, 1, 0}), engine::GlobalTransform{},
          engine::render::Camera3d{}, engine::render::PerspectiveProjection{});
  if (!spawn_walkers(app, 300, [](int i) {
        return engine::Transform::from_xyz((float(i % 20) - 9.5f) * 1.2f, 0, -float(i / 20) * 1.2f);
      })) {
    state.SkipWithError("the rigs did not come up");
    return;
  }
  auto frame = [&] {
    app.update(16ms);
    glFinish();
  };
  double walking = 0, paused = 0;
  for (auto _ : state) {
    set_far(app, false);
    const auto t0 = Clock::now();
    frame();
    const auto t1 = Clock::now();
    set_far(app, true);
    frame();
    const auto t2 = Clock::now();
    frame();
    const auto t3 = Clock::now();
    walking += seconds(t0, t1);
    paused += seconds(t2, t3);
  }
  report(state, walking, paused);
}
BENCHMARK(BM_300SkinnedUnitsFrameAgainstPaused)->Unit(benchmark::kMillisecond)->MinTime(kelvo::testing::bench_min_time(5.0))->UseRealTime();

}  // namespace
