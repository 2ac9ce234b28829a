#pragma once
// The game calendar read from a game time: 360 days of 86,400 seconds in 12
// months of 30 days, no leap days, no weekdays, one universal time (12:00 is
// noon at longitude 0). Every reader recomputes what it needs from the
// clock's seconds; nothing here keeps state.
//
// The lengths, the month split and the equinox are kelvo-core's calendar,
// shared with the server.

#include <cstdint>
#include <optional>

#include "kelvo/core/calendar.hpp"

namespace sky::clock {

using calendar::DAYS_PER_MONTH;
using calendar::DAYS_PER_YEAR;
using calendar::MAX_DECLINATION;
using calendar::MONTHS_PER_YEAR;
using calendar::SPRING_EQUINOX_DAY;

// The game time within its year and within its day, in [0, length): the
// floating remainder, a negative one moved up by the length.
double time_in_year(double t);
double time_of_day(double t);
// floor(t / year length), saturated; NaN gives 0.
std::int64_t year_index(double t);

struct CalendarDate {
  std::int32_t year = 1;  // the year index + 1, as the player reads it
  std::uint32_t month = 1, day = 1;  // 1 … 12, 1 … 30
  std::uint32_t day_of_year = 0;     // 0 … 359
  std::uint32_t hour = 0, minute = 0, second = 0;
  bool operator==(const CalendarDate&) const = default;
};
CalendarDate calendar(double t);

// The sun's declination (radians): the day of the year enters with its
// fraction, so it changes continuously through the day.
double declination(double t);

// The sun's hour angle at rise at latitude `lat` (radians) under declination
// `decl`: π where the sun does not set, 0 where it does not rise. The day
// lasts 2·H0 of the 2π day.
double sunrise_hour_angle(double lat, double decl);

// The local solar hour at longitude `lon_deg` (degrees): the floating
// remainder of hours by 24, with the sign of the sum (a reader adds 24 to a
// negative one).
double local_hour(double t, double lon_deg);

// "/date": the time that moves `t` to day `day` (the current day when absent)
// of month `month` of the same year at the same time of day. Month and day
// are limited to 1 … 12 and 1 … 30, never refused.
struct DateRequest {
  double time = 0.0;
  std::uint32_t month = 1, day = 1;  // after their limits
};
DateRequest date_request(double t, std::uint32_t month, std::optional<std::uint32_t> day);

}  // namespace sky::clock
