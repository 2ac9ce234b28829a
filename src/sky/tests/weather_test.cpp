/*
 * Checks the weather model first as plain functions, then the systems that carry it into the
 * scene. ApplyWeather registers apply_weather alone, so a test sets look and flash by hand and
 * reads light, fog and wind after one update. WeatherApp runs the clock and weather plugins
 * together: its tests queue messages, step a frame, then read the Weather resource or what reached
 * the network channel. Many expected numbers are worked out from the look tables, so a change
 * there has to be carried over here.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <numbers>

#include "camera/plugin.hpp"
#include "kelvo/engine/render/components.hpp"
#include "sky/clock.hpp"
#include "sky/weather.hpp"
#include "sky/weather_plugin.hpp"
#include "support.hpp"

namespace sky::weather {
namespace {

using engine::render::AmbientLight;
using engine::render::DirectionalLight;
using engine::render::DistanceFog;

constexpr double DEG = std::numbers::pi / 180.0;

// Flattens a look so that comparisons can walk it by index. A member added to WeatherLook has to
// be added here too, or the near comparisons pass over it.
std::vector<float> values(const WeatherLook& l) {
  return {l.sun_illuminance, l.sun_color.x,   l.sun_color.y,   l.sun_color.z,  l.ambient_color.x, l.ambient_color.y,
          l.ambient_color.z, l.ambient_brightness, l.zenith.x, l.zenith.y,     l.zenith.z,        l.horizon.x,
          l.horizon.y,       l.horizon.z,     l.fog_start,     l.fog_end,      l.fog_color.x,     l.fog_color.y,
          l.fog_color.z,     l.wind,          l.rain};
}

// Near rather than equal, because a full blend computes a + (b - a) * 1, which can round to a
// neighbour of b.
void expect_look_near(const WeatherLook& got, const WeatherLook& want) {
  const auto g = values(got), w = values(want);
  ASSERT_EQ(g.size(), 21u);
  for (std::size_t i = 0; i < g.size(); ++i) EXPECT_FLOAT_EQ(g[i], w[i]) << "value " << i;
}

TEST(WeatherLook, LerpMovesEveryValueOnlyForAPositiveStep) {
  WeatherLook l = CLEAR_LOOK;
  // lerp tests !(t > 0), which is true for NaN as well; written as t <= 0 the check would let NaN
  // into the values.
  for (float t : {0.0f, -0.5f, NAN}) {
    l.lerp(STORM_LOOK, t);
    EXPECT_EQ(l, CLEAR_LOOK) << t;
  }
  l.lerp(STORM_LOOK, 0.5f);
  const auto half = values(l), a = values(CLEAR_LOOK), b = values(STORM_LOOK);
  for (std::size_t i = 0; i < half.size(); ++i) EXPECT_FLOAT_EQ(half[i], (a[i] + b[i]) / 2) << "value " << i;
  l = CLEAR_LOOK;
  l.lerp(RAIN_LOOK, 1.0f);
  expect_look_near(l, RAIN_LOOK);
  l = CLEAR_LOOK;
  l.lerp(CLOUDY_LOOK, 2.0f);  // not clamped
  EXPECT_FLOAT_EQ(l.fog_end, 15000.0f + 2 * (8000.0f - 15000.0f));
}

TEST(WeatherLook, BlendsTheFourLooksByIntensity) {
  // At 0.18 the cloudy ramp is still exactly 0 and lerp returns without touching the look, hence
  // exact equality.
  for (float x : {-1.0f, 0.0f, 0.18f}) EXPECT_EQ(blend_look(x), CLEAR_LOOK) << x;
  for (float x : {0.92f, 0.98f, 5.0f}) expect_look_near(blend_look(x), STORM_LOOK);
  // Cloudy fully reached, rain halfway, no storm yet.
  WeatherLook mid = CLOUDY_LOOK;
  // The rain ramp at 0.6 is (0.6 - 0.48) / 0.24 = 0.5, and the smoothstep maps 0.5 to itself: 0.25
  // * (3 - 1) = 0.5. Rain is then 0.65 / 2 = 0.325.
  mid.lerp(RAIN_LOOK, 0.5f);
  expect_look_near(blend_look(0.6f), mid);
  EXPECT_FLOAT_EQ(blend_look(0.6f).rain, 0.325f);
}

// Clients compute the weather on their own, so two instances fed the same inputs have to agree to
// the last bit, not just closely.
TEST(WeatherField, TheSameClockAndCameraGiveTheSameBits) {
  const std::array<WeatherZone, 4> zones{WeatherZone{0.0f, 0.6f, 0.8f, 0.75f}};
  for (double t : {0.0, 16'812'000.0, 123'456'789.25}) {
    Weather a, b;
    a.zones = b.zones = zones;
    for (int i = 0; i < 3; ++i) {
      step(a, 0.016f, t, 0.74, 0.21, 120.0);
      step(b, 0.016f, t, 0.74, 0.21, 120.0);
    }
    EXPECT_EQ(std::bit_cast<std::uint32_t>(a.intensity), std::bit_cast<std::uint32_t>(b.intensity));
    EXPECT_EQ(a.look, b.look);
    EXPECT_GE(a.intensity, 0.0f);
    EXPECT_LE(a.intensity, MAX_INTENSITY);
  }
  // The field moves with time and place.
  EXPECT_NE(field(0.0, 0.74, 0.21, {}), field(86'400.0 * 3, 0.74, 0.21, {}));
  EXPECT_NE(field(0.0, 0.74, 0.21, {}), field(0.0, -0.3, 2.0, {}));
}

// A zone adds level * exp(-(angle / 0.05)²), with the angle in radians between its centre and the
// camera's point.
TEST(WeatherField, ZonesRaiseOrLowerTheFieldAroundTheirCentre) {
  const double lat = 0.4, lon = -1.1;
  const auto zone = [&](float level, double offset_rad = 0.0) {
    // A centre `offset_rad` north of the camera's point, along its meridian.
    return WeatherZone{static_cast<float>(std::cos(lat + offset_rad) * std::sin(lon)),
                       static_cast<float>(std::sin(lat + offset_rad)),
                       static_cast<float>(std::cos(lat + offset_rad) * std::cos(lon)), level};
  };
  const std::array<WeatherZone, 1> centre{zone(-0.9f)};
  // Over the centre the bell is 1. The tolerance covers acos near 1, where one rounding step in
  // the dot product already gives an angle of about 0.0003.
  EXPECT_NEAR(zone_terms(lat, lon, centre), -0.9f, 1e-3f);
  const std::array<WeatherZone, 1> near{zone(-0.9f, 0.05)};
  // 0.05 rad away is one bell width: -0.9 / e, about -0.331.
  EXPECT_NEAR(zone_terms(lat, lon, near), -0.9f * std::exp(-1.0f), 2e-3f);
  EXPECT_NEAR(field(5e6, lat, lon, centre) - field(5e6, lat, lon, {}), -0.9f, 1e-3f);

  // The threshold is strict and applies to the absolute value, so a level of exactly 0.001 is
  // skipped.
  const std::array<WeatherZone, 1> weak{zone(0.001f)}, weak_negative{zone(-0.001f)}, enough{zone(0.0011f)};
  EXPECT_EQ(zone_terms(lat, lon, weak), 0.0f);
  EXPECT_EQ(zone_terms(lat, lon, weak_negative), 0.0f);
  EXPECT_NEAR(zone_terms(lat, lon, enough), 0.0011f, 1e-5f);

  // Of five zones the fifth is never read.
  const std::array<WeatherZone, 5> five{zone(0.1f), zone(0.1f), zone(0.1f), zone(0.1f), zone(5.0f)};
  EXPECT_NEAR(zone_terms(lat, lon, five), 0.4f, 1e-3f);
}

// The zones come from the server: an infinite strength or a centre that is
// no direction made the sum NaN, which std::clamp let through, and with it
// the look, the rain and the fog. The intensity holds its range for every
// input, and a zone that cannot be placed adds nothing.
TEST(WeatherStep, TheIntensityHoldsItsRangeForEveryZone) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const double lat = 0.0, lon = 0.0;  // the camera's point is (0, 0, 1)
  const WeatherZone here{0.0f, 0.0f, 1.0f, 0.0f};
  const auto at = [](WeatherZone z, float level) {
    z.level = level;
    return z;
  };
  const WeatherZone opposite{0.0f, 0.0f, -1.0f, 0.0f};
  Weather calm;
  step(calm, 2.0f, 1e6, lat, lon, 0.0);
  const float none = calm.intensity;
  // The zone-free value has to lie strictly inside the range, or a zone that adds nothing could
  // not be told from one that drives the intensity to either end.
  ASSERT_GT(none, 0.0f);
  ASSERT_LT(none, MAX_INTENSITY);
  struct Case {
    const char* what;
    std::vector<WeatherZone> zones;
    double lat;
    float want;
  };
  // The far-side zone is 180° away: (π / 0.05)² is about 3948, so its bell underflows to 0 and the
  // zone is skipped before infinity times 0 can give NaN. The centre at 3e38 is finite, but its
  // dot product with (0, 0, 1) is 0 and its bell underflows too. A NaN level fails the threshold
  // comparison.
  const Case cases[] = {
      {"infinite storm over the camera", {at(here, inf)}, lat, MAX_INTENSITY},
      {"infinite clearing over the camera", {at(here, -inf)}, lat, 0.0f},
      {"infinite storm on the far side", {at(opposite, inf)}, lat, none},
      {"both infinities over the camera", {at(here, inf), at(here, -inf)}, lat, none},
      {"NaN centre", {WeatherZone{nan, 0.0f, 1.0f, 0.5f}}, lat, none},
      {"infinite centre", {WeatherZone{0.0f, inf, 1.0f, 0.5f}}, lat, none},
      {"NaN centre and infinite strength", {WeatherZone{0.0f, 0.0f, nan, inf}}, lat, none},
      {"NaN strength", {at(here, nan)}, lat, none},
      {"a centre far off the sphere", {WeatherZone{3e38f, -3e38f, 0.0f, 0.5f}}, lat, none},
      {"a camera that is nowhere", {}, std::numeric_limits<double>::quiet_NaN(), 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Weather w;
    // Slots the case leaves out stay zero. The copy has no bound of its own, so a case may list at
    // most four zones.
    std::copy(c.zones.begin(), c.zones.end(), w.zones.begin());
    // With the infinite storm overhead the 4 s flash timer runs out on the second frame, so the
    // lightning is exercised too.
    for (int frame = 0; frame < 3; ++frame) step(w, 2.0f, 1e6, c.lat, lon, 0.0);
    // Intensity is recomputed each frame, not smoothed, so three frames give exactly what the
    // single calm one did.
    EXPECT_EQ(w.intensity, c.want);
    for (float v : values(w.look)) EXPECT_TRUE(std::isfinite(v)) << v;
    EXPECT_TRUE(std::isfinite(w.flash));
  }
}

TEST(WeatherStep, TheLookFadesToClearAboveFourHundredUnits) {
  // A storm zone at the camera holds the intensity at its top.
  Weather w;
  w.zones[0] = WeatherZone{0.0f, 0.0f, 1.0f, 3.0f};
  // At 401 the height ratio 251 / 250 clamps to 1 and the target becomes blend_look(0). Altitude
  // fades only the look; the intensity stays at the storm's.
  step(w, 2.0f, 1e6, 0.0, 0.0, 401.0);  // a frame long enough to reach the target
  EXPECT_EQ(w.intensity, MAX_INTENSITY);
  EXPECT_EQ(w.look, CLEAR_LOOK);
  step(w, 2.0f, 1e6, 0.0, 0.0, 150.0);
  expect_look_near(w.look, STORM_LOOK);
  // At 60 frames a second the look eases toward its target.
  Weather v;
  v.zones = w.zones;
  step(v, 1.0f / 60, 1e6, 0.0, 0.0, 0.0);
  // One frame covers 0.8 / 60 of the way from the clear 15000 to the storm's 1900: 15000 - 174.7 =
  // 14825.3.
  EXPECT_FLOAT_EQ(v.look.fog_end, 15000.0f + (1900.0f - 15000.0f) * (0.8f / 60));
}

TEST(WeatherStep, LightningFlashesAfterFourSecondsOfStormAndFadesInAThird) {
  Weather w;
  w.intensity = 0.98f;
  float elapsed = 0.0f;
  const float dt = 1.0f / 64;  // exact in binary, so the timer meets 0 exactly
  while (w.flash == 0.0f && elapsed < 10.0f) {
    step_lightning(w, dt, 1234.0);
    elapsed += dt;
  }
  EXPECT_FLOAT_EQ(elapsed, 4.0f);
  EXPECT_EQ(w.flash, 1.0f);
  // The new delay is a fraction from 0 up to but not including 1, times 6, plus 2.5.
  EXPECT_GE(w.flash_timer, 2.5f);
  EXPECT_LT(w.flash_timer, 8.5f);
  // Each step takes 3/64 off the flash: after 21 steps 1/64 is left, and the 22nd stops at 0.
  for (int i = 0; i < 21; ++i) step_lightning(w, dt, 1234.0);  // 0.328 s
  EXPECT_GT(w.flash, 0.0f);
  step_lightning(w, dt, 1234.0);
  EXPECT_EQ(w.flash, 0.0f);
  // Calm weather neither counts the timer down nor resets it.
  w.intensity = 0.5f;
  const float timer = w.flash_timer;
  // 1000 steps are over 15 s, longer than the longest delay; at 0.5 the storm ramp is 0 and
  // step_lightning returns before the countdown.
  for (int i = 0; i < 1000; ++i) step_lightning(w, dt, 1234.0);
  EXPECT_EQ(w.flash_timer, timer);
  EXPECT_EQ(w.flash, 0.0f);
}

// apply_weather alone, on a weather whose look and flash the test sets.
class ApplyWeather : public ::testing::Test {
 protected:
  // Supplies by hand what apply_weather asks for, in place of the plugin. Without tick_weather
  // nothing recomputes the look or flash a test sets, and without ensure_fog the camera has to be
  // spawned with its fog.
  void SetUp() override {
    app.insert_resource(Weather{});
    app.insert_resource(camera::OrbitCam{});
    app.insert_resource(AmbientLight{});
    app.insert_resource(game::Wind{});
    app.add_systems(engine::Update, engine::system<apply_weather>());
    camera = app.world().spawn(engine::render::Camera3d{}, start_fog());
    sun = app.world().spawn(DirectionalLight{});
  }
  // Angles are in radians. The app lives for a whole test, so the wind direction of one run is
  // still there in the next.
  void run(const WeatherLook& look, float flash, double lat = 0.0, double lon = 0.0, double altitude = 0.0) {
    auto& w = *app.world().resource_mut<Weather>();
    w.look = look;
    w.flash = flash;
    auto& cam = *app.world().resource_mut<camera::OrbitCam>();
    cam.lat = lat;
    cam.lon = lon;
    cam.distance = altitude;
    app.update(std::chrono::milliseconds(16));
  }
  const DirectionalLight& light() { return *app.world().get<DirectionalLight>(sun); }
  const DistanceFog& fog() { return *app.world().get<DistanceFog>(camera); }
  const AmbientLight& ambient() { return *app.world().resource<AmbientLight>(); }
  const game::Wind& wind() { return *app.world().resource<game::Wind>(); }

  engine::App app;
  engine::Entity camera, sun;
};

void expect_vec3(const glm::vec3& got, const glm::vec3& want, float eps = 1e-6f) {
  EXPECT_NEAR(got.x, want.x, eps);
  EXPECT_NEAR(got.y, want.y, eps);
  EXPECT_NEAR(got.z, want.z, eps);
}

TEST_F(ApplyWeather, TheClearLookWithoutLightning) {
  run(CLEAR_LOOK, 0.0f);
  expect_vec3(light().color, {1.0f, 0.96f, 0.88f});
  EXPECT_EQ(light().illuminance, 12000.0f);
  expect_vec3(ambient().color, {0.57f, 0.68f, 0.8925f});
  EXPECT_EQ(ambient().brightness, 900.0f);
  expect_vec3(glm::vec3(fog().color), {0.6f, 0.72f, 0.88f});  // now linear, as the look holds it
  EXPECT_EQ(fog().color.w, 1.0f);
  EXPECT_EQ(fog().falloff, DistanceFog::Falloff::Linear);
  EXPECT_FLOAT_EQ(fog().start, 2600.0f);
  EXPECT_FLOAT_EQ(fog().end, 17250.0f);
  // On the equator at longitude 0: westward (toward -x), 1.5 × 0.12.
  expect_vec3(wind().direction, {-1.0f, 0.0f, 0.0f});
  EXPECT_FLOAT_EQ(wind().strength, 0.18f);
  // From 600 units up the haze lies twice as far.
  run(CLEAR_LOOK, 0.0f, 0.0, 0.0, 600.0);
  EXPECT_FLOAT_EQ(fog().start, 5200.0f);
  EXPECT_FLOAT_EQ(fog().end, 34500.0f);
}

TEST_F(ApplyWeather, ALightningFlashWhitensEverything) {
  run(RAIN_LOOK, 1.0f);
  expect_vec3(light().color, 0.2f * RAIN_LOOK.sun_color + glm::vec3(0.8f));
  EXPECT_EQ(light().illuminance, RAIN_LOOK.sun_illuminance + 8000.0f);
  expect_vec3(ambient().color, 0.3f * (0.75f * RAIN_LOOK.ambient_color + glm::vec3(0.105f, 0.125f, 0.18f)) +
                                   glm::vec3(0.7f));
  EXPECT_EQ(ambient().brightness, 1100.0f + 400.0f);
  expect_vec3(glm::vec3(fog().color), 0.5f * RAIN_LOOK.fog_color + glm::vec3(0.5f));
}

TEST_F(ApplyWeather, TheAmbientLightHasAFloor) {
  WeatherLook dark = STORM_LOOK;
  dark.ambient_brightness = 10.0f;
  run(dark, 0.0f);
  EXPECT_EQ(ambient().brightness, 120.0f);
  run(dark, 0.5f);
  // The floor applies before the flash is added: 120 + 400 * 0.5 = 320. The other way round it
  // would be max(10 + 200, 120) = 210.
  EXPECT_EQ(ambient().brightness, 320.0f);
}

TEST_F(ApplyWeather, TheWindTurnsAtThirtyDegreesAndKeepsItsDirectionThere) {
  run(CLOUDY_LOOK, 0.0f, 60.0 * DEG, 0.0);
  // Poleward of 30°: eastward, as strong as on the equator.
  expect_vec3(wind().direction, {1.0f, 0.0f, 0.0f}, 1e-5f);
  EXPECT_NEAR(wind().strength, 1.5f * 0.26f, 1e-5f);
  run(CLOUDY_LOOK, 0.0f, 30.0 * DEG, 0.0);
  // cos(3 * 30°) is about 0, too short for blow to set a direction, so the eastward one from the
  // 60° run remains. The strength falls to its least, 0.5 * 0.26 = 0.13.
  expect_vec3(wind().direction, {1.0f, 0.0f, 0.0f}, 1e-5f);
  EXPECT_NEAR(wind().strength, 0.5f * 0.26f, 1e-4f);
  // Straight above a pole the flow has no direction either.
  run(CLOUDY_LOOK, 0.0f, 90.0 * DEG, 0.0);
  expect_vec3(wind().direction, {1.0f, 0.0f, 0.0f}, 1e-5f);
  EXPECT_NEAR(wind().strength, 0.5f * 0.26f, 1e-4f);
  // The direction stays tangent to the sphere at the camera.
  run(CLOUDY_LOOK, 0.0f, -10.0 * DEG, 2.0);
  const glm::vec3 up(camera::direction_of(-10.0 * DEG, 2.0));
  EXPECT_NEAR(glm::dot(wind().direction, up), 0.0f, 1e-6f);
}

class WeatherApp : public sky_test::SkyApp {
 protected:
  // WeatherPlugin does not create the game clock it reads, and it orders its chain after the
  // clock's systems, so both plugins go in.
  void SetUp() override { app.add_plugins(clock::ClockPlugin{}, WeatherPlugin{}); }
  Weather& weather() { return *app.world().resource_mut<Weather>(); }
  void sync(std::vector<WeatherZone> zones) {
    app.world().resource_mut<engine::Messages<game::WeatherSync>>()->write(game::WeatherSync{std::move(zones)});
  }
};

TEST_F(WeatherApp, TheLastZoneListOfAFrameWinsAndEmptyClears) {
  sync({{1, 0, 0, 0.5f}, {0, 1, 0, 0.6f}, {0, 0, 1, 0.7f}});
  sync({{0, 0, 1, -0.9f}});
  step();
  const std::array<WeatherZone, 4> want{WeatherZone{0, 0, 1, -0.9f}};
  EXPECT_EQ(weather().zones, want);
  sync({{1, 0, 0, 0.1f}, {1, 0, 0, 0.2f}, {1, 0, 0, 0.3f}, {1, 0, 0, 0.4f}, {1, 0, 0, 0.5f}});
  step();
  EXPECT_EQ(weather().zones[3].level, 0.4f);
  // An empty list is still a message, unlike a frame without one, which leaves the zones alone.
  sync({});
  step();
  EXPECT_EQ(weather().zones, (std::array<WeatherZone, 4>{}));
}

TEST_F(WeatherApp, WeatherCommandsGoToTheServerAtTheCamera) {
  // At latitude and longitude 0 the sines and cosines are exact, so the position is (0, 0, 1) to
  // the bit and whole bodies can be compared.
  cam().lat = 0.0;
  cam().lon = 0.0;
  type({game::ConsoleCommand::Weather{1.1f}});
  type({game::ConsoleCommand::Date{3, std::nullopt}});  // the clock's, sent by the clock
  type({game::ConsoleCommand::WeatherReset{}});
  step();
  auto msgs = sent();
  ASSERT_EQ(msgs.size(), 3u);
  // After two leading bytes come the position as three doubles, then a 1 and the level as a float,
  // or a lone 0 for a reset: 31 and 27 bytes.
  std::vector<std::uint8_t> storm = {7, 9};
  for (double c : {0.0, 0.0, 1.0}) sky_test::append_raw(storm, c);
  std::vector<std::uint8_t> reset = storm;
  storm.push_back(1);
  sky_test::append_raw(storm, 1.1f);
  reset.push_back(0);
  // The clock's chain runs first: its request leads.
  EXPECT_EQ(msgs[0].tag(), 7u);
  EXPECT_EQ(sky_test::body(msgs[1]), storm);
  EXPECT_EQ(sky_test::body(msgs[2]), reset);
  // Elsewhere the position is the camera's point, of unit length.
  cam().lat = 0.7;
  cam().lon = -2.5;
  type({game::ConsoleCommand::Weather{0.45f}});
  step();
  msgs = sent();
  ASSERT_EQ(msgs.size(), 1u);
  const auto& w = std::get<protocol::AdminCommand::Weather>(std::get<protocol::ClientMsg::Admin>(msgs[0].msg).command.v);
  EXPECT_NEAR(glm::length(w.at), 1.0, 1e-15);
  EXPECT_NEAR(glm::distance(w.at, camera::direction_of(0.7, -2.5)), 0.0, 1e-15);
  EXPECT_EQ(w.level, 0.45f);
}

TEST_F(WeatherApp, TheWeatherReadsTheClockOfTheSameFrame) {
  clock().speed = 86'400.0 * 40;  // forty days a second: the field moves from frame to frame
  for (int i = 0; i < 3; ++i) {
    step(0.25);
    const Weather& w = weather();
    const auto& c = cam();
    // Exact, because both sides evaluate field on the same inputs. Were the weather stepped before
    // the clock, it would have used a time about ten game days older.
    EXPECT_EQ(w.intensity, std::clamp(field(clock().time, c.lat, c.lon, w.zones), 0.0f, MAX_INTENSITY));
  }
}

TEST(WeatherStartUp, TheGameCameraHoldsItsFogAndALaterCameraGetsNone) {
  engine::App app;
  app.insert_resource(camera::OrbitCam{});
  app.insert_resource(game::GameClock{});
  app.add_plugins(engine::TransformPlugin{}, WeatherPlugin{});
  // Registered after ensure_fog, so it is the ordering on the Spawn set that puts the camera there
  // first.
  app.add_systems(engine::Startup, engine::system<camera::spawn_camera>().in_set(camera::CameraSystems::Spawn));
  app.update(std::chrono::milliseconds(16));
  std::vector<engine::Entity> cams;
  for (engine::Entity e : app.world().query<engine::Entity, engine::With<engine::render::Camera3d>>()) cams.push_back(e);
  ASSERT_EQ(cams.size(), 1u);
  ASSERT_TRUE(app.world().get<DistanceFog>(cams[0]));
  // ensure_fog runs at startup only, so the next update does not reach this camera.
  const engine::Entity later = app.world().spawn(engine::render::Camera3d{});
  app.update(std::chrono::milliseconds(16));
  EXPECT_FALSE(app.world().get<DistanceFog>(later));
}

TEST(WeatherStartUp, TheStartFogIsTheClearLooksInSrgb) {
  const DistanceFog f = start_fog();
  const glm::vec4 want = camera::srgb_to_linear({0.6f, 0.72f, 0.88f, 1.0f});
  EXPECT_EQ(f.color, want);
  EXPECT_EQ(f.falloff, DistanceFog::Falloff::Linear);
  EXPECT_EQ(f.start, 2600.0f);
  // The far end lacks the factor of 1.15 that apply_weather puts on it.
  EXPECT_EQ(f.end, 15000.0f);
}

}  // namespace
}  // namespace sky::weather
