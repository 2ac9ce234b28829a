#pragma once
// What the benchmarks of the start view share (the planet's and those of the
// features drawn over it): the sample world as the current directory, an app
// drawing 1280x720 into a hidden window on the software rasteriser, and the
// frames until the planet has built what the view asks for.
//
// The including benchmark defines KELVO_SOURCE_DIR and KELVO_BINARY_DIR.

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include "camera/orbit.hpp"
#include "camera/plugin.hpp"
#include "kelvo/engine/asset.hpp"
#include "kelvo/engine/render/components.hpp"
#include "kelvo/engine/render/plugin.hpp"
#include "kelvo/engine/window/window.hpp"
#include "kelvo/testing/bench.hpp"
#include "kelvo/testing/sample_world.hpp"
#include "kelvo/testing/temp_dir.hpp"
#include "net/settings.hpp"
#include "planet/plugin.hpp"

namespace planet_bench {

// The sample world's root made the current directory, once: the build
// tree's (target sample-world) when it was made there, else one generated
// first. Configuration and cache go to a temporary folder.
inline void enter_sample_world() {
  static std::unique_ptr<kelvo::testing::SampleWorld> made;
  static bool done = false;
  if (done) return;
  done = true;
  static kelvo::testing::TempDir config("kelvo-planet-bench");
  setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
  setenv("XDG_CACHE_HOME", config.path().c_str(), 1);
  const std::filesystem::path built = std::filesystem::path(KELVO_BINARY_DIR) / "world";
  if (std::filesystem::exists(built / "assets/atlas/rivers.riv")) {
    std::filesystem::current_path(built);
    return;
  }
  // A smoke run in a build without the full world (a sanitizer build) takes
  // the small one the end-to-end runs share, made once per build with every
  // kind of file a case reads, rather than making one of its own.
  const std::filesystem::path small = std::filesystem::path(KELVO_BINARY_DIR) / "test-world";
  if (kelvo::testing::bench_smoke() && std::filesystem::exists(small / "assets/atlas/rivers.riv")) {
    std::filesystem::current_path(small);
    return;
  }
  made = std::make_unique<kelvo::testing::SampleWorld>(worldgen::WorldOptions{});
  std::filesystem::current_path(made->root());
}

// The game's own assets (the shaders): the source tree's, or the folder named
// by `KELVO_BENCH_ASSETS`, so that two builds can be timed in turns each on
// its own shaders.
inline std::string assets_root() {
  const char* other = std::getenv("KELVO_BENCH_ASSETS");
  return other && *other ? std::string(other) : std::string(KELVO_SOURCE_DIR "/assets");
}

// Frames until nothing builds and the view asks for nothing new.
inline bool settle(engine::App& app) {
  using namespace std::chrono_literals;
  const auto deadline = std::chrono::steady_clock::now() + 300s;
  int quiet = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    const planet::DebugStats before = *app.world().resource<planet::DebugStats>();
    app.update(16ms);
    const planet::DebugStats& s = *app.world().resource<planet::DebugStats>();
    if (s.building == 0 && s.loaded == before.loaded && s.drawn > 0) {
      if (++quiet >= 2) return true;
    } else {
      quiet = 0;
      if (s.building > 0) std::this_thread::sleep_for(200us);
    }
  }
  return false;
}

// The engine's plugins drawing 1280x720 into a hidden window, `settings`, the
// start camera and the game's clear colour; the caller adds the features.
// The asset server reads below `assets` (the shaders of `assets_root()`
// unless a benchmark needs the world's pictures too).
inline void add_start_view_window(engine::App& app, net::Settings settings, std::string assets = assets_root()) {
  setenv("SDL_VIDEODRIVER", "offscreen", 0);
  engine::window::WindowPlugin wp;
  wp.primary_window.resolution = {1280, 720};
  wp.primary_window.visible = false;
  wp.primary_window.present_mode = engine::window::PresentMode::AutoNoVsync;
  app.add_plugins(engine::TaskPoolPlugin{8, 1}, engine::TransformPlugin{}, engine::VisibilityPlugin{}, wp,
                  engine::AssetPlugin{std::move(assets)}, engine::render::RenderPlugin{});
  settings.first_run = false;
  app.insert_resource(std::move(settings));
  app.insert_resource(camera::OrbitCam{});
  app.insert_resource(camera::ClearColor{{0.004f, 0.006f, 0.015f, 1.0f}});
  app.add_systems(engine::Startup, engine::system<camera::spawn_camera>().in_set(camera::CameraSystems::Spawn));
}

