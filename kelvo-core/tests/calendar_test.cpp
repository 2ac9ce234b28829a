/*
 * Pins how a count of seconds becomes a day of the year, a time of day and a local time by
 * longitude, using tables that cross the wrap points from both sides.
 */
#include <numbers>

#include <gtest/gtest.h>

#include "kelvo/core/calendar.hpp"

namespace {

using namespace calendar;

TEST(Calendar, DayOfYearAndTimeOfDayWrapBothWays) {
  struct Case {
    const char* name;
    double t;
    double day;
    double time_of_day;
  };
  const Case cases[] = {
      {"start", 0.0, 0.0, 0.0},
      {"last second of year 1", YEAR_SECS - 1.0, (YEAR_SECS - 1.0) / DAY_SECS, DAY_SECS - 1.0},
      {"year 2 starts over", YEAR_SECS, 0.0, 0.0},
      {"noon of the equinox", 81 * DAY_SECS + 12 * HOUR_SECS, 81.5, 12 * HOUR_SECS},
      {"a second before the start", -1.0, (YEAR_SECS - 1.0) / DAY_SECS, DAY_SECS - 1.0},
      {"a whole year before", -YEAR_SECS, 0.0, 0.0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(day_of_year(c.t), c.day) << c.name;
    EXPECT_EQ(time_of_day(c.t), c.time_of_day) << c.name;
    // The range is half open: a time just short of the wrap must stay below DAYS_PER_YEAR, and a
    // negative one must not give a negative day.
    EXPECT_GE(day_of_year(c.t), 0.0) << c.name;
    EXPECT_LT(day_of_year(c.t), DAYS_PER_YEAR) << c.name;
  }
}

TEST(Calendar, LocalTimeRunsAheadToTheEast) {
  constexpr double PI = std::numbers::pi;
  struct Case {
    double t;
    double longitude;
    double local;
  };
  // A quarter turn is 6 h, so at t = 0 longitude -PI / 2 gives -6 h, which wraps to 18 h.
  const Case cases[] = {
      {0.0, 0.0, 0.0},
      {0.0, PI / 2, 6 * HOUR_SECS},
      {0.0, -PI / 2, 18 * HOUR_SECS},
      {12 * HOUR_SECS, PI, 0.0},  // midnight on the far side at noon of longitude 0
      {3 * DAY_SECS + HOUR_SECS, -PI, 13 * HOUR_SECS},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(local_time_of_day(c.t, c.longitude), c.local) << c.t << " at " << c.longitude;
  }
}

}  // namespace
