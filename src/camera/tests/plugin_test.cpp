/*
 * Checks the orbit camera's plugin from outside, in small apps whose frames are stepped by hand
 * with chosen lengths. A test writes wheel lines, keys or resources into the world, runs one or
 * more updates, then reads what they left: the OrbitCam resource, the camera entity's transform
 * and atmosphere value, or the captured log. The fixture covers behaviour once the camera stands.
 * The plain tests at the end build their own app, because they need another plugin order, another
 * KELVO_START or a look at the very first frame.
 */
#include <gtest/gtest.h>

#include "camera/plugin.hpp"
#include "input/plugin.hpp"
#include "kelvo/engine/asset.hpp"
#include "kelvo/testing/env.hpp"
#include "kelvo/testing/log_capture.hpp"

namespace camera {
namespace {

class CameraApp : public ::testing::Test {
 protected:
  void SetUp() override {
    app.insert_resource(net::Settings{});
    app.add_plugins(engine::TransformPlugin{}, input::InputPlugin{}, OrbitCameraPlugin{});
    // The first update runs the start-up systems, so the camera entity already exists when a test
    // body begins.
    step();
  }
  void step() { app.update(std::chrono::milliseconds(16)); }
  glm::vec3 camera_translation() {
    for (const engine::Transform& t : app.world().query<const engine::Transform&>()) return t.translation;
    // NaN fails EXPECT_NEAR and EXPECT_LT alike, so a world without a camera cannot pass by
    // accident.
    return glm::vec3(NAN);
  }
  // Declared before the app, so it is built first and destroyed last: the override of KELVO_START
  // spans the app's whole life.
  kelvo::testing::ScopedEnv start{"KELVO_START", std::nullopt};
  engine::App app;
};

TEST_F(CameraApp, TransformFollowsOrbitCamInTheSameFrame) {
  const glm::dvec3 p = camera_position(*app.world().resource<OrbitCam>());
  const glm::vec3 t = camera_translation();
  // The orbit position is in doubles and the transform in floats, whose steps near 32742 are about
  // 0.002, hence a tolerance instead of equality.
  EXPECT_NEAR(t.x, p.x, 0.01);
  EXPECT_NEAR(glm::length(t), 32742.0f, 0.05f);
  // Zooming with the wheel moves the camera in.
  app.world().resource_mut<engine::input::InputSnapshot>()->wheel.push_back({engine::input::WheelUnit::Line, 0, 3});
  step();
  app.world().resource_mut<engine::input::InputSnapshot>()->wheel.clear();
  // The target jumps within the frame while the distance eases after it, so the target must be
  // well in, but the transform only nearer than before.
  EXPECT_LT(app.world().resource<OrbitCam>()->target_distance, 20000.0);
  EXPECT_LT(glm::length(camera_translation()), 32742.0f);
}

// Where a zoom comes to rest is logged once, whether it eases there over
// frames or a slow frame takes it from its start to rest at once.
TEST_F(CameraApp, AZoomAtRestIsLoggedOnceWhereverItRests) {
  kelvo::testing::LogCapture log("kelvo_game::plugins::camera");
  auto wheel = [&](float lines, std::chrono::milliseconds frame) {
    app.world().resource_mut<engine::input::InputSnapshot>()->wheel.push_back(
        {engine::input::WheelUnit::Line, 0, lines});
    app.update(frame);
    // Emptied by hand so that the steps that follow add no further zoom.
    app.world().resource_mut<engine::input::InputSnapshot>()->wheel.clear();
  };
  wheel(3.0f, std::chrono::milliseconds(16));
  EXPECT_TRUE(log.lines().empty()) << "still easing";
  // 400 frames of 16 ms are 6.4 seconds, long enough for the easing to land exactly on the target,
  // as the equality below demands.
  for (int i = 0; i < 400; ++i) step();
  const OrbitCam& cam = *app.world().resource<OrbitCam>();
  ASSERT_EQ(cam.distance, cam.target_distance);
  EXPECT_EQ(log.lines(), std::vector<std::string>{"info " + rest_line(cam)});
  // A frame of three seconds: from the wheel to rest in one.
  wheel(1.0f, std::chrono::milliseconds(3000));
  EXPECT_EQ(cam.distance, cam.target_distance);
  // An ASSERT, since back() on an empty list below would be undefined.
  ASSERT_EQ(log.lines().size(), 2u);
  EXPECT_EQ(log.lines().back(), "info " + rest_line(cam));
  // rest_line would change along with the code it checks; the literal pins the wording and the
  // seven decimals.
  EXPECT_TRUE(log.lines().back().starts_with("info vista ferma: lat 42.5000000°, lon 11.8000000°, a ")) << log.text();
  step();
  EXPECT_EQ(log.lines().size(), 2u) << "a view at rest is not told again";
}

TEST_F(CameraApp, KeysMoveTheCameraOnlyInTheWorldStates) {
  app.init_state(game::AppState::Login);
  step();
  auto& keys = app.world().resource_mut<engine::input::InputSnapshot>()->keys;
  // Never released, so the same held key that does nothing in Login must pan once the state is
  // InGame.
  keys.press(engine::input::key("KeyW"));
  const double lat = app.world().resource<OrbitCam>()->lat;
  step();
  EXPECT_EQ(app.world().resource<OrbitCam>()->lat, lat);
  app.world().resource_mut<engine::NextState<game::AppState>>()->set(game::AppState::InGame);
  // Two steps, so that the test does not depend on whether the frame that applies the new state
  // already pans in it.
  step();
  step();
  EXPECT_GT(app.world().resource<OrbitCam>()->lat, lat);
}

// While a ghost stands under the pointer (`Ghost` present) Q turns it, not
// the camera; W still pans.
template <class Ghost>
void expect_rotation_keys_turn_the_ghost(engine::App& app, game::AppState state) {
  const auto step = [&] { app.update(std::chrono::milliseconds(16)); };
  app.init_state(state);
  step();
  app.world().insert_resource(Ghost{});
  auto& keys = app.world().resource_mut<engine::input::InputSnapshot>()->keys;
  keys.press(engine::input::key("KeyQ"));
  keys.press(engine::input::key("KeyW"));
  // A copy, because the resource itself changes in the steps below.
  const OrbitCam before = *app.world().resource<OrbitCam>();
  step();
  step();
  const OrbitCam& placing = *app.world().resource<OrbitCam>();
  EXPECT_EQ(placing.heading, before.heading);
  EXPECT_EQ(placing.tilt, before.tilt);
  EXPECT_GT(placing.lat, before.lat) << "panning goes on";
  app.world().remove_resource<Ghost>();
  step();
  // Q is still held, so the turn that starts now shows that the ghost alone was keeping the key
  // from the camera.
  EXPECT_NE(app.world().resource<OrbitCam>()->heading, before.heading);
}

// The pad's open selection circle takes the stick: the pan is its size.
TEST_F(CameraApp, AnActiveSelectionCircleStopsThePan) {
  app.init_state(game::AppState::InGame);
  step();
  app.world().insert_resource(input::pad_nav::PadRadius{.active = true, .radius = 30.0f, .held = true});
  app.world().resource_mut<engine::input::InputSnapshot>()->keys.press(engine::input::key("KeyW"));
  const double lat = app.world().resource<OrbitCam>()->lat;
  step();
  step();
  EXPECT_EQ(app.world().resource<OrbitCam>()->lat, lat);
  *app.world().resource_mut<input::pad_nav::PadRadius>() = {.active = false, .radius = 20.0f, .held = true};
  // The key is still down and `held` still true: with `active` false the pan must come back.
  step();
  EXPECT_GT(app.world().resource<OrbitCam>()->lat, lat) << "a circle under the selecting size leaves the pan";
}

TEST_F(CameraApp, WhileABuildingIsPlacedTheRotationKeysLeaveTheCameraAlone) {
  expect_rotation_keys_turn_the_ghost<game::buildings::PlacementMode>(app, game::AppState::InGame);
}

TEST_F(CameraApp, WhileTheCapitalIsFoundedTheRotationKeysLeaveTheCameraAlone) {
  expect_rotation_keys_turn_the_ghost<game::placement::GhostState>(app, game::AppState::TownHallPlacement);
}

// A plugin that decorates the camera at start-up, added before the camera's
// own plugin: registration order alone would run it first, on no camera.
struct Decorated {};
void decorate_camera(engine::Query<engine::Entity, engine::With<engine::render::Camera3d>> cameras,
                     engine::Commands commands) {
  for (engine::Entity e : cameras) commands.entity(e).insert(Decorated{});
}
struct DecoratingPlugin {
  void build(engine::App& app) {
    // The set is named here before the plugin that fills it has been added; the ordering must hold
    // all the same.
    app.add_systems(engine::Startup, engine::system<decorate_camera>().after(CameraSystems::Spawn));
  }
};

TEST(CameraSpawn, PluginsOrderedAfterTheSpawnFindTheCamera) {
  kelvo::testing::ScopedEnv start{"KELVO_START", std::nullopt};
  engine::App app;
  app.insert_resource(net::Settings{});
  app.add_plugins(DecoratingPlugin{}, engine::TransformPlugin{}, input::InputPlugin{}, OrbitCameraPlugin{});
  app.update(std::chrono::milliseconds(16));
  int decorated = 0;
  for (auto [e, camera] : app.world().query<engine::Entity, const engine::render::Camera3d&>()) {
    decorated += app.world().has<Decorated>(e) ? 1 : 0;
  }
  // Zero would mean that the decorating system ran before there was a camera to find.
  EXPECT_EQ(decorated, 1);
}

// The atmosphere pass reads the camera's value from the first frame on: the
// shafts off (no sun) with the glow's first colour and shape.
TEST(CameraSpawn, TheCameraComesWithItsFirstAtmosphereValue) {
  kelvo::testing::ScopedEnv start{"KELVO_START", std::nullopt};
  engine::App app;
  app.insert_resource(net::Settings{});
  app.add_plugins(engine::TransformPlugin{}, input::InputPlugin{}, OrbitCameraPlugin{});
  app.update(std::chrono::milliseconds(16));
  int cameras = 0;
  // The value is asked for as a pointer so that a camera lacking it still matches and fails the
  // ASSERT, instead of dropping out of the query.
  for (auto [camera, fx] : app.world().query<const engine::render::Camera3d&, const AtmosphereFx*>()) {
    ++cameras;
    ASSERT_NE(fx, nullptr);
    EXPECT_EQ(fx->sun, glm::vec4(0.0f));
    EXPECT_EQ(fx->tint, glm::vec4(1.0f, 0.92f, 0.75f, 0.35f));
    EXPECT_EQ(fx->shape, glm::vec4(0.45f, 1.15f, 0.92f, 0.0f));
  }
  // Without this count a world with no camera would pass, as the loop's checks would never run.
  EXPECT_EQ(cameras, 1);
}

TEST(CameraStart, KelvoStartPlacesTheCamera) {
  kelvo::testing::ScopedEnv start{"KELVO_START", "40,12,3000"};
  engine::App app;
  app.add_plugins(OrbitCameraPlugin{});
  // No frame has run: the resource must be there, with the start place in it, as soon as the
  // plugin is added.
  const OrbitCam& cam = *app.world().resource<OrbitCam>();
  // The first number is a latitude in degrees, kept in radians: 40 becomes about 0.698. The third
  // is the distance, kept as given.
  EXPECT_NEAR(cam.lat, 40.0 * 0.017453292519943295, 1e-15);
  EXPECT_EQ(cam.distance, 3000.0);
  // By the sRGB curve 0.5 becomes ((0.5 + 0.055) / 1.055)^2.4, about 0.214.
  EXPECT_NEAR(srgb_to_linear({0.5f, 0.004f, 1.0f, 0.3f}).x, 0.214f, 1e-3);
}

}  // namespace
}  // namespace camera
