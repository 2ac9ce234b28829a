/*
 * Turns game seconds into dates, sun angles and local hours, and a requested month and day back
 * into game seconds. The date and the declination both start from the time within the year;
 * date_request adds a year start, a day offset and the time of day.
 */
#include "sky/calendar.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "kelvo/base/numeric.hpp"

namespace sky::clock {

namespace {

using calendar::HOUR_SECS;

}  // namespace

double time_in_year(double t) { return calendar::time_of_year(t); }
double time_of_day(double t) { return calendar::time_of_day(t); }

std::int64_t year_index(double t) { return kelvo::saturating_cast<std::int64_t>(std::floor(t / calendar::YEAR_SECS)); }

CalendarDate calendar(double t) {
  CalendarDate c;
  // A huge time can leave year_index at the 64-bit limit, so the + 1 saturates before the clamp
  // narrows the year to 32 bits.
  const std::int64_t shown = kelvo::saturating_add<std::int64_t>(year_index(t), 1);
  c.year = static_cast<std::int32_t>(std::clamp<std::int64_t>(shown, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
  c.day_of_year = kelvo::saturating_cast<std::uint32_t>(std::floor(time_in_year(t) / calendar::DAY_SECS));
  c.month = c.day_of_year / DAYS_PER_MONTH + 1;
  c.day = c.day_of_year % DAYS_PER_MONTH + 1;
  const double td = time_of_day(t);
  c.hour = kelvo::saturating_cast<std::uint32_t>(std::floor(td / HOUR_SECS));
  c.minute = kelvo::saturating_cast<std::uint32_t>(std::floor(std::fmod(td, HOUR_SECS) / 60.0));
  c.second = kelvo::saturating_cast<std::uint32_t>(std::floor(std::fmod(td, 60.0)));
  return c;
}

double declination(double t) {
  const double day = time_in_year(t) / calendar::DAY_SECS;
  return MAX_DECLINATION * std::sin(2.0 * std::numbers::pi * (day - SPRING_EQUINOX_DAY) / DAYS_PER_YEAR);
}

double sunrise_hour_angle(double lat, double decl) {
  // The cosine of the hour angle at sunrise. It is 0 at the equator, giving π/2; beyond ±1 acos
  // would return NaN, so both polar cases return first.
  const double x = -std::tan(lat) * std::tan(decl);
  if (x <= -1.0) return std::numbers::pi;
  if (x >= 1.0) return 0.0;
  return std::acos(x);
}

double local_hour(double t, double lon_deg) { return std::fmod(time_of_day(t) / HOUR_SECS + lon_deg / 15.0, 24.0); }

DateRequest date_request(double t, std::uint32_t month, std::optional<std::uint32_t> day) {
  DateRequest r;
  r.month = std::clamp<std::uint32_t>(month, 1, MONTHS_PER_YEAR);
  r.day = std::clamp<std::uint32_t>(day.value_or(calendar(t).day), 1, DAYS_PER_MONTH);
  // The inverse of the split in calendar: month 7, day 15 gives 30 · 6 + 14 = 194, counted from 0.
  const double day_of_year = DAYS_PER_MONTH * (r.month - 1) + (r.day - 1);
  r.time = static_cast<double>(year_index(t)) * calendar::YEAR_SECS + day_of_year * calendar::DAY_SECS + time_of_day(t);
  return r;
}

}  // namespace sky::clock
