#pragma once
// What the benchmarks of the start view share (the planet's and those of the
// features drawn over it): the sample world as the current directory, an app
// drawing 1280x720 into a hidden window on the software rasteriser, and the
// frames until the planet has built what the view asks for.
//
// The including benchmark defines KELVO_SOURCE_DIR and KELVO_BINARY_DIR.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include "camera/plugin.hpp"
#include "kelvo/engine/asset.hpp"
#include "kelvo/engine/render/plugin.hpp"
#include "kelvo/engine/window/window.hpp"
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
  made = std::make_unique<kelvo::testing::SampleWorld>(worldgen::WorldOptions{});
  std::filesystem::current_path(made->root());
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
// The asset server reads below `assets` (the repository's shaders unless a
// benchmark needs the world's pictures too).
inline void add_start_view_window(engine::App& app, net::Settings settings,
                                  std::string assets = KELVO_SOURCE_DIR "/assets") {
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
