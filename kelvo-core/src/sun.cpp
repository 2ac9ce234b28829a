/*
 * Turns a game time into a unit vector towards the sun, and that into its elevation in radians
 * above a surface point.
 */
#include "kelvo/core/sun.hpp"

#include <cmath>

#include "kelvo/core/calendar.hpp"

namespace sun {

namespace {
constexpr double PI = 3.141592653589793;
constexpr double TAU = 6.283185307179586;
}  // namespace

glm::vec3 sun_direction(double t) {
  using namespace calendar;
  const double d = MAX_DECLINATION * std::sin((day_of_year(t) - SPRING_EQUINOX_DAY) * TAU / DAYS_PER_YEAR);
  // A time of day of 0 gives pi (towards -z), a quarter day pi/2 (+x), and half a day 0 (+z).
  const double a = PI - (time_of_day(t) / DAY_SECS) * TAU;
  return glm::vec3(static_cast<float>(std::sin(a) * std::cos(d)), static_cast<float>(std::sin(d)),
                   static_cast<float>(std::cos(a) * std::cos(d)));
}

float sun_elevation(double t, const glm::vec3& surface) {
  const float len = std::sqrt(surface.x * surface.x + surface.y * surface.y + surface.z * surface.z);
  const float inv = 1.0f / len;
  glm::vec3 n(0.0f);
  // A zero vector leaves n at zero, so the elevation is 0.
  if (std::isfinite(inv) && inv > 0.0f) n = surface * inv;
  const glm::vec3 s = sun_direction(t);
  float dot = n.x * s.x + n.y * s.y + n.z * s.z;
  dot = std::fmin(std::fmax(dot, -1.0f), 1.0f);
  return std::asin(dot);
}

}  // namespace sun
