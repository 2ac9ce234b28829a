#include "sky/weather.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "kelvo/core/sun.hpp"
#include "planet/helpers.hpp"
#include "sky/calendar.hpp"

namespace sky::weather {

namespace {

float smoothstep01(float t) { return t * t * (3.0f - 2.0f * t); }

// The ramp between two edges; the divisor is the single-precision difference.
float ramp(float x, float edge0, float edge1) {
  const float t = std::clamp((x - edge0) / (edge1 - edge0), 0.0f, 1.0f);
  return smoothstep01(t);
}

float bell(float u) { return std::exp(-(u * u)); }

void lerp3(glm::vec3& a, const glm::vec3& b, float t) {
  a.x = a.x + (b.x - a.x) * t;
  a.y = a.y + (b.y - a.y) * t;
  a.z = a.z + (b.z - a.z) * t;
}
void lerp1(float& a, float b, float t) { a = a + (b - a) * t; }

// The camera's point as the field reads it: the direction in single
// precision and the latitude folded into [-90°, 90°].
struct Point {
  float x = 0, y = 0, z = 0, lat = 0;
};

Point point_of(double lat, double lon) {
  Point p;
  p.x = static_cast<float>(std::sin(lon) * std::cos(lat));
  p.y = static_cast<float>(std::sin(lat));
  p.z = static_cast<float>(std::cos(lon) * std::cos(lat));
  p.lat = std::asin(std::clamp(p.y, -1.0f, 1.0f));
  return p;
}

// Three octaves of value noise, each point the last one times 2.03.
float octaves(glm::vec3 p) {
  const glm::vec3 p2 = p * 2.03f;
  const glm::vec3 p3 = p2 * 2.03f;
  return 0.5f * planet::value_noise3(p) + 0.25f * planet::value_noise3(p2) + 0.125f * planet::value_noise3(p3);
}

// The zones' sum at the camera's point. The server's zones are outside
// input: a centre that is no direction lies nowhere and adds nothing; an
// infinite strength adds only where its bell reaches (not infinity times a
// bell of 0); and two infinite zones of opposite signs over one point cancel
// to nothing rather than to NaN.
float zones_at(const Point& p, std::span<const WeatherZone> zones) {
  float s = 0.0f;
  for (std::size_t i = 0; i < std::min(zones.size(), ZONE_SLOTS); ++i) {
    const WeatherZone& z = zones[i];
    if (!(std::abs(z.level) > ZONE_THRESHOLD)) continue;
    if (!std::isfinite(z.x) || !std::isfinite(z.y) || !std::isfinite(z.z)) continue;
    const float d = z.x * p.x + z.y * p.y + z.z * p.z;
    const float a = std::acos(std::clamp(d, -1.0f, 1.0f)) / 0.05f;
    const float bell = std::exp(-(a * a));
    if (bell > 0.0f) s += z.level * bell;
  }
  return std::isnan(s) ? 0.0f : s;
}

}  // namespace

void WeatherLook::lerp(const WeatherLook& o, float t) {
  if (!(t > 0.0f)) return;
  lerp1(sun_illuminance, o.sun_illuminance, t);
  lerp3(sun_color, o.sun_color, t);
  lerp3(ambient_color, o.ambient_color, t);
  lerp1(ambient_brightness, o.ambient_brightness, t);
  lerp3(zenith, o.zenith, t);
  lerp3(horizon, o.horizon, t);
  lerp1(fog_start, o.fog_start, t);
  lerp1(fog_end, o.fog_end, t);
  lerp3(fog_color, o.fog_color, t);
  lerp1(wind, o.wind, t);
  lerp1(rain, o.rain, t);
}

WeatherLook blend_look(float x) {
  WeatherLook look = CLEAR_LOOK;
  look.lerp(CLOUDY_LOOK, ramp(x, 0.18f, 0.48f));
  look.lerp(RAIN_LOOK, ramp(x, 0.48f, 0.72f));
  look.lerp(STORM_LOOK, ramp(x, 0.72f, 0.92f));
  return look;
}

float zone_terms(double lat, double lon, std::span<const WeatherZone> zones) {
  return zones_at(point_of(lat, lon), zones);
}

float field(double seconds, double lat, double lon, std::span<const WeatherZone> zones) {
  const Point p = point_of(lat, lon);

  // The field flows along the latitude circles, eastward near the equator and
  // westward poleward of 30°; two layers half a flow cycle apart take turns,
  // each silent when its cycle jumps to a fresh part of the noise.
  const float k = std::cos(3.0f * p.lat) / std::max(std::cos(p.lat), 0.25f);
  const float g = static_cast<float>(seconds * 3.488027346134394e-6) / 0.12f;
  const float drift = static_cast<float>(seconds / calendar::DAY_SECS * 0.5);
  const float g2 = g + 0.5f;
  const float f1 = g - std::trunc(g), j1 = std::floor(g);
  const float f2 = g2 - std::trunc(g2), j2 = std::floor(g2);

  const float a = f1 * k * 0.12f;
  const float b = f2 * k * 0.12f;
  const glm::vec3 sample1(2.6f * (p.x * std::cos(a) + p.z * std::sin(a)) + 17.0f * j1, 2.6f * p.y + 3.0f * j1 + drift,
                          2.6f * (p.z * std::cos(a) - p.x * std::sin(a)));
  const glm::vec3 sample2(2.6f * (p.x * std::cos(b) + p.z * std::sin(b)) + 17.0f * j2, 2.6f * p.y + 3.0f * j2 + drift,
                          2.6f * (p.z * std::cos(b) - p.x * std::sin(b)) + 51.0f);
  const float n = octaves(sample1);
  const float m = octaves(sample2);
  const float w = std::abs(2.0f * f1 - 1.0f);
  const float mixed = n + (m - n) * w;
  float s = mixed / 0.875f * 1.55f - 0.42f;

  // Climate: a wet band near the equator that follows the sun's season, dry
  // bands at ±28°, stormy ones at ±50°, the summer hemisphere's stronger.
  double year = std::fmod(seconds, calendar::YEAR_SECS);
  if (year < 0.0) year += calendar::YEAR_SECS;
  const float c = static_cast<float>(std::cos((year / calendar::DAY_SECS - 15.0) * 2.0 * std::numbers::pi / sky::clock::DAYS_PER_YEAR));
  const float phi = p.lat;
  s += 0.22f * bell((phi + 0.17f * c) / 0.14f);
  s += -0.18f * bell((phi - 0.49f) / 0.14f) - 0.18f * bell((phi + 0.49f) / 0.14f);
  s += 0.15f * (1.0f + 0.6f * c) * bell((phi - 0.87f) / 0.21f) + 0.15f * (1.0f - 0.6f * c) * bell((phi + 0.87f) / 0.21f);

  return s + zones_at(p, zones);
}

void step_lightning(Weather& w, float dt, double seconds) {
  w.flash = std::max(0.0f, w.flash - 3.0f * dt);
  const float storm = ramp(w.intensity, 0.72f, 0.95f);
  if (!(storm > 0.0f)) return;  // the timer waits while the weather is calm
  w.flash_timer -= dt;
  if (w.flash_timer > 0.0f) return;
  const float r = std::sin(static_cast<float>(seconds) * 12.9898f) * 43758.5453f;
  w.flash_timer = (r - std::floor(r)) * 6.0f + 2.5f;
  w.flash = storm;
}

void step(Weather& w, float dt, double seconds, double lat, double lon, double altitude) {
  // std::clamp passes NaN through (a camera that is nowhere, say): the
  // intensity holds its range for every input, the clear sky for none.
  const float s = field(seconds, lat, lon, w.zones);
  w.intensity = std::isnan(s) ? 0.0f : std::clamp(s, 0.0f, MAX_INTENSITY);
  const float h = std::clamp((static_cast<float>(altitude) - 150.0f) / 250.0f, 0.0f, 1.0f);
  const WeatherLook target = blend_look((1.0f - smoothstep01(h)) * w.intensity);
  w.look.lerp(target, std::min(0.8f * dt, 1.0f));
  step_lightning(w, dt, seconds);
}

}  // namespace sky::weather
