// The atmosphere pass's decisions on the processor: where the sun stands on
// the screen, when the shafts are off (the setting, the planet in the way,
// the sun behind or beside the camera) and how strong and what colour they
// are, and the system that writes the one camera's value.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

#include <glm/gtc/matrix_transform.hpp>

#include "camera/plugin.hpp"
#include "kelvo/core/sun.hpp"
#include "kelvo/engine/app.hpp"
#include "kelvo/engine/render/camera_math.hpp"
#include "kelvo/engine/transform.hpp"
#include "sky/clock.hpp"
#include "sky/post_fx.hpp"

namespace sky::post_fx {
namespace {

constexpr float R = 12742.0f;
constexpr double T = 100.0 * 86'400.0 + 30'000.0;  // any time: the tests place the camera about its sun
constexpr float FOV = 0.785398f, ASPECT = 16.0f / 9.0f;

glm::vec3 sun_at(double t) { return sun::sun_direction(t); }

// A unit vector square to `v`.
glm::vec3 square_to(const glm::vec3& v) {
  const glm::vec3 a = std::abs(v.y) < 0.9f ? glm::vec3(0, 1, 0) : glm::vec3(1, 0, 0);
  return glm::normalize(glm::cross(v, a));
}

// The orbited point at elevation `e` under the sun.
void ground_at_elevation(AtmosphereInputs& in, float e) {
  const glm::vec3 s = sun_at(in.seconds);
  const glm::vec3 g = glm::normalize(s * std::sin(e) + square_to(s) * std::cos(e));
  in.lat = std::asin(static_cast<double>(g.y));
  in.lon = std::atan2(static_cast<double>(g.x), static_cast<double>(g.z));
}

// A camera at `eye` looking along `forward`.
void look(AtmosphereInputs& in, const glm::vec3& eye, const glm::vec3& forward) {
  in.world_from_view = glm::inverse(glm::lookAt(eye, eye + forward, square_to(forward)));
  engine::render::PerspectiveProjection p;
  p.fov_y = FOV;
  p.near = 1.0f;
  p.aspect = ASPECT;
  in.clip_from_view = engine::render::perspective_reversed_z(p);
}

// The sun at the screen's centre, high above the orbited point, in clear weather.
AtmosphereInputs facing_the_sun(std::uint8_t god_rays = 4) {
  AtmosphereInputs in;
  in.seconds = T;
  in.god_rays = god_rays;
  in.sun_color = {1.0f, 0.96f, 0.88f};
  ground_at_elevation(in, 0.5f);
  look(in, glm::normalize(glm::vec3(camera::direction_of(in.lat, in.lon))) * (R + 100.0f), sun_at(T));
  return in;
}

TEST(AtmosphereFx, TheSunAtTheCentreHighUpShinesInFull) {
  const AtmosphereFx fx = atmosphere_fx(facing_the_sun(), AtmosphereFx{});
  EXPECT_NEAR(fx.sun.x, 0.5f, 1e-4f);
  EXPECT_NEAR(fx.sun.y, 0.5f, 1e-4f);
  EXPECT_NEAR(fx.sun.z, 1.0f, 1e-4f);
  EXPECT_EQ(fx.sun.w, 0.0f);
  const float glow = 0.0057f;  // exp(−(0.5 / 0.22)²)
  EXPECT_NEAR(fx.tint.w, 0.5f * (1 + 0.85f * glow), 1e-4f);
  EXPECT_NEAR(fx.shape.x, 0.52f * (1 + 1.1f * glow), 1e-4f);
  EXPECT_EQ(fx.shape.y, 2.2f);
  EXPECT_EQ(fx.shape.z, 0.95f);
  EXPECT_NEAR(fx.tint.x, (1 - 0.75f * glow) * 1.0f + 0.75f * glow, 1e-4f);
  EXPECT_NEAR(fx.tint.z, (1 - 0.75f * glow) * 0.88f + 0.1875f * glow, 1e-4f);
}

TEST(AtmosphereFx, TheGodRayLevelSetsTheStrengthOrSwitchesTheShaftsOff) {
  const AtmosphereFx last{{0.3f, 0.3f, 0.7f, 0.0f}, {0.1f, 0.2f, 0.3f, 0.4f}, {1, 2, 3, 4}};
  for (std::uint8_t level : {0, 1}) {
    const AtmosphereFx fx = atmosphere_fx(facing_the_sun(level), last);
    EXPECT_EQ(fx.sun, glm::vec4(0.0f)) << int(level);
    EXPECT_EQ(fx.tint, last.tint) << "kept while off";
    EXPECT_EQ(fx.shape, last.shape);
  }
  const std::pair<std::uint8_t, float> strengths[] = {{2, 0.5f}, {3, 0.75f}, {4, 1.0f}, {9, 1.0f}};
  for (auto [level, k] : strengths) EXPECT_EQ(atmosphere_fx(facing_the_sun(level), last).shape.w, k) << int(level);
}

TEST(AtmosphereFx, NothingWhenThePlanetOrTheCameraHidesTheSun) {
  const glm::vec3 s = sun_at(T);
  // On the night side, looking through the planet at the sun.
  AtmosphereInputs night = facing_the_sun();
  look(night, -s * (R + 100.0f), s);
  EXPECT_EQ(atmosphere_fx(night, AtmosphereFx{}).sun, glm::vec4(0.0f));
  // The sun behind the camera, and beside it past 85°.
  AtmosphereInputs away = facing_the_sun();
  look(away, s * 30'000.0f, -s);
  EXPECT_EQ(atmosphere_fx(away, AtmosphereFx{}).sun, glm::vec4(0.0f));
  AtmosphereInputs beside = facing_the_sun();
  look(beside, s * 30'000.0f, glm::normalize(square_to(s) + 0.07f * s));
  EXPECT_EQ(atmosphere_fx(beside, AtmosphereFx{}).sun, glm::vec4(0.0f));
  // In front but off the screen's edge.
  AtmosphereInputs off = facing_the_sun();
  look(off, s * 30'000.0f, glm::normalize(square_to(s) + 1.2f * s));
  EXPECT_EQ(atmosphere_fx(off, AtmosphereFx{}).sun, glm::vec4(0.0f));
}

TEST(AtmosphereFx, TheShaftsFadeAtTheScreensEdge) {
  // The sun 0.02 of the width from the left edge, on the middle row.
  AtmosphereInputs in = facing_the_sun();
  const glm::vec3 s = sun_at(T);
  const float a = std::atan(0.96f * ASPECT * std::tan(FOV / 2));
  const glm::vec3 right0 = square_to(s);
  const glm::vec3 forward = std::cos(a) * s + std::sin(a) * right0;
  const glm::vec3 up = glm::normalize(glm::cross(right0, s));
  const glm::vec3 eye = s * 30'000.0f;
  in.world_from_view = glm::inverse(glm::lookAt(eye, eye + forward, up));
  const AtmosphereFx fx = atmosphere_fx(in, AtmosphereFx{});
  ASSERT_NEAR(fx.sun.x, 0.02f, 1e-3f);
  ASSERT_NEAR(fx.sun.y, 0.5f, 1e-4f);
  // A quarter of the full fade band in (0.02 / 0.08), the view's angle to the sun.
  EXPECT_NEAR(fx.sun.z, fx.sun.x / 0.08f * std::pow(std::cos(a), 0.55f), 1e-4f);
  EXPECT_NEAR(fx.sun.z, 0.25f * std::pow(std::cos(a), 0.55f), 0.005f);
}

TEST(AtmosphereFx, ASunBelowTheHorizonLeavesTheDaylightFloors) {
  AtmosphereInputs in = facing_the_sun(3);
  ground_at_elevation(in, -0.2f);
  in.sun_color = {0.7f, 0.73f, 0.78f};
  const AtmosphereFx fx = atmosphere_fx(in, AtmosphereFx{});
  EXPECT_NEAR(fx.sun.z, 0.08f, 1e-5f);
  EXPECT_NEAR(fx.tint.x, 0.12f * 0.7f, 1e-6f);
  EXPECT_NEAR(fx.tint.y, 0.12f * 0.73f, 1e-6f);
  EXPECT_NEAR(fx.tint.z, 0.12f * 0.78f, 1e-6f);
  EXPECT_EQ(fx.tint.w, 0.5f);
  EXPECT_EQ(fx.shape, glm::vec4(0.52f, 2.2f, 0.95f, 0.75f));
  // A storm damps it to its floor of 5%.
  in.intensity = 0.98f;
  EXPECT_NEAR(atmosphere_fx(in, AtmosphereFx{}).sun.z, 0.08f * 0.0984f, 1e-5f);
}

// The system over an app: the one camera's value, and none with a second.
TEST(AtmosphereFx, TheSystemWritesTheOneCamerasValueOnly) {
  engine::App app;
  net::Settings settings;
  settings.graphics.god_rays = 4;
  app.insert_resource(settings);
  const AtmosphereInputs in = facing_the_sun();
  camera::OrbitCam cam;
  cam.lat = in.lat;
  cam.lon = in.lon;
  app.insert_resource(cam);
  game::GameClock clock;
  clock.time = T;
  clock.speed = 0.0;
  app.insert_resource(clock);
  app.add_plugins(engine::TransformPlugin{}, clock::ClockPlugin{}, PostFxPlugin{});
  engine::Transform t;
  t.translation = glm::vec3(in.world_from_view[3]);
  t.rotation = glm::quat_cast(glm::mat3(in.world_from_view));
  engine::render::PerspectiveProjection p;
  p.fov_y = FOV;
  p.near = 1.0f;
  const engine::Entity main =
      app.world().spawn(t, engine::GlobalTransform{}, engine::render::Camera3d{}, p, AtmosphereFx{});
  // The first frame's world transform is propagated after the update.
  app.update(std::chrono::milliseconds(16));
  app.update(std::chrono::milliseconds(16));
  const AtmosphereFx first = *app.world().get<AtmosphereFx>(main);
  EXPECT_GT(first.sun.z, 0.99f);  // centred whatever the aspect
  EXPECT_NEAR(first.sun.x, 0.5f, 1e-3f);
  // A second camera: nothing is written, the value stays.
  app.world().spawn(engine::Transform{}, engine::GlobalTransform{}, engine::render::Camera3d{});
  app.world().resource_mut<net::Settings>()->graphics.god_rays = 0;
  app.update(std::chrono::milliseconds(16));
  EXPECT_EQ(*app.world().get<AtmosphereFx>(main), first);
}

}  // namespace
}  // namespace sky::post_fx
