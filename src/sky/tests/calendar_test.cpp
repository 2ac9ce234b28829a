#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "kelvo/core/sun.hpp"
#include "sky/calendar.hpp"

namespace sky::clock {
namespace {

constexpr double DEFAULT_TIME = 16'812'000.0;
constexpr double DAY = 86'400.0;

TEST(Calendar, BreaksTimesDown) {
  struct Case {
    double t;
    CalendarDate date;
  };
  const Case cases[] = {
      {0.0, {1, 1, 1, 0, 0, 0, 0}},
      {DEFAULT_TIME, {1, 7, 15, 194, 14, 0, 0}},
      {31'103'999.0, {1, 12, 30, 359, 23, 59, 59}},
      {31'104'000.0, {2, 1, 1, 0, 0, 0, 0}},
      {81 * DAY + 3'723.5, {1, 3, 22, 81, 1, 2, 3}},
      // Before the calendar's start: the last second of year 0.
      {-1.0, {0, 12, 30, 359, 23, 59, 59}},
      {NAN, {1, 1, 1, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(calendar(c.t), c.date) << c.t;
  EXPECT_EQ(year_index(1e300), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(calendar(1e300).year, std::numeric_limits<std::int32_t>::max());
}

TEST(Calendar, TheSunOfTheDefaultTimeAndOfTheEquinox) {
  EXPECT_NEAR(declination(DEFAULT_TIME), 0.3749, 1e-4);
  const glm::vec3 s = sun::sun_direction(DEFAULT_TIME);
  EXPECT_NEAR(s.x, -0.4653, 1e-4);
  EXPECT_NEAR(s.y, 0.3662, 1e-4);
  EXPECT_NEAR(s.z, 0.8059, 1e-4);
  EXPECT_NEAR(s.y, std::sin(declination(DEFAULT_TIME)), 1e-6);

  // Day 81 at 00:00: no declination, the sun over longitude 180°.
  EXPECT_NEAR(declination(81 * DAY), 0.0, 1e-12);
  const glm::vec3 e = sun::sun_direction(81 * DAY);
  EXPECT_NEAR(e.x, 0.0f, 1e-6f);
  EXPECT_NEAR(e.y, 0.0f, 1e-6f);
  EXPECT_NEAR(e.z, -1.0f, 1e-6f);
  // The fraction of the day enters the declination.
  EXPECT_NEAR(declination(81.5 * DAY), 0.0036, 1e-4);
  EXPECT_NEAR(declination(171 * DAY), MAX_DECLINATION, 1e-12);
  EXPECT_NEAR(declination(351 * DAY), -MAX_DECLINATION, 1e-12);
}

TEST(Calendar, SunriseHourAngle) {
  const double lat80 = 80.0 * std::numbers::pi / 180.0;
  EXPECT_EQ(sunrise_hour_angle(lat80, declination(171 * DAY)), std::numbers::pi);  // polar day
  EXPECT_EQ(sunrise_hour_angle(lat80, declination(351 * DAY)), 0.0);               // polar night
  // The equator's day is half the day all year; so is any place's at the equinox.
  EXPECT_DOUBLE_EQ(sunrise_hour_angle(0.0, declination(171 * DAY)), std::numbers::pi / 2);
  EXPECT_NEAR(sunrise_hour_angle(lat80, declination(81 * DAY)), std::numbers::pi / 2, 1e-9);
}

TEST(Calendar, LocalHour) {
  EXPECT_DOUBLE_EQ(local_hour(DEFAULT_TIME, 0.0), 14.0);
  EXPECT_DOUBLE_EQ(local_hour(DEFAULT_TIME, 90.0), 20.0);
  EXPECT_DOUBLE_EQ(local_hour(DEFAULT_TIME, 180.0), 2.0);
  // West of the noon meridian the remainder keeps the sum's sign.
  EXPECT_DOUBLE_EQ(local_hour(3'600.0, -45.0), -2.0);
}

TEST(Calendar, DateRequests) {
  const double td = 14 * 3'600.0;
  struct Case {
    std::uint32_t month;
    std::optional<std::uint32_t> day;
    double time;
    std::uint32_t m, d;
  };
  const Case cases[] = {
      {3, 22, 7'048'800.0, 3, 22},
      {12, std::nullopt, 344 * DAY + td, 12, 15},  // the current day stays
      {2, 31, 59 * DAY + td, 2, 30},
      {0, 0, td, 1, 1},
      {13, 99, 359 * DAY + td, 12, 30},
      {7, 15, DEFAULT_TIME, 7, 15},
  };
  for (const Case& c : cases) {
    const DateRequest r = date_request(DEFAULT_TIME, c.month, c.day);
    EXPECT_EQ(r.time, c.time) << c.month;
    EXPECT_EQ(r.month, c.m);
    EXPECT_EQ(r.day, c.d);
  }
  // The year and the time of day stay; only the day moves, back or forth.
  const double later = 5 * 31'104'000.0 + 300 * DAY + 1'234.5;
  EXPECT_EQ(date_request(later, 1, 1).time, 5 * 31'104'000.0 + 1'234.5);
}

}  // namespace
}  // namespace sky::clock
