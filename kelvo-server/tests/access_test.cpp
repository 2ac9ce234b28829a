// Where villagers stand: access points around targets, work slots, the town
// hall's front, free slots and units near a target.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "kelvo/server/jobs/access.hpp"
#include "kelvo/server/nav/placement.hpp"

#include "economy_test_util.hpp"

using namespace server;
using namespace server::testing;

namespace {

constexpr double kStep = std::numbers::pi / 8.0;

// The ring probe k of an access point, as the walker would meet it.
Vec3 probe(const Vec3& c, double r, double phi0, int k) {
  const nav::Tangent tb = nav::tangent_basis(c);
  const double phi = phi0 + k * kStep;
  return nav::normalise(c + (tb.east * std::cos(phi) + tb.north * std::sin(phi)) * (r / nav::PLANET_RADIUS_GU));
}

void block(nav::NavData& nav, const Vec3& p) { nav.block_cells({nav::cell_of(p, nav::FINE_N).key()}); }

TEST(AccessPoint, FacesTheWalkerAndGoesRoundObstacles) {
  nav::NavData nav;
  const Vec3 c = at(0, 0);
  const nav::Tangent tb = nav::tangent_basis(c);
  const double r = 8.0;
  // A walker due north: the first probe faces it, r game units away.
  const Vec3 from = at(0, 50);
  const double phi0 = std::atan2(nav::dot(tb.north, from - c * nav::dot(from, c)),
                                 nav::dot(tb.east, from - c * nav::dot(from, c)));
  const auto first = jobs::access_point(nav, c, r, from);
  ASSERT_TRUE(first);
  EXPECT_NEAR(nav::angle(c, *first), std::atan(r / nav::PLANET_RADIUS_GU), 1e-12);
  EXPECT_LT(nav::angle(*first, from), nav::angle(c, from));
  EXPECT_EQ(*first, probe(c, r, phi0, 0));

  // Only the far side open: the sixteenth probe (k = +8).
  const int order[] = {0, 1, -1, 2, -2, 3, -3, 4, -4, 5, -5, 6, -6, 7, -7};
  for (int k : order) block(nav, probe(c, r, phi0, k));
  EXPECT_EQ(*jobs::access_point(nav, c, r, from), probe(c, r, phi0, 8));

  // Ring closed: the spiral around the target, its centre first.
  block(nav, probe(c, r, phi0, 8));
  EXPECT_EQ(*jobs::access_point(nav, c, r, from), nav::normalise(c));
  block(nav, c);
  const auto around = nav::spiral_positions(nav, c, 1, 3.1392246115209545e-05);
  ASSERT_EQ(around.size(), 1u);
  EXPECT_EQ(*jobs::access_point(nav, c, r, from), around[0]);

  // A walker on the target's axis: probes start along the first tangent.
  nav::NavData open;
  EXPECT_EQ(*jobs::access_point(open, c, r, c), probe(c, r, 0.0, 0));
}

TEST(WorkSlots, SocketsThenACircleAroundTheFootprint) {
  BalanceScope scope([](balance::Balance& b) { b.buildings[protocol::BuildingKind::House].worker_slots = 4; });
  nav::NavData nav;
  nav.work_slots[protocol::BuildingKind::House] = {{1.0, 2.0}, {3.0, 4.0}, {5.0, 6.0}};
  const Vec3 pos = at(100, 50);
  const float angle = 0.7f;
  const Vec3 c = nav::normalise(pos);
  const nav::Tangent tb = nav::tangent_basis(c);
  const double th = static_cast<double>(angle);
  const Vec3 f1 = tb.east * std::cos(th) + tb.north * std::sin(th);
  const Vec3 f2 = nav::cross(c, f1);
  auto expect_offset = [&](std::uint32_t slot, protocol::BuildingKind kind, double a, double b) {
    const Vec3 want = nav::normalise(c * nav::PLANET_RADIUS_GU + f2 * a + f1 * b);
    const Vec3 got = jobs::work_slot_position(nav, pos, angle, kind, slot);
    EXPECT_LT(nav::length(got - want), 1e-14) << "slot " << slot;
  };
  const double R = 2.5;  // no footprint: max(0, 1.5) + 1
  expect_offset(1, protocol::BuildingKind::House, 3.0, 4.0);
  // Slot 5 beyond three sockets, four slots: a quarter turn around the circle.
  expect_offset(5, protocol::BuildingKind::House, R * std::cos(std::numbers::pi / 2), R * std::sin(std::numbers::pi / 2));
  // A kind without sockets: every slot the same point, R along the second axis.
  expect_offset(0, protocol::BuildingKind::Pasture, R, 0.0);
  expect_offset(2, protocol::BuildingKind::Pasture, R, 0.0);
  // No worker slots but sockets: a circle of one.
  nav.work_slots[protocol::BuildingKind::Warehouse] = {{1.0, 1.0}};
  expect_offset(3, protocol::BuildingKind::Warehouse, R, 0.0);

  // The town hall's front: 2.5 game units out along its rotation.
  const Vec3 front = jobs::town_hall_door_point(nav, pos, angle);
  EXPECT_LT(nav::length(front - nav::normalise(c * nav::PLANET_RADIUS_GU + f1 * 2.5)), 1e-14);
}

TEST(OrderQueries, FirstFreeSlotAndUnitsNearAVein) {
  const struct {
    std::uint8_t start, end;
    std::vector<std::uint8_t> taken;
    std::optional<std::uint8_t> slot;
    std::uint8_t start_after;
  } cases[] = {
      {0, 3, {0, 2}, 1, 2},
      {0, 2, {1, 0}, std::nullopt, 2},
      {0, 0, {}, std::nullopt, 0},
      {2, 5, {2, 3}, 4, 5},
  };
  for (const auto& c : cases) {
    SlotRange range{c.start, c.end};
    EXPECT_EQ(first_free_slot(range, c.taken), c.slot);
    EXPECT_EQ(range.start, c.start_after);
  }

  World w{WorldSettings{}};
  const Vec3 vein = at(0, 0);
  const nav::Tangent tb = nav::tangent_basis(vein);
  constexpr double kMineCos = 0.9999972283581411;  // cos(15 / 6371)
  auto standing_at = [&](double rad) {
    const Vec3 p = nav::normalise(vein + tb.east * std::tan(rad));
    return UnitId{w.spawn_unit(pid(1), protocol::UnitKind::Villager, protocol::SpherePath::stationary(p)).id};
  };
  const UnitId near = standing_at(14.0 / 6371.0), far = standing_at(16.0 / 6371.0);
  EXPECT_TRUE(w.any_unit_near(0.0, vein, kMineCos, {near, far}));
  EXPECT_FALSE(w.any_unit_near(0.0, vein, kMineCos, {far}));
  EXPECT_FALSE(w.any_unit_near(0.0, vein, kMineCos, {UnitId{99}}));
  EXPECT_FALSE(w.any_unit_near(0.0, vein, kMineCos, {}));
}

}  // namespace
