// The sample world's planet as the start camera sees it, drawn by Mesa's
// software rasteriser (SDL's offscreen driver) and kept as a picture in the
// build folder for review.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "camera/plugin.hpp"
#include "kelvo/engine/asset.hpp"
#include "kelvo/engine/render/components.hpp"
#include "kelvo/engine/render/plugin.hpp"
#include "kelvo/engine/window/window.hpp"
#include "kelvo/testing/env.hpp"
#include "kelvo/testing/gl_process.hpp"
#include "kelvo/testing/sample_world.hpp"
#include "materials/plugins.hpp"
#include "planet/plugin.hpp"

extern "C" const char* __lsan_default_suppressions() {
  return "leak:libLLVM\nleak:swrast_dri\nleak:libGLX_mesa\nleak:libgallium\nleak:libdbus\nleak:libSDL2\n";
}
extern "C" const char* __asan_default_options() { return "intercept_tls_get_addr=0"; }

namespace planet {
namespace {

using namespace std::chrono_literals;

TEST(PlanetRender, StartViewOfTheSampleWorld) {
  gl_test::prepare_process();
  setenv("SDL_VIDEODRIVER", "offscreen", 1);
  // The levels the start view draws, and a small fine region.
  worldgen::WorldOptions options;
  options.full_levels = 3;
  options.region_radius = 0.03;
  kelvo::testing::SampleWorld world(options);
  ASSERT_TRUE(world.made()) << world.made().error().chain();
  kelvo::testing::CwdGuard cwd;
  std::filesystem::current_path(world.root());
  const std::filesystem::path shot = std::filesystem::path(KELVO_BINARY_DIR) / "planet-start-view.png";
  std::filesystem::remove(shot);
  {
    engine::App app;
    engine::window::WindowPlugin wp;
    wp.primary_window.resolution = {1280, 720};
    wp.primary_window.visible = false;
    wp.primary_window.present_mode = engine::window::PresentMode::AutoNoVsync;
    app.add_plugins(engine::TaskPoolPlugin{4, 1}, engine::TransformPlugin{}, engine::VisibilityPlugin{}, wp,
                    engine::AssetPlugin{KELVO_SOURCE_DIR "/assets"}, engine::render::RenderPlugin{});
    app.insert_resource(net::Settings{});
    app.insert_resource(camera::OrbitCam{});
    app.insert_resource(camera::ClearColor{{0.004f, 0.006f, 0.015f, 1.0f}});
    app.add_systems(engine::Startup, engine::system<camera::spawn_camera>());
    app.add_plugins(materials::GrassPlugin{}, materials::RiversPlugin{}, PlanetPlugin{}, materials::OceanPlugin{});
    const auto deadline = std::chrono::steady_clock::now() + 240s;
    int settled = 0;
    while (std::chrono::steady_clock::now() < deadline && settled < 3) {
      app.update(16ms);
      const DebugStats& s = *app.world().resource<DebugStats>();
      settled = s.building == 0 && s.drawn > 0 ? settled + 1 : 0;
      if (s.building > 0) std::this_thread::sleep_for(2ms);
    }
    ASSERT_EQ(settled, 3) << "the start view never finished building";
    EXPECT_GE(app.world().resource<DebugStats>()->drawn, 6u);
    app.world().resource_mut<engine::render::ScreenshotRequests>()->save_primary_window_to(shot);
    app.update(16ms);
    engine::render::flush_screenshots(app.world());
  }
  auto img = engine::render::read_png(shot);
  ASSERT_TRUE(img) << img.error().chain();
  ASSERT_EQ(img->width, 1280u);
  // Land (green or brown: red and green above blue), sea (blue above red) and
  // space around the planet.
  std::size_t land = 0, sea = 0, dark = 0;
  std::array<std::uint8_t, 4> first = img->pixel_rgba8(0, 0);
  bool one_colour = true;
  for (std::uint32_t y = 0; y < img->height; y += 2) {
    for (std::uint32_t x = 0; x < img->width; x += 2) {
      const auto p = img->pixel_rgba8(x, y);
      one_colour = one_colour && p == first;
      const int r = p[0], g = p[1], b = p[2];
      if (r + g + b < 30) {
        ++dark;
      } else if (g > b + 10 && r > b) {
        ++land;
      } else if (b > r + 10) {
        ++sea;
      }
    }
  }
  const std::size_t total = (img->width / 2) * (img->height / 2);
  EXPECT_FALSE(one_colour);
  EXPECT_GT(land, total / 50) << "land " << land << " sea " << sea << " dark " << dark;
  EXPECT_GT(sea, total / 50) << "land " << land << " sea " << sea << " dark " << dark;
  EXPECT_GT(dark, total / 10);
}

}  // namespace
}  // namespace planet
