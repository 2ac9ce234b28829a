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
#include <string>
#include <system_error>

#include "kelvo/engine/asset.hpp"
#include "game/world_messages.hpp"
#include "kelvo/engine/render/components.hpp"
#include "kelvo/engine/render/plugin.hpp"
#include "kelvo/testing/temp_dir.hpp"
#include "kelvo/vfs/vfs.hpp"
#include "materials/plugins.hpp"
#include "planet/bench/start_view.hpp"
#include "planet/plugin.hpp"
#include "standins/standins.hpp"
#include "trees/catalogue.hpp"
#include "trees/plugin.hpp"
#include "kelvo/testing/bench.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// The sample world's root made the current directory, with the stand-in
// trees in it (the build tree's has them, a generated one gets them here).
void enter_sample_world() {
  static const bool ready = [] {
    planet_bench::enter_sample_world();
    if (!std::filesystem::exists("assets/models/nature/trees")) {
      const std::string_view only[] = {"trees"};
      (void)standins::write_all("assets", only);
    }
    return true;
  }();
  (void)ready;
}

// The game's asset folder as scripts/run.sh lays it out: the sample world's
// entries (the tree atlas among them) and the repository's own (the shaders)
// side by side, so the tree material finds its picture as in the game.
std::string game_assets() {
  static kelvo::testing::TempDir dir("kelvo-trees-bench");
  static const std::string root = [] {
    namespace fs = std::filesystem;
    const fs::path out = dir.path() / "assets";
    std::error_code ec;
    fs::create_directory(out, ec);
    for (const fs::path& from : {fs::absolute("assets"), fs::path(KELVO_SOURCE_DIR) / "assets"}) {
      for (const auto& e : fs::directory_iterator(from, ec)) {
        if (!fs::exists(out / e.path().filename())) fs::create_directory_symlink(e.path(), out / e.path().filename(), ec);
      }
    }
    return out.string();
  }();
  return root;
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
    for (const auto& entry : tree_models::TREE_MODEL_SPECS) {
      if (auto f = vfs::read_from(plain, tree_models::model_path(entry))) bytes += f->size();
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
BENCHMARK(BM_LoadTreeModelsAgainstReadingTheFiles)->Unit(benchmark::kMillisecond)->MinTime(kelvo::testing::bench_min_time(2.0))->UseRealTime();

void BM_ForestFrameAgainstTheBareView(benchmark::State& state) {
  enter_sample_world();
  engine::App app;
  net::Settings settings;
  settings.graphics.foliage = static_cast<std::uint8_t>(state.range(0));
  planet_bench::add_start_view_window(app, settings, game_assets());
  // A summer afternoon, the clock standing still, so every frame is lit alike;
  // the layers spawn in the clock's season, as in the game.
  const game::GameClock clock{.speed = 0.0, .frozen = true};
  app.insert_resource(clock);
  app.insert_resource(planet::GameTimeSource{[t = clock.time] { return t; }});
  // Low over the woods by the spawn, looking across them.
  camera::OrbitCam cam;
  cam.lat = 42.53 * 0.017453292519943295;
  cam.lon = 12.5 * 0.017453292519943295;
  cam.distance = cam.target_distance = 60.0;
  app.insert_resource(cam);
  app.add_plugins(materials::GrassPlugin{}, materials::RiversPlugin{}, trees::TreesPlugin{}, planet::PlanetPlugin{},
                  materials::OceanPlugin{});
  // Built, and every tree layer spawned.
  bool ready = planet_bench::settle(app);
  for (int i = 0; ready && i < 2000 && !app.world().resource<planet::PendingTreeLayers>()->layers.empty(); ++i) {
    app.update(std::chrono::milliseconds(16));
  }
  if (!ready || !app.world().resource<planet::PendingTreeLayers>()->layers.empty()) {
    state.SkipWithError("the view never finished building");
    return;
  }
  planet_bench::time_on_against_off(
      state,
      [&](bool trees) {
        app.world().resource_untracked<planet::LayerToggles>()->trees = trees;
        app.update(std::chrono::milliseconds(16));
      },
      "forest_ms", "bare_ms");
  // The forest's picture kept beside the build for a look.
  app.world().resource_untracked<planet::LayerToggles>()->trees = true;
  app.world().resource_untracked<engine::render::ScreenshotRequests>()->save_primary_window_to(
      std::filesystem::path(KELVO_BINARY_DIR) / ("trees_bench_forest_" + std::to_string(state.range(0)) + ".png"));
  app.update(std::chrono::milliseconds(16));
  app.update(std::chrono::milliseconds(16));
  std::size_t trees = 0, cards = 0;
  for (const planet::Tree& t : app.world().query<const planet::Tree&>()) {
    ++trees;
    cards += t.far ? 1 : 0;
  }
  state.counters["trees"] = static_cast<double>(trees);
  state.counters["cards"] = static_cast<double>(cards);
}
BENCHMARK(BM_ForestFrameAgainstTheBareView)
    ->ArgName("foliage")
    ->Arg(0)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(kelvo::testing::bench_min_time(3.0))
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
    std::unique_lock lock(planet::FELLED_TREES.mutex);
    planet::FELLED_TREES.keys.clear();
  }
  state.counters["felling_us"] = felling * 1e6 / state.iterations();
  state.counters["quiet_us"] = quiet * 1e6 / state.iterations();
  state.counters["ratio"] = felling / quiet;
}
BENCHMARK(BM_ServerCutsOver50000TreesAgainstAQuietFrame)->Unit(benchmark::kMicrosecond)->MinTime(kelvo::testing::bench_min_time(2.0))->UseRealTime();

}  // namespace
