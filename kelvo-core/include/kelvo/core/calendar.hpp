#pragma once
// The game's calendar, shared by the server's jobs and seasons, the protocol
// and every client feature that follows the time of day or of year. A day has
// 86,400 seconds, a month 30 days, a year 12 months (360 days), with no leap
// days and no weekdays; game time counts seconds from year 1, day 1, 00:00 and
// is universal: 12:00 is noon at longitude 0.
//
// Readers compute from these constants with the same operations in the same
// order everywhere, so client and server agree on a day boundary to the bit.

#include <cmath>
#include <cstdint>
#include <numbers>

namespace calendar {

inline constexpr std::uint32_t DAYS_PER_MONTH = 30;
inline constexpr std::uint32_t MONTHS_PER_YEAR = 12;
inline constexpr std::uint32_t DAYS_PER_YEAR = DAYS_PER_MONTH * MONTHS_PER_YEAR;

inline constexpr double MINUTE_SECS = 60.0;
inline constexpr double HOUR_SECS = 3'600.0;
inline constexpr double DAY_SECS = 86'400.0;
inline constexpr double YEAR_SECS = DAY_SECS * DAYS_PER_YEAR;

// The day of the year (counted from 0) of the northern spring equinox, and
// the sun's greatest declination (23.44 degrees) in radians.
inline constexpr double SPRING_EQUINOX_DAY = 81.0;
inline constexpr double MAX_DECLINATION = 0.40910517666747087;

// t mod period in [0, period): the floating remainder, plus the period when
// negative (a time before the calendar's start still has a day and a year).
inline double wrap(double t, double period) {
  double r = std::fmod(t, period);
  if (r < 0.0) r += period;
  return r;
}

// Seconds since the start of the current year, and of the current day.
inline double time_of_year(double t) { return wrap(t, YEAR_SECS); }
inline double time_of_day(double t) { return wrap(t, DAY_SECS); }

// The day of the year, 0 up to (not including) 360, with its fraction.
inline double day_of_year(double t) { return time_of_year(t) / DAY_SECS; }

// Seconds since local midnight at a longitude in radians (east positive),
// by the sun: longitude pi/2 is six hours ahead of longitude 0.
inline double local_time_of_day(double t, double longitude) {
  return wrap(longitude / (2.0 * std::numbers::pi) * DAY_SECS + t, DAY_SECS);
}

// A day of the real world (Unix times, ban and mute lengths, last-seen ages)
// lasts as long as a game day but is not one: it is kept apart so that no
// change to the game's calendar can move when a ban ends.
inline constexpr std::uint64_t CIVIL_DAY_SECS = 86'400;

}  // namespace calendar
