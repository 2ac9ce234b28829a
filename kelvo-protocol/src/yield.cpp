/*
 * Computes a building kind's yield factor as a latitude-band weight times a season weight. Each
 * kind has a small constant table; the day is turned into a phase of the year, and the season
 * weight is interpolated linearly between the two nearest of four quarter-year entries, wrapping
 * from the last to the first.
 */
#include "kelvo/protocol/yield.hpp"

#include <array>
#include <cmath>

#include "kelvo/base/numeric.hpp"

namespace protocol {

namespace {
struct Table {
  std::array<float, 3> zone;    // low, middle, high latitude band
  std::array<float, 4> season;  // phases 0, 0.25, 0.5, 0.75 (day 15 is phase 0)
};

Table table_of(BuildingKind kind) {
  switch (kind) {
    case BuildingKind::CerealField: return {{1.2f, 1.5f, 0.2f}, {0.0f, 0.4f, 0.9f, 1.5f}};
    case BuildingKind::Pasture: return {{1.0f, 1.0f, 0.8f}, {0.0f, 1.2f, 1.2f, 0.5f}};
    case BuildingKind::Orchard: return {{1.3f, 1.3f, 0.1f}, {0.0f, 0.35f, 0.9f, 1.4f}};
    case BuildingKind::OliveGrove: return {{1.0f, 1.5f, 0.0f}, {0.9f, 0.35f, 0.35f, 1.4f}};
    case BuildingKind::VegetableGarden: return {{0.8f, 1.0f, 1.5f}, {0.3f, 1.2f, 1.2f, 1.0f}};
    case BuildingKind::Vineyard: return {{0.9f, 1.5f, 0.0f}, {0.0f, 0.4f, 0.6f, 1.5f}};
    case BuildingKind::FishingPier: return {{1.2f, 1.2f, 1.2f}, {1.0f, 1.0f, 1.0f, 1.0f}};
    default: return {{1.0f, 1.0f, 1.0f}, {1.0f, 1.0f, 1.0f, 1.0f}};
  }
}
}  // namespace

float yield_factor(BuildingKind kind, double latitude, double day, double year_length) {
  const Table t = table_of(kind);
  double lat = std::fabs(latitude);
  int band = lat < 23.5 ? 0 : lat < 50.0 ? 1 : 2;  // not a number: high
  float z = t.zone[static_cast<std::size_t>(band)];
  if (band == 2 && z <= 0.0f) return 0.0f;

  double p64 = std::fmod((day - 15.0) / year_length, 1.0);
  // fmod keeps the dividend's sign, so day 14 of 360 gives about -0.0028 and becomes 0.9972.
  if (p64 < 0) p64 += 1.0;
  float p = static_cast<float>(p64);  // in [0, 1] or not a number
  // Southern seasons run half a year apart.
  if (latitude < 0) {
    float q = p + 0.5f;
    p = q - std::trunc(q);
  }
  float v = std::fmod(p, 1.0f);
  if (v < 0) v += 1.0f;
  v *= 4.0f;
  float w = std::floor(v);
  auto i = kelvo::saturating_cast<std::uint32_t>(w);
  float frac = v - w;
  float s = (1.0f - frac) * t.season[i % 4] + frac * t.season[(i + 1) % 4];
  float r = z * s;
  // A NaN phase, as from a zero year length, fails this comparison and yields 0.
  return r > 0.0f ? r : 0.0f;
}

}  // namespace protocol
