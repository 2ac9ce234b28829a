// The trees' costs, each against a baseline timed in the same run:
// - loading the catalogue from the 21 stand-in models (import, lists and the
//   impostor bake) against only reading the same files ("ratio": load over read);
// - a 1280x720 frame over a forest on the software rasteriser at the foliage
//   levels 0 and 2, against the same view with the trees hidden as
//   KELVO_HIDE=trees hides them ("ratio": forest frame over bare frame);
// - the frame's server cuts over 50,000 standing trees when a felling comes,
//   against a frame without one ("ratio": felling frame over quiet frame).
// The sample world (with the stand-ins) comes from the build tree (target
// sample-world) when it is there, else it is generated first.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

#include <epoxy/gl.h>

#include "asset_bundle/asset_bundle.hpp"
#include "camera/plugin.hpp"
#include "kelvo/engine/asset.hpp"
#include "kelvo/engine/render/components.hpp"
#include "kelvo/engine/render/plugin.hpp"
#include "kelvo/engine/window/window.hpp"
#include "kelvo/testing/sample_world.hpp"
#include "kelvo/vfs/vfs.hpp"
#include "materials/plugins.hpp"
#include "planet/plugin.hpp"
#include "standins/standins.hpp"
#include "trees/catalogue.hpp"
#include "trees/plugin.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// The sample world's root made the current directory, laid out as the game
// finds it: the stand-in trees in it and the repository's own assets (the
// shaders) linked beside the generated ones.
void enter_sample_world() {
  static const bool ready = [] {
    namespace fs = std::filesystem;
    const fs::path& root =
        kelvo::testing::enter_sample_world(KELVO_BINARY_DIR, "assets/models/nature/trees/SM_Generic_Tree_01.glb");
    if (!fs::exists(root / "assets/models/nature/trees")) {
      const std::string_view only[] = {"trees"};
      (void)standins::write_all(root / "assets", only);
    }
    for (const fs::directory_entry& e : fs::directory_iterator(fs::path(KELVO_SOURCE_DIR) / "assets")) {
      const fs::path target = root / "assets" / e.path().filename();
      std::error_code ec;
      if (!fs::exists(fs::symlink_status(target))) fs::create_symlink(e.path(), target, ec);
    }
    return true;
  }();
  (void)ready;
}

void BM_LoadTreeModelsAgainstReadingTheFiles(benchmark::State& state) {
  enter_sample_world();
  const vfs::Vfs plain{};
  double load = 0, read = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    auto c = tree_models::load_catalogue(plain, tree_models::TREE_MODEL_SPECS, [](std::string_view) {});
    benchmark::DoNotOptimize(c);
    const auto t1 = Clock::now();
    std::size_t bytes = 0;
    if (auto a = vfs::read_from(plain, tree_models::ATLAS_FILE)) bytes += a->size();
    for (const auto& spec : tree_models::TREE_MODEL_SPECS) {
      if (auto f = vfs::read_from(plain, tree_models::model_path(spec))) bytes += f->size();
    }
    benchmark::DoNotOptimize(bytes);
    const auto t2 = Clock::now();
    load += seconds(t0, t1);
    read += seconds(t1, t2);
  }
  state.counters["load_ms"] = load * 1e3 / state.iterations();
  state.counters["read_ms"] = read * 1e3 / state.iterations();
  state.counters["ratio"] = load / read;
}
BENCHMARK(BM_LoadTreeModelsAgainstReadingTheFiles)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

// Frames until nothing builds, no layer waits and the view asks for nothing new.
bool settle(engine::App& app) {
  const auto deadline = Clock::now() + 300s;
  int quiet = 0;
  while (Clock::now() < deadline) {
    const planet::DebugStats before = *app.world().resource<planet::DebugStats>();
    app.update(16ms);
    const planet::DebugStats& s = *app.world().resource<planet::DebugStats>();
    const bool waiting = !app.world().resource<planet::PendingTreeLayers>()->layers.empty();
    if (s.building == 0 && s.loaded == before.loaded && s.drawn > 0 && !waiting) {
      if (++quiet >= 3) return true;
    } else {
      quiet = 0;
      if (s.building > 0) std::this_thread::sleep_for(200us);
    }
  }
  return false;
}

