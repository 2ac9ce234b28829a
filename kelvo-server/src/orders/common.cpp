/*
 * Small steps the order handlers share: refusing an order to its player, marking a changed unit
 * for saving, and measuring along the sphere.
 */
#include "kelvo/server/orders/common.hpp"

#include <cmath>

#include "kelvo/core/sphere.hpp"

namespace server {

void refuse(World& world, const PlayerId& player, std::string_view text) {
  if (auto* s = world.sessions.find(player)) {
    s->send(protocol::ServerMsg::OrderRefused{std::string(text)});
  }
}

// Enters the World itself, so code already inside world.with calls refuse instead.
void send_refusal(SharedWorld& world, const PlayerId& player, std::string_view text) {
  world.with([&](World& w) { refuse(w, player, text); });
}

void mark_unit_changed(World& world, UnitId unit) {
  // When no settlement takes the mark, the unit is saved with the travellers.
  if (!world.settlement_links.mark_unit_dirty(unit)) world.save_marks.mark_travellers();
}

double distance_gu(const Vec3& a, const Vec3& b) { return sphere::angle_between(a, b) * sphere::PLANET_RADIUS; }

double route_length_gu(const std::vector<Vec3>& points) {
  double sum = 0.0;
  // With size() - 1 an empty route would wrap around; fewer than two points give 0.
  for (std::size_t i = 0; i + 1 < points.size(); ++i) sum += sphere::angle_between(points[i], points[i + 1]);
  return sum * sphere::PLANET_RADIUS;
}

Vec3 unit_or_zero(const Vec3& v) { return sphere::normalise_or_zero(v); }

// False for zero, infinite or NaN vectors, which have no direction to normalise.
bool is_direction(const Vec3& v) {
  const double len = sphere::length(v);
  return std::isfinite(len) && len > 0.0;
}

}  // namespace server
