// The sample world's planet as the start camera sees it, the spawn and a
// river from close by, drawn by Mesa's software rasteriser (SDL's offscreen
// driver) and kept as pictures in the build folder for review.

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <ostream>
#include <string>
#include <thread>
#include <utility>

#include "camera/orbit.hpp"
#include "camera/plugin.hpp"
#include "kelvo/engine/asset.hpp"
#include "kelvo/engine/render/components.hpp"
#include "kelvo/engine/render/image.hpp"
#include "kelvo/engine/render/plugin.hpp"
#include "kelvo/engine/window/window.hpp"
#include "kelvo/testing/env.hpp"
#include "kelvo/testing/gl_render.hpp"
#include "kelvo/testing/picture_census.hpp"
#include "kelvo/testing/sample_world.hpp"
#include "materials/plugins.hpp"
#include "planet/plugin.hpp"
#include "rivers/river_index.hpp"

namespace planet {
namespace {

using namespace std::chrono_literals;

using kelvo::testing::census;
using Census = kelvo::testing::PictureCensus;

// One sample world for every view.
class PlanetRender : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The game's sample world: every tile of levels 0 to 5, level 6 around
    // the spawn, so the close views refine down to the finest chunks.
    world_ = new kelvo::testing::SampleWorld(worldgen::WorldOptions{});
  }
  static void TearDownTestSuite() {
    delete world_;
    world_ = nullptr;
  }

  // The planet as `cam` sees it once every chunk it asked for is built, kept
  // as a test picture named `name` and read back.
  static engine::render::Image shoot(const camera::OrbitCam& cam, const std::string& name,
                                     std::size_t* drawn = nullptr) {
    EXPECT_TRUE(world_->made()) << world_->made().error().chain();
    kelvo::testing::CwdGuard cwd;
    std::filesystem::current_path(world_->root());
    kelvo::Result<engine::render::Image> img = kelvo::fail("not taken");
    {
      engine::App app;
      kelvo::testing::add_offscreen_render_plugins(
          app, {.size = {1280, 720}, .task_pools = engine::TaskPoolPlugin{4, 1}});
      app.insert_resource(net::Settings{});
      app.insert_resource(cam);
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
      EXPECT_EQ(settled, 3) << name << ": the view never finished building";
      if (drawn) *drawn = app.world().resource<DebugStats>()->drawn;
      img = kelvo::testing::screenshot(app, kelvo::testing::picture_path(name));
    }
    EXPECT_TRUE(img) << img.error().chain();
    return img ? std::move(*img) : engine::render::Image{};
  }

  // The camera looking at the spawn from `distance`.
  static camera::OrbitCam over_spawn(double distance) {
    camera::OrbitCam cam;
    const auto focus = camera::focus_of(world_->spawn());
    if (focus) {
      cam.lat = focus->lat;
      cam.lon = focus->lon;
    }
    cam.distance = cam.target_distance = distance;
    return cam;
  }

  // The camera looking at the middle of the sample world's longest river.
  static camera::OrbitCam over_river(double distance) {
    camera::OrbitCam cam = over_spawn(distance);
    auto index = rivers::load_river_index(world_->atlas() / "rivers.riv");
    EXPECT_TRUE(index) << index.error().chain();
    if (!index || index->rivers.empty()) return cam;
    const rivers::ClientRiver* longest = &index->rivers.front();
    for (const rivers::ClientRiver& r : index->rivers) {
      if (r.points.size() > longest->points.size()) longest = &r;
    }
    if (const auto focus = camera::focus_of(longest->points[longest->points.size() / 2])) {
      cam.lat = focus->lat;
      cam.lon = focus->lon;
    }
    return cam;
  }

  static kelvo::testing::SampleWorld* world_;
};

kelvo::testing::SampleWorld* PlanetRender::world_ = nullptr;

TEST_F(PlanetRender, StartViewOfTheSampleWorld) {
  std::size_t drawn = 0;
  const engine::render::Image img = shoot(camera::OrbitCam{}, "planet-start-view", &drawn);
  ASSERT_EQ(img.width, 1280u);
  EXPECT_GE(drawn, 6u);
  const Census c = census(img);
  EXPECT_FALSE(c.one_colour);
  EXPECT_GT(c.land, c.total / 50) << c;
  EXPECT_GT(c.sea, c.total / 50) << c;
  EXPECT_GT(c.dark, c.total / 10) << c;  // space around the planet
}

// Closer in the camera tilts towards the horizon: the ground fills most of
// the picture, the fine chunks around the spawn carry the land.
TEST_F(PlanetRender, TheSpawnFromCloseBy) {
  for (const auto& [distance, name] : {std::pair{300.0, "planet-spawn-300"}, std::pair{20.0, "planet-spawn-20"}}) {
    const engine::render::Image img = shoot(over_spawn(distance), name);
    ASSERT_EQ(img.width, 1280u) << name;
    const Census c = census(img);
    EXPECT_FALSE(c.one_colour) << name;
    EXPECT_GT(c.land + c.sea, c.total / 2) << name << ": " << c;
    EXPECT_GT(c.land, c.total / 10) << name << ": " << c;
  }
}

// A river from close by: its ribbon lies blue across the land (the water
// pixels count as sea).
TEST_F(PlanetRender, ARiverFromCloseBy) {
  const engine::render::Image img = shoot(over_river(40.0), "planet-river-40");
  ASSERT_EQ(img.width, 1280u);
  const Census c = census(img);
  EXPECT_GT(c.land, c.total / 4) << c;
  EXPECT_GT(c.sea, c.total / 100) << c;
}

}  // namespace
}  // namespace planet