void BM_ForestFrameAgainstTheBareView(benchmark::State& state) {
  enter_sample_world();
  setenv("SDL_VIDEODRIVER", "offscreen", 0);
  engine::App app;
  asset_bundle::register_source(app);
  engine::window::WindowPlugin wp;
  wp.primary_window.resolution = {1280, 720};
  wp.primary_window.visible = false;
  wp.primary_window.present_mode = engine::window::PresentMode::AutoNoVsync;
  app.add_plugins(engine::TaskPoolPlugin{8, 1}, engine::TransformPlugin{}, engine::VisibilityPlugin{}, wp,
                  engine::AssetPlugin{}, engine::render::RenderPlugin{});
  net::Settings settings;
  settings.first_run = false;
  settings.graphics.foliage = static_cast<std::uint8_t>(state.range(0));
  app.insert_resource(settings);
  // Low over the woods north-east of the spawn, looking across them.
  camera::OrbitCam cam;
  cam.lat = 42.5 * 0.017453292519943295;
  cam.lon = 12.5 * 0.017453292519943295;
  cam.distance = cam.target_distance = 120.0;
  cam.tilt = 0.9;
  app.insert_resource(cam);
  app.insert_resource(camera::ClearColor{{0.004f, 0.006f, 0.015f, 1.0f}});
  app.add_systems(engine::Startup, engine::system<camera::spawn_camera>());
  app.add_plugins(materials::GrassPlugin{}, materials::RiversPlugin{}, trees::TreesPlugin{}, planet::PlanetPlugin{},
                  materials::OceanPlugin{});
  if (!settle(app)) {
    state.SkipWithError("the view never finished building");
    return;
  }
  auto frame = [&](bool trees) {
    app.world().resource_untracked<planet::LayerToggles>()->trees = trees;
    app.update(16ms);
    glFinish();
  };
  frame(true);
  frame(false);
  double forest = 0, bare = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    frame(true);
    const auto t1 = Clock::now();
    frame(false);
    const auto t2 = Clock::now();
    forest += seconds(t0, t1);
    bare += seconds(t1, t2);
  }
  std::size_t trees = 0, cards = 0;
  for (const planet::Tree& t : app.world().query<const planet::Tree&>()) {
    ++trees;
    cards += t.impostor ? 1 : 0;
  }
  state.counters["forest_ms"] = forest * 1e3 / state.iterations();
  state.counters["bare_ms"] = bare * 1e3 / state.iterations();
  state.counters["ratio"] = forest / bare;
  state.counters["trees"] = static_cast<double>(trees);
  state.counters["cards"] = static_cast<double>(cards);
}
BENCHMARK(BM_ForestFrameAgainstTheBareView)
    ->ArgName("foliage")
    ->Arg(0)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(3.0)
    ->UseRealTime();

void BM_ServerCutsOver50000TreesAgainstAQuietFrame(benchmark::State& state) {
  engine::App app;
  app.add_plugins(engine::TaskPoolPlugin{1, 1});
  app.init_asset<engine::render::Mesh>().init_asset<engine::render::Material>();
  app.init_resource<planet::TreeModelMeshes>();
  app.add_message<game::TreesMsg>();
  app.add_systems(engine::Update, engine::system<trees::apply_server_cuts>());
  for (std::uint64_t i = 0; i < 50'000; ++i) {
    planet::Tree t;
    t.id = i + 1;
    engine::Transform at;
    at.translation = glm::vec3(static_cast<float>(i % 250), 12742.0f, static_cast<float>(i / 250));
    app.world().spawn(at, t);
  }
  app.update(16ms);
  double felling = 0, quiet = 0;
  std::uint64_t next = 1'000'000;
  for (auto _ : state) {
    // A tree no layer shows: the walk over every tree, nothing to fell.
    app.world().send(game::TreesMsg{game::TreesMsg::Felled{{protocol::TreeId{next++}}}});
    const auto t0 = Clock::now();
    app.update(16ms);
    const auto t1 = Clock::now();
    app.update(16ms);
    const auto t2 = Clock::now();
    felling += seconds(t0, t1);
    quiet += seconds(t1, t2);
  }
  {
    std::unique_lock lock(planet::felled_cells().mutex);
    planet::felled_cells().keys.clear();
  }
  state.counters["felling_us"] = felling * 1e6 / state.iterations();
  state.counters["quiet_us"] = quiet * 1e6 / state.iterations();
  state.counters["ratio"] = felling / quiet;
}
BENCHMARK(BM_ServerCutsOver50000TreesAgainstAQuietFrame)->Unit(benchmark::kMicrosecond)->MinTime(2.0)->UseRealTime();

}  // namespace
