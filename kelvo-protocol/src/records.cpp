#include "kelvo/protocol/records.hpp"

namespace protocol {

std::uint8_t territory_tint_seed(const PlayerId& player) {
  unsigned sum = 0;
  for (std::uint8_t b : player) sum += b;
  return static_cast<std::uint8_t>(sum % 256);
}

TerritoryEntry make_territory_entry(const PlayerId& player, const Vec3& centre, double radius) {
  return TerritoryEntry{player, centre, radius, territory_tint_seed(player)};
}

}  // namespace protocol