// The camera looking at the spawn (42.5 N, 12.5 E) from `distance` units.
inline camera::OrbitCam over_spawn(double distance) {
  camera::OrbitCam cam;
  if (const auto focus = camera::focus_of(worldgen::lat_lon_dir(42.5, 12.5))) {
    cam.lat = focus->lat;
    cam.lon = focus->lon;
  }
  cam.distance = cam.target_distance = distance;
  return cam;
}

// The views the planet's frame is judged in: the start camera, then 300, 60
// and 20 units over the spawn. Index 0 is the start view.
inline constexpr std::array<double, 4> VIEW_DISTANCES{0.0, 300.0, 60.0, 20.0};
inline camera::OrbitCam view_camera(std::size_t view) {
  return view == 0 ? camera::OrbitCam{} : over_spawn(VIEW_DISTANCES[std::min<std::size_t>(view, 3)]);
}

// Every drawn planet mesh (terrain, sea, rivers) drawn either with its own
// material or with the engine's plainest lit one: the standard material,
// opaque, without textures and without distance fog. Same meshes, same
// views, same camera and lights: what is left is the cost of the planet's
// shading.
class PlainFloor {
 public:
  explicit PlainFloor(engine::App& app) : app_(app) {
    engine::render::StandardMaterial plain;
    plain.fog_enabled = false;
    plain_ = app.world().resource_mut<engine::Assets<engine::render::Material>>()->add(engine::render::Material::from_standard(plain));
  }
  void use(bool floor) {
    engine::World& w = app_.world();
    if (own_.empty()) {
      for (const auto& [key, entry] : w.resource<planet::ChunkStore>()->chunks) {
        const auto* r = std::get_if<planet::Ready>(&entry.state);
        if (!r) continue;
        for (auto e : {std::optional<engine::Entity>(r->terrain), r->water, r->rivers}) {
          if (!e) continue;
          if (const auto* m = w.get<engine::render::MeshMaterial3d>(*e)) own_.emplace_back(*e, *m);
        }
      }
    }
    for (auto& [e, own] : own_) w.insert(e, floor ? engine::render::MeshMaterial3d{plain_} : own);
  }

 private:
  engine::App& app_;
  engine::Handle<engine::render::Material> plain_;
  std::vector<std::pair<engine::Entity, engine::render::MeshMaterial3d>> own_;
};

// Frames drawn in turns, one of each kind per round (`frame(k)` for k in
// 0..n-1, each finished on the GPU before the clock stops), after one round
// to warm up: the median of each kind in milliseconds as the counter
// `names[k]`, and "ratio", kind 0 over kind 1. Medians, because other work
// on a shared machine lands on a few frames.
template <std::size_t N, class Frame>
void time_in_turns(benchmark::State& state, Frame&& frame, const std::array<const char*, N>& names) {
  using Clock = std::chrono::steady_clock;
  auto timed = [&](std::size_t k) {
    const auto t0 = Clock::now();
    frame(k);
    glFinish();
    return std::chrono::duration<double>(Clock::now() - t0).count();
  };
  for (std::size_t k = 0; k < N; ++k) timed(k);
  std::array<std::vector<double>, N> times;
  for (auto _ : state) {
    for (std::size_t k = 0; k < N; ++k) times[k].push_back(timed(k));
  }
  std::array<double, N> median{};
  for (std::size_t k = 0; k < N; ++k) {
    auto& t = times[k];
    std::sort(t.begin(), t.end());
    median[k] = t.empty() ? 0.0 : t[t.size() / 2];
    state.counters[names[k]] = median[k] * 1e3;
  }
  if (N >= 2 && median[1] > 0.0) state.counters["ratio"] = median[0] / median[1];
}

// Frames drawn in turns with something on and off (`frame(true)`,
// `frame(false)`, each finished on the GPU before the clock stops), after one
// of each to warm up: the mean of each in milliseconds as the counters
// `on_name` and `off_name`, and "ratio", on over off.
template <class Frame>
void time_on_against_off(benchmark::State& state, Frame&& frame, const char* on_name, const char* off_name) {
  using Clock = std::chrono::steady_clock;
  auto timed = [&](bool on) {
    const auto t0 = Clock::now();
    frame(on);
    glFinish();
    return std::chrono::duration<double>(Clock::now() - t0).count();
  };
  timed(true);
  timed(false);
  double on = 0, off = 0;
  for (auto _ : state) {
    on += timed(true);
    off += timed(false);
  }
  state.counters[on_name] = on * 1e3 / state.iterations();
  state.counters[off_name] = off * 1e3 / state.iterations();
  state.counters["ratio"] = on / off;
}

}  // namespace planet_bench
