/*
 * Finds the points where units stand at trees, buildings and work places, as unit vectors from the
 * planet's centre. access_point tests for walkable ground and may find none; the work slot and
 * door points follow from position and heading alone, without that test.
 */
#include "kelvo/server/jobs/access.hpp"

#include <array>
#include <cmath>
#include <numbers>

#include "kelvo/protocol/catalogue.hpp"
#include "kelvo/server/nav/placement.hpp"

namespace jobs {

namespace {

constexpr double kProbeStep = 0.39269908169872414;  // pi / 8
// Fans out from the starting direction to both sides in turn. Step 8 is the opposite side and
// appears once, because -8 would be the same direction.
constexpr std::array<int, 16> kProbeOrder = {0, 1, -1, 2, -2, 3, -3, 4, -4, 5, -5, 6, -6, 7, -7, 8};
constexpr double kSpiralSpacing = 3.1392246115209545e-05;  // 0.4 game units

}  // namespace

std::optional<Vec3> access_point(const nav::NavData& nav, const Vec3& centre, double r, const Vec3& from) {
  const Vec3 c = nav::normalise(centre);
  const nav::Tangent tb = nav::tangent_basis(c);
  const Vec3 p = nav::normalise(from);
  Vec3 t = p - c * nav::dot(p, c);
  const double inv = 1.0 / nav::length(t);
  // With from straight above or opposite the centre there is no direction to it; the zero vector
  // then makes atan2 give 0, and the probes start due east.
  t = (std::isfinite(inv) && inv > 0.0) ? t * inv : Vec3{0.0, 0.0, 0.0};
  const double phi0 = std::atan2(nav::dot(tb.north, t), nav::dot(tb.east, t));
  // Game units become an offset on the unit sphere, on which c lies.
  const double g = r / nav::PLANET_RADIUS_GU;
  for (int k : kProbeOrder) {
    const double phi = phi0 + k * kProbeStep;
    const Vec3 q = nav::normalise(c + (tb.east * std::cos(phi) + tb.north * std::sin(phi)) * g);
    if (nav::is_walkable(nav, nav::cell_of(q, nav::FINE_N))) return q;
  }
  // No point on the ring is walkable, so the nearest spiral position offered around the centre has
  // to do, whatever its distance.
  const auto spiral = nav::spiral_positions(nav, c, 1, kSpiralSpacing);
  if (spiral.empty()) return std::nullopt;
  return spiral.front();
}

Vec3 work_slot_position(const nav::NavData& nav, const Vec3& position, float angle, protocol::BuildingKind kind,
                        std::uint32_t slot) {
  const double R = std::max(nav::footprint_radius(nav, kind), 1.5) + 1.0;
  double a = R, b = 0.0;
  if (auto spots = nav.work_slots.find(kind); spots != nav.work_slots.end()) {
    if (slot < spots->second.size()) {
      a = spots->second[slot].first;
      b = spots->second[slot].second;
    } else {
      std::uint32_t n = protocol::building_worker_slots(kind);
      if (n == 0) n = 1;
      // Slots without a listed spot share a circle evenly: with n = 4, slot 5 becomes 1, a quarter
      // turn, so a is 0 and b is R.
      const double phi = static_cast<double>(slot % n) * 2.0 * std::numbers::pi / static_cast<double>(n);
      a = R * std::cos(phi);
      b = R * std::sin(phi);
    }
  }
  const Vec3 c = nav::normalise(position);
  const nav::Tangent tb = nav::tangent_basis(c);
  const double th = static_cast<double>(angle);
  const Vec3 f1 = tb.east * std::cos(th) + tb.north * std::sin(th);
  // f1 points along the heading and f2 is square to it on the ground, so the spots turn with the
  // building.
  const Vec3 f2 = nav::cross(c, f1);
  return nav::normalise(c * nav::PLANET_RADIUS_GU + f2 * a + f1 * b);
}

double building_access_radius(const nav::NavData& nav, protocol::BuildingKind kind) {
  return nav::footprint_radius(nav, kind) + 2.0;
}

Vec3 town_hall_door_point(const nav::NavData& nav, const Vec3& centre, float angle) {
  const double r = 2.5 + nav::footprint_radius(nav, protocol::BuildingKind::TownHall);
  const Vec3 c = nav::normalise(centre);
  const nav::Tangent tb = nav::tangent_basis(c);
  const double th = static_cast<double>(angle);
  return nav::normalise(c * nav::PLANET_RADIUS_GU + (tb.east * std::cos(th) + tb.north * std::sin(th)) * r);
}

}  // namespace jobs
