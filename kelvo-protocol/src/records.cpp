#include "kelvo/protocol/records.hpp"

#include <algorithm>
#include <cmath>

#include "kelvo/protocol/yield.hpp"

namespace protocol {

std::uint8_t territory_tint_seed(const PlayerId& player) {
  unsigned sum = 0;
  for (std::uint8_t b : player) sum += b;
  return static_cast<std::uint8_t>(sum % 256);
}

TerritoryEntry make_territory_entry(const PlayerId& player, const Vec3& centre, double radius) {
  return TerritoryEntry{player, centre, radius, territory_tint_seed(player)};
}

float BuildingRecord::construction_progress(const balance::Balance& b) const {
  if (completed) return 1.0f;
  std::uint64_t cost = 0;
  for (const auto& e : b.params(kind).build_cost) cost += e.amount;
  if (cost == 0) return 1.0f;
  std::uint64_t lacking = 0;
  for (const auto& e : missing) lacking += e.amount;
  std::uint64_t have = lacking > cost ? 0 : cost - lacking;
  return static_cast<float>(have) / static_cast<float>(cost);
}

Stock BuildingRecord::outputs(const balance::Balance& b) const {
  Stock out;
  out.entries = b.params(kind).outputs.entries;
  if (crop) {
    for (auto& e : out.entries) {
      if (is_cereal(e.resource)) e.resource = *crop;
    }
  }
  return out;
}

float BuildingRecord::production_rate(double day_of_year, double days_per_year) const {
  double r = std::sqrt(position.x * position.x + position.y * position.y + position.z * position.z);
  double latitude = r < 1e-9 ? 0.0 : std::asin(std::clamp(position.y / r, -1.0, 1.0)) * 57.29577951308232;
  float factor = yield_factor(kind, latitude, day_of_year, days_per_year);
  return factor * std::max(yield_scale, 0.0f);
}

}  // namespace protocol
