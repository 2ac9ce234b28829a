/*
 * Checks the shared game vocabulary: ids, resources and stocks, building kinds, and movement and
 * range on the planet's sphere. Id rules are checked at compile time, the rest by small tables and
 * worked figures. Enum values are tied to their wire numbers, because a reordering would change
 * what encoded data means. The geometry tests pick speeds and angles whose results are known
 * exactly, so the tolerances only absorb rounding.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <type_traits>

#include "kelvo/base/json_record.hpp"
#include "kelvo/protocol/admin.hpp"
#include "kelvo/protocol/ids.hpp"
#include "kelvo/protocol/kinds.hpp"
#include "kelvo/protocol/sphere_path.hpp"
#include "kelvo/protocol/stock.hpp"

namespace {

using protocol::Resource;
using protocol::Stock;

// Each kind of id is its own type: neither a plain number nor another kind's
// id turns into one without saying so, and it costs no more than the number.
static_assert(!std::is_convertible_v<std::uint64_t, protocol::UnitId>);
static_assert(!std::is_convertible_v<protocol::BuildingId, protocol::SettlementId>);
static_assert(!std::is_convertible_v<protocol::UnitId, std::uint64_t>);
static_assert(sizeof(protocol::TreeId) == sizeof(std::uint64_t));
// Evaluated at compile time, so both conversions must stay constexpr and undo each other.
static_assert(protocol::town_hall_of(protocol::settlement_of(protocol::BuildingId{7})) == protocol::BuildingId{7});

TEST(Stock, AddAndTake) {
  Stock s;
  // Adding nothing must not create an entry, or the stock would no longer count as empty.
  s.add(Resource::Clay, 0);
  EXPECT_TRUE(s.empty());
  s.add(Resource::Wood, 5);
  s.add(Resource::Wood, 5);
  EXPECT_EQ(s, (Stock{{Resource::Wood, 10}}));
  Stock big{{Resource::Stone, 1000000000}};
  // The sum would be 5,000,000,000, beyond 32 bits; the amount stops at the maximum instead of
  // wrapping.
  big.add(Resource::Stone, 4000000000u);
  EXPECT_EQ(big.amount_of(Resource::Stone), 4294967295u);

  Stock c{{Resource::Clay, 5}};
  EXPECT_EQ(c.take(Resource::Clay, 3), 3u);
  EXPECT_EQ(c, (Stock{{Resource::Clay, 2}}));
  // Only 2 are left, so 2 is returned and the entry disappears. The return value is what was
  // really taken, not what was asked for.
  EXPECT_EQ(c.take(Resource::Clay, 9), 2u);
  EXPECT_TRUE(c.empty());
  EXPECT_EQ(c.take(Resource::Wax, 1), 0u);

  // A zero entry left by another writer stays until an entry empties.
  Stock z{{Resource::Wood, 0}, {Resource::Clay, 5}};
  EXPECT_EQ(z.take(Resource::Clay, 1), 1u);
  EXPECT_EQ(z.size(), 2u);
  // Taking the last 4 Clay removes that entry and sweeps out the zero Wood entry with it.
  EXPECT_EQ(z.take(Resource::Clay, 4), 4u);
  EXPECT_TRUE(z.empty());
}

TEST(Stock, ConsumeFoodLevelsTheLargest) {
  // Food is eaten from the largest pile, the earlier entry winning a tie. With Wheat 10, Fish 4,
  // Cheese 4 and a need of 11, Wheat drops to 4 (6 eaten), each pile gives one (9), then Wheat and
  // Fish give one more (11), leaving 2, 2 and 3. A shortage eats what there is and returns that
  // amount. Zero entries vanish even when the need is 0, and goods that are not food are left
  // alone.
  struct Case {
    Stock before;
    std::uint32_t need;
    std::uint32_t eaten;
    Stock after;
  } cases[] = {
      {{{Resource::Wheat, 10}, {Resource::Fish, 4}, {Resource::Cheese, 4}}, 11, 11,
       {{Resource::Wheat, 2}, {Resource::Fish, 2}, {Resource::Cheese, 3}}},
      {{{Resource::Wheat, 2}, {Resource::Rice, 2}}, 1, 1, {{Resource::Wheat, 1}, {Resource::Rice, 2}}},
      {{{Resource::Meat, 7}}, 10, 7, {}},
      {{{Resource::Wood, 0}, {Resource::Apples, 3}}, 0, 0, {{Resource::Apples, 3}}},
      {{{Resource::Clay, 5}, {Resource::Stone, 5}, {Resource::IronOre, 5}, {Resource::Wood, 5}, {Resource::Straw, 5},
        {Resource::Hide, 5}, {Resource::Wax, 5}, {Resource::Fertilizer, 5}, {Resource::FishOil, 5}},
       20, 0,
       {{Resource::Clay, 5}, {Resource::Stone, 5}, {Resource::IronOre, 5}, {Resource::Wood, 5}, {Resource::Straw, 5},
        {Resource::Hide, 5}, {Resource::Wax, 5}, {Resource::Fertilizer, 5}, {Resource::FishOil, 5}}},
  };
  for (auto& c : cases) {
    Stock s = c.before;
    EXPECT_EQ(s.consume_food(c.need), c.eaten);
    EXPECT_EQ(s, c.after);
  }
}

TEST(Stock, WireAndJsonForms) {
  Stock s{{Resource::Wood, 40}, {Resource::Stone, 300}};
  // Two entries in insertion order, not sorted by resource: Wood (3) with 40, then Stone (1) with
  // 300. The amount is a varint: 300 = 2 * 128 + 44, so 44 with the continuation bit gives AC,
  // then 02.
  EXPECT_EQ(codec::to_bytes(s), (codec::Bytes{2, 3, 40, 1, 0xAC, 0x02}));
  EXPECT_EQ(codec::from_bytes<Stock>(codec::to_bytes(s)).value(), s);
  EXPECT_EQ(json::to_compact_text(s), R"([["Wood",40],["Stone",300]])");
  EXPECT_EQ(json::from_text<Stock>(R"([["Wood", 40], ["Stone", 300]])").value(), s);
  // The 19 resources are numbered from 0, so 18 is the last valid one and 19 is refused.
  EXPECT_FALSE(codec::from_bytes<Stock>(codec::Bytes{1, 19, 1}));
}

TEST(Resource, ParseAndNames) {
  struct Case {
    const char* text;
    std::optional<Resource> want;
  } cases[] = {
      {"Iron Ore", Resource::IronOre}, {"ironore", Resource::IronOre}, {"IRON_ORE", Resource::IronOre},
      {"iron-ore", Resource::IronOre}, {"fishoil", Resource::FishOil}, {"Fish Oil", Resource::FishOil},
      {"Clay!", Resource::Clay},       {"Olive", std::nullopt},        {"", std::nullopt},
      {"  _ ", std::nullopt},
  };
  // Case, blanks and punctuation are ignored, but the remaining letters must match a whole name:
  // "Olive" does not find Olives. Text with no letters gives no resource.
  for (const auto& c : cases) EXPECT_EQ(protocol::resource_parse(c.text), c.want) << c.text;
  EXPECT_EQ(protocol::resource_display_name(Resource::IronOre), "Iron Ore");
  EXPECT_EQ(protocol::resource_name(Resource::IronOre), "IronOre");
  EXPECT_EQ(admin::resource_list(),
            "Clay, Stone, IronOre, Wood, Apples, Grapes, Fish, Cheese, Wheat, Rice, Maize, Meat, Olives, Vegetables, "
            "Straw, Hide, Wax, Fertilizer, FishOil");
}

TEST(Kinds, Catalogue) {
  using protocol::BuildingKind;
  EXPECT_EQ(protocol::building_info(BuildingKind::WallSegment).name, "Palisade");
  int stores = 0;
  // Each true flag adds 1, so a total of 2 together with the next two checks means no other kind
  // stores goods.
  for (auto k : protocol::ALL_BUILDING_KINDS) stores += protocol::building_info(k).stores_goods;
  EXPECT_EQ(stores, 2);
  EXPECT_TRUE(protocol::building_info(BuildingKind::Warehouse).stores_goods);
  EXPECT_TRUE(protocol::building_info(BuildingKind::TownHall).stores_goods);
  EXPECT_EQ(protocol::building_file_name(BuildingKind::FishingPier), "fishing_pier");
  EXPECT_EQ(codec::to_bytes(BuildingKind::FishingPier), codec::Bytes{11});
  EXPECT_FALSE(codec::from_bytes<BuildingKind>(codec::Bytes{12}));
}

TEST(SpherePath, PositionsAlongAQuarterArc) {
  using protocol::Vec3;
  // The path starts at time 100, and its speed covers a quarter circle, R * pi / 2, in 10 seconds.
  // Time 105 is therefore the 45 degree point and 110 the arrival. The second point has length 2
  // to show that positions are scaled to unit length.
  protocol::SpherePath p{{Vec3(1, 0, 0), Vec3(0, 2, 0)}, 100.0, 12742.0 * std::numbers::pi / 20.0};
  const double R = protocol::PLANET_RADIUS;
  auto at100 = p.position_at(100, R);
  EXPECT_EQ(at100.position, Vec3(1, 0, 0));
  // There is a heading only while moving: none at the start time, and none from arrival on.
  EXPECT_FALSE(at100.heading);
  auto mid = p.position_at(105, R);
  double h = std::sqrt(0.5);
  EXPECT_NEAR(mid.position.x, h, 1e-12);
  EXPECT_NEAR(mid.position.y, h, 1e-12);
  ASSERT_TRUE(mid.heading);
  EXPECT_NEAR(mid.heading->x, -h, 1e-9);
  EXPECT_NEAR(mid.heading->y, h, 1e-9);
  for (double t : {110.0, 1000.0}) {
    auto end = p.position_at(t, R);
    EXPECT_NEAR(end.position.y, 1.0, 1e-15);
    EXPECT_FALSE(end.heading);
  }
  // Halfway, the rest is the current position followed by the points still ahead, which keep their
  // stored length, here (0, 2, 0).
  auto rest = p.remaining_from(105, R);
  ASSERT_EQ(rest.size(), 2u);
  EXPECT_NEAR(rest[0].x, h, 1e-12);
  EXPECT_EQ(rest[1], Vec3(0, 2, 0));
  EXPECT_EQ(p.remaining_from(99, R), p.points);
  EXPECT_TRUE(p.remaining_from(111, R).empty());
  EXPECT_EQ(p.end_direction(), Vec3(0, 1, 0));
  // A zero vector has no direction and must come back as zero, not as NaN from a division by its
  // length.
  EXPECT_EQ(protocol::SpherePath::stationary(Vec3(0, 0, 0)).end_direction(), Vec3(0, 0, 0));
  EXPECT_EQ(protocol::SpherePath{}.position_at(5, R).position, Vec3(0, 0, 0));
}

TEST(SpherePath, DuplicatePointsAndTinySegments) {
  using protocol::Vec3;
  const double R = protocol::PLANET_RADIUS;
  // The first segment has length 0 and is skipped without dividing by it. One second at R * pi / 4
  // then covers half of the quarter arc.
  protocol::SpherePath dup{{Vec3(1, 0, 0), Vec3(1, 0, 0), Vec3(0, 1, 0)}, 0.0, R * std::numbers::pi / 4};
  auto mid = dup.position_at(1.0, R);
  EXPECT_NEAR(mid.position.x, std::sqrt(0.5), 1e-12);
  ASSERT_TRUE(mid.heading);
  // acos of the clamped dot product cannot see angles far below 1e-8: such a
  // segment measures 0 and is skipped, so the walk ends at once.
  protocol::SpherePath tiny{{Vec3(1, 0, 0), Vec3(1, 5e-10, 0)}, 0.0, 1.0};
  EXPECT_FALSE(tiny.position_at(1e-6, R).heading);
  EXPECT_NEAR(tiny.position_at(1e-6, R).position.y, 5e-10, 1e-20);
  protocol::SpherePath same{{Vec3(0, 0, 3), Vec3(0, 0, 3)}, 0.0, 1.0};
  EXPECT_EQ(same.position_at(50, R).position, Vec3(0, 0, 1));
  EXPECT_FALSE(same.position_at(50, R).heading);
  EXPECT_EQ(codec::from_bytes<protocol::SpherePath>(codec::to_bytes(dup)).value(), dup);
}

TEST(SpherePath, InRangeOnSphere) {
  using protocol::Vec3;
  // Turns a distance along the surface into an angle, giving a point that far from (1, 0, 0).
  auto at_distance = [](double gu) {
    double a = gu / protocol::PLANET_RADIUS;
    return Vec3(std::cos(a), std::sin(a), 0);
  };
  protocol::Circle c{Vec3(5, 0, 0), 100};
  // The range is the circle's 100 less the margin of 40, so the edge lies at 60: 59 is inside and
  // 61 outside. The centre (5, 0, 0) counts by direction alone.
  EXPECT_TRUE(protocol::in_range_on_sphere(c, at_distance(59), 40));
  EXPECT_FALSE(protocol::in_range_on_sphere(c, at_distance(61), 40));
  protocol::Circle small{Vec3(1, 0, 0), 30};
  // Here 30 - 40 is negative and the range shrinks to 0, so the exact centre still counts but a
  // point 0.01 away does not.
  EXPECT_TRUE(protocol::in_range_on_sphere(small, Vec3(1, 0, 0), 40));
  EXPECT_FALSE(protocol::in_range_on_sphere(small, at_distance(0.01), 40));
  EXPECT_FALSE(protocol::in_range_on_sphere(c, Vec3(0, 0, 0), 40));
  double one_degree = std::acos(std::cos(std::numbers::pi / 180)) * protocol::PLANET_RADIUS;
  EXPECT_NEAR(one_degree, 222.3899, 1e-4);
}

}  // namespace
