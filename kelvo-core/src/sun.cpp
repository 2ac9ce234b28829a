#include "kelvo/core/sun.hpp"

#include <cmath>

namespace sun {

namespace {
constexpr double PI = 3.141592653589793;
constexpr double TAU = 6.283185307179586;
constexpr double TILT = 0.40910517666747087;  // 23.44 degrees

double wrap(double t, double m) {
  double r = std::fmod(t, m);
  if (r < 0.0) r += m;
  return r;
}
}  // namespace

glm::vec3 sun_direction(double t) {
  const double ty = wrap(t, YEAR_SECS);
  const double td = wrap(t, DAY_SECS);
  const double day = ty / DAY_SECS;
  const double d = TILT * std::sin((day - 81.0) * TAU / 360.0);
  const double a = PI - (td / DAY_SECS) * TAU;
  return glm::vec3(static_cast<float>(std::sin(a) * std::cos(d)), static_cast<float>(std::sin(d)),
                   static_cast<float>(std::cos(a) * std::cos(d)));
}

float sun_elevation(double t, const glm::vec3& surface) {
  const float len = std::sqrt(surface.x * surface.x + surface.y * surface.y + surface.z * surface.z);
  const float inv = 1.0f / len;
  glm::vec3 n(0.0f);
  if (std::isfinite(inv) && inv > 0.0f) n = surface * inv;
  const glm::vec3 s = sun_direction(t);
  float dot = n.x * s.x + n.y * s.y + n.z * s.z;
  dot = std::fmin(std::fmax(dot, -1.0f), 1.0f);
  return std::asin(dot);
}

}  // namespace sun
