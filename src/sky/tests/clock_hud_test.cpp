/*
 * Checks the clock widget on two levels. The first tests call the text, dial and face colour
 * functions directly, giving the dial a time in seconds and a latitude and longitude in radians.
 * The ClockWidget tests then run the plugin in an app, find the widget's elements by their marker
 * components and compare what a step wrote with the expected texts or with dial_look itself. The
 * clock stands still there, so a test sets the time, steps once and looks the elements up again.
 */
#include <gtest/gtest.h>

#include <numbers>

#include "game_state/state.hpp"
#include "sky/clock.hpp"
#include "sky/clock_hud.hpp"
#include "support.hpp"

namespace sky::clock {
namespace {

namespace ui = engine::ui;

constexpr double DAY = 86'400.0;
constexpr double LAT80 = 80.0 * std::numbers::pi / 180.0;
const glm::vec4 PIP_DAY{1.0f, 0.85f, 0.35f, 1.0f};
const glm::vec4 PIP_NIGHT{0.82f, 0.86f, 0.95f, 1.0f};

TEST(ClockTexts, DateAndUniversalTime) {
  struct Case {
    double t;
    const char* date;
    const char* time;
  };
  // A year has 12 months of 30 days, or 31'104'000 s. The last row is 41 full years plus 9 h 5 min
  // 59 s: year 42, with the 59 s cut off rather than rounded up to 09:06.
  const Case cases[] = {
      {0.0, "Day 1 \u00b7 Month 1 \u00b7 Year +1", "00:00 UTC"},
      {31'103'999.0, "Day 30 \u00b7 Month 12 \u00b7 Year +1", "23:59 UTC"},
      {16'812'000.0, "Day 15 \u00b7 Month 7 \u00b7 Year +1", "14:00 UTC"},
      {31'104'000.0 * 41 + 9 * 3'600.0 + 5 * 60.0 + 59.0, "Day 1 \u00b7 Month 1 \u00b7 Year +42", "09:05 UTC"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(date_text(c.t), c.date);
    EXPECT_EQ(time_text(c.t), c.time);
  }
}

TEST(ClockDial, TheHorizonFollowsTheDaysLength) {
  // On the equator day and night are equally long on each of these dates, so the horizon stays in
  // the middle. The two lengths add up to 56, the width of the face: 28 + 28 here, 48 + 8 and 8 +
  // 48 in the polar cases.
  for (double day : {0.0, 81.0, 171.0, 260.0, 351.0}) {
    const DialLook d = dial_look(day * DAY, 0.0, 0.0);
    EXPECT_FLOAT_EQ(d.horizon_top, 28.0f) << day;
    EXPECT_FLOAT_EQ(d.night_height, 28.0f) << day;
  }
  // At 80° north: the midnight sun around the summer solstice, the polar
  // night around the winter one.
  const DialLook summer = dial_look(171 * DAY, LAT80, 0.0);
  EXPECT_FLOAT_EQ(summer.horizon_top, 48.0f);
  EXPECT_FLOAT_EQ(summer.night_height, 8.0f);
  const DialLook winter = dial_look(351 * DAY, LAT80, 0.0);
  EXPECT_FLOAT_EQ(winter.horizon_top, 8.0f);
  EXPECT_FLOAT_EQ(winter.night_height, 48.0f);
  // Starts at 1 because midnight itself is the exception checked after the loop; the 47 steps
  // cover 00:30 to 23:30 at longitude 0.
  for (int half_hour = 1; half_hour < 48; ++half_hour) {
    const double td = half_hour * 1'800.0;
    EXPECT_EQ(dial_look(171 * DAY + td, LAT80, 0.0).pip, PIP_DAY) << td;
    EXPECT_EQ(dial_look(351 * DAY + td, LAT80, 0.0).pip, PIP_NIGHT) << td;
  }
  // Exactly at local midnight |a| = π is not inside a daylight arc of π.
  EXPECT_EQ(dial_look(171 * DAY, LAT80, 0.0).pip, PIP_NIGHT);
}

TEST(ClockDial, TheDotCirclesOnceADayAtTheCamerasLocalHour) {
  struct Case {
    double utc_hour, lon_deg;
    float left, top;
  };
  // With a as the angle past local noon, left is 24 + 20 sin a and top is 24 - 20 cos a. Longitude
  // shifts the local hour by one hour per 15°, so 20:00 at 120° west is 20 - 8 = 12, which is noon
  // again.
  const Case cases[] = {
      {12.0, 0.0, 24.0f, 4.0f},     // local noon: at the top
      {0.0, 0.0, 24.0f, 44.0f},     // local midnight: at the bottom
      {18.0, 0.0, 44.0f, 24.0f},    // evening on the right
      {6.0, 0.0, 4.0f, 24.0f},      // morning on the left
      {6.0, 90.0, 24.0f, 4.0f},     // noon 90° east of the noon meridian at 06:00
      {20.0, -120.0, 24.0f, 4.0f},  // and 120° west at 20:00
  };
  for (const Case& c : cases) {
    const DialLook d = dial_look(81 * DAY + c.utc_hour * 3'600.0, 0.3, c.lon_deg * std::numbers::pi / 180.0);
    EXPECT_NEAR(d.pip_left, c.left, 1e-4f) << c.utc_hour << " " << c.lon_deg;
    EXPECT_NEAR(d.pip_top, c.top, 1e-4f) << c.utc_hour << " " << c.lon_deg;
  }
}

TEST(ClockDial, TheFaceFollowsTheSunsElevation) {
  const glm::vec4 horizon = face_colour(0.0f);
  EXPECT_NEAR(horizon.x, 0.329f, 5e-4f);
  EXPECT_NEAR(horizon.y, 0.223f, 5e-4f);
  EXPECT_NEAR(horizon.z, 0.241f, 5e-4f);
  EXPECT_EQ(horizon.w, 1.0f);
  // High sun: the day blue; deep night: the night blue; no glow in either.
  const glm::vec4 day = face_colour(1.2f), night = face_colour(-0.8f);
  EXPECT_NEAR(day.x, 0.20f, 1e-6f);
  EXPECT_NEAR(day.z, 0.70f, 1e-6f);
  EXPECT_EQ(night, glm::vec4(0.06f, 0.09f, 0.20f, 1.0f));
}

class ClockWidget : public sky_test::SkyApp {
 protected:
  void SetUp() override {
    app.add_plugins(ClockPlugin{});
    // Stopped before the first step, so that the first frame shows the start time itself and later
    // steps change nothing but what a test sets.
    clock().speed = 0.0;
    step();
  }
  template <class Marker>
  std::vector<engine::Entity> marked() {
    std::vector<engine::Entity> out;
    for (engine::Entity e : app.world().query<engine::Entity, engine::With<Marker>>()) out.push_back(e);
    return out;
  }
  template <class Marker>
  const ui::Text& text() {
    // at(0) throws when no entity carries the marker, so a missing element fails the test instead
    // of reading past the end.
    return *app.world().get<ui::Text>(marked<Marker>().at(0));
  }
  template <class Marker>
  const ui::Node& node() {
    return *app.world().get<ui::Node>(marked<Marker>().at(0));
  }
};

TEST_F(ClockWidget, IsBuiltOnceInTheTopRightCornerAndShowsTheClock) {
  const auto roots = marked<game::ClockHudRoot>();
  ASSERT_EQ(roots.size(), 1u);
  const ui::Node& root = *app.world().get<ui::Node>(roots[0]);
  EXPECT_EQ(root.position_type, ui::PositionType::Absolute);
  EXPECT_EQ(root.right, ui::px(12));
  EXPECT_EQ(root.top, ui::px(10));
  EXPECT_EQ(app.world().get<ui::ImageNode>(roots[0])->image, app.world().resource<hud::Skins>()->panel);
  EXPECT_EQ(node<ClockFace>().width, ui::px(56));
  EXPECT_EQ(text<ClockDateText>().value, "Day 15 \u00b7 Month 7 \u00b7 Year +1");
  EXPECT_EQ(text<ClockTimeText>().value, "14:00 UTC");
  // The face's colour replaces its start colour from the first frame on.
  EXPECT_EQ(app.world().get<ui::BackgroundColor>(marked<ClockFace>()[0])->color.a, 1.0f);

  clock().time = 31'103'999.0;
  step();
  EXPECT_EQ(text<ClockTimeText>().value, "23:59 UTC");
  EXPECT_EQ(marked<game::ClockHudRoot>().size(), 1u);
}

TEST_F(ClockWidget, AMissingOrDoubledMarkerSkipsOnlyItsElement) {
  // Two entities now match the date marker and, after the next line, none matches the horizon's.
  // Neither date text may take the new date, while the time, the dot and the night band must still
  // update.
  app.world().spawn(ui::Node{}, ui::Text{"stray"}, ClockDateText{});
  app.world().despawn(marked<ClockHorizon>().at(0));
  // A copy of the number, not a reference to the node, because the step below rewrites that node.
  const float top_before = node<ClockSunPip>().top.value;
  clock().time = 0.0;
  step();
  for (engine::Entity e : marked<ClockDateText>())
    EXPECT_NE(app.world().get<ui::Text>(e)->value, "Day 1 \u00b7 Month 1 \u00b7 Year +1");
  EXPECT_EQ(text<ClockTimeText>().value, "00:00 UTC");
  EXPECT_NE(node<ClockSunPip>().top.value, top_before);
  // The dial depends on where the camera is, so the expected look takes the camera's own latitude
  // and longitude.
  const DialLook d = dial_look(0.0, cam().lat, cam().lon);
  EXPECT_EQ(node<ClockSunPip>().top, ui::px(d.pip_top));
  EXPECT_EQ(node<ClockNightBand>().height, ui::px(d.night_height));
}

}  // namespace
}  // namespace sky::clock
