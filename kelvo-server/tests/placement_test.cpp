#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <set>

#include "kelvo/server/nav/boot.hpp"
#include "kelvo/server/nav/grid.hpp"
#include "kelvo/server/nav/placement.hpp"

using namespace nav;

namespace {

Vec3 at(double east_gu, double north_gu) {
  return normalise(Vec3{east_gu / PLANET_RADIUS_GU, north_gu / PLANET_RADIUS_GU, 1.0});
}

TEST(Placement, SpiralPositions) {
  NavData nav;
  EXPECT_TRUE(spiral_positions(nav, at(0, 0), 0, 0.4 / 12742).empty());
  EXPECT_EQ(spiral_positions(nav, at(0, 0), 1, 0.4 / 12742), std::vector<Vec3>{at(0, 0)});
  const auto five = spiral_positions(nav, at(0, 0) * 3.0, 5, 0.56 / 12742);
  ASSERT_EQ(five.size(), 5u);
  for (std::size_t i = 1; i < five.size(); ++i)
    EXPECT_NEAR(angle(five[i], five[0]) * PLANET_RADIUS_GU, std::sqrt(double(i)) * 0.56, 1e-6);
  // Deep water: nothing within the spiral's reach.
  NavData sea;
  auto g = std::make_unique<FineGrid>();
  stamp_disc(*g, at(0, 0), 20.0);
  sea.publish_fine(std::shared_ptr<const FineGrid>(std::move(g)));
  EXPECT_TRUE(spiral_positions(sea, at(0, 0), 3, 0.4 / 12742).empty());
}

TEST(Placement, FootprintCells) {
  using footprint::FootprintShape;
  const Vec3 c = at(100, 100);
  EXPECT_TRUE(footprint_cells(std::vector<FootprintShape>{}, c, 0).empty());
  EXPECT_TRUE(footprint_cells({FootprintShape{false, {0, 0}, {0, 0}, 0}}, c, 0).empty());
  NavData nav;
  EXPECT_TRUE(footprint_cells(nav, c, 0, protocol::BuildingKind::House).empty());

  // A circle of radius 2: the cells around the centre, none beyond the margin.
  const auto circle = footprint_cells({FootprintShape{false, {2.0, 0}, {0, 0}, 0}}, c, 0);
  const std::set<std::uint64_t> keys(circle.begin(), circle.end());
  EXPECT_EQ(keys.size(), circle.size());
  EXPECT_TRUE(std::is_sorted(circle.begin(), circle.end()));  // a fixed order, whatever the hashing
  EXPECT_TRUE(keys.contains(cell_of(c, FINE_N).key()));
  for (std::uint64_t k : keys) {
    EXPECT_LT(angle(cell_center(NavCell::from_key(k), FINE_N), c) * PLANET_RADIUS_GU, 2.6108119749762138 + 0.9);
  }
  // A 6 x 1 box turned by a quarter turn covers the same cells as a 1 x 6 box.
  const auto turned = footprint_cells({FootprintShape{true, {3.0, 0.5}, {0, 0}, 0}}, c, float(std::numbers::pi / 2));
  const auto upright = footprint_cells({FootprintShape{true, {0.5, 3.0}, {0, 0}, 0}}, c, 0);
  const std::set<std::uint64_t> a(turned.begin(), turned.end()), b(upright.begin(), upright.end());
  std::size_t common = 0;
  for (auto k : a) common += b.count(k);
  EXPECT_GT(a.size(), 0u);
  EXPECT_GE(common * 10, a.size() * 9);  // the same shape up to the float rotation's rounding
}

TEST(Placement, GroupPoints) {
  EXPECT_TRUE(group_points({}, 64).empty());
  std::vector<Vec3> many;
  for (int i = 0; i < 500; ++i) many.push_back(at(i % 25 * 3.0, i / 25 * 3.0));
  const auto g = group_points(many, 64);
  EXPECT_LE(g.size(), 64u);
  std::size_t total = 0;
  for (const auto& grp : g) {
    EXPECT_FALSE(grp.empty());
    EXPECT_TRUE(std::is_sorted(grp.begin(), grp.end()));
    total += grp.size();
  }
  EXPECT_EQ(total, 500u);
  EXPECT_EQ(g[0][0], 0u);
  EXPECT_EQ(group_points(std::vector<Vec3>(10, at(1, 1)), 64).size(), 1u);
  EXPECT_EQ(group_points(many, 3).size(), 1u);
  EXPECT_EQ(group_points({Vec3{1, 0, 0}, Vec3{-1, 0, 0}}, 64).size(), 1u);
}

TEST(Placement, VeinsPublishOnceAndAssetsRoot) {
  NavData nav;
  veins::Vein v;
  v.pos = at(0, 0) * 2.0;
  publish_veins(nav, {v});
  v.pos = at(50, 0);
  publish_veins(nav, {v, v});
  ASSERT_TRUE(nav.veins.is_set());
  EXPECT_EQ(nav.veins.get()->positions.size(), 1u);
  EXPECT_TRUE(vein_near(nav, at(1, 0), 0.6));

  struct Row {
    const char* dir;
    const char* root;
  };
  for (const Row r : {Row{"assets/atlas", "assets"}, Row{"/", "assets"}, Row{"", "assets"}, Row{"/srv/w/atlas/", "/srv/w"},
                      Row{"/atlas", "/"}, Row{"atlas", "."}}) {
    EXPECT_EQ(assets_root_of(r.dir), std::filesystem::path(r.root)) << r.dir;
  }
}

}  // namespace

#include "kelvo/server/nav/region.hpp"
#include "kelvo/server/state.hpp"

namespace {

TEST(Region, WindowsOnOneFace) {
  NavData nav;
  // A whole face asked for: cut to 94 x 94 around the centre's cell.
  const auto whole = region_path_request(nav, at(0, 0), 2.0, true, REGION_BUDGET);
  EXPECT_EQ(whole.size(), 94u * 94u);
  for (const auto& c : whole) EXPECT_TRUE(c.walkable);
  // Radius 0: at most one column and one row.
  EXPECT_LE(region_path_request(nav, at(0, 0), 0.0, true, REGION_BUDGET).size(), 1u);
  // Coarse before the graph exists: nothing walkable.
  const auto coarse = region_path_request(nav, at(0, 0), 0.01, false, REGION_BUDGET);
  ASSERT_FALSE(coarse.empty());
  for (const auto& c : coarse) EXPECT_FALSE(c.walkable);
  // Near a face edge the window stops at the edge: every corner on face +z.
  const auto edge = region_path_request(nav, normalise(Vec3{0.999, 0, 1}), 0.05, false, REGION_BUDGET);
  ASSERT_FALSE(edge.empty());
  for (const auto& c : edge)
    for (const auto& k : c.corners) EXPECT_GE(k.z, std::max(std::fabs(k.x), std::fabs(k.y)) - 1e-12);
  // Corners go round the cell: the first and third are diagonal.
  const auto& c0 = whole.front();
  EXPECT_GT(angle(c0.corners[0], c0.corners[2]), angle(c0.corners[0], c0.corners[1]));
}

TEST(Region, ObstaclesAndUnitsOnCells) {
  const auto nine = coarse_cells_around(cell_center({100, 100, 4}, COARSE_N));
  EXPECT_EQ(nine.size(), 9u);
  EXPECT_TRUE(std::is_sorted(nine.begin(), nine.end()));
  const auto corner = coarse_cells_around(normalise(Vec3{1, 1, 1}));
  EXPECT_TRUE(std::is_sorted(corner.begin(), corner.end()));
  EXPECT_EQ(std::adjacent_find(corner.begin(), corner.end()), corner.end());

  server::World w{server::WorldSettings{}};
  w.spatial_update(server::UnitId{1}, at(0, 0), {nine[0], nine[1]});
  w.spatial_update(server::UnitId{2}, at(0, 0), {nine[5]});
  EXPECT_EQ(w.units_on_cells({nine[0], nine[1]}), std::vector<server::UnitId>{server::UnitId{1}});
  EXPECT_TRUE(w.units_on_cells({12345}).empty());

  const NavCell start = cell_of(at(0, 0), FINE_N);
  std::unordered_set<std::uint64_t> blocked{start.key()};
  EXPECT_FALSE(path_crosses_cells({at(0, 0)}, blocked));
  EXPECT_FALSE(path_crosses_cells({at(0, 0), at(10, 0)}, {}));
  // Standing in a blocked cell and walking out of it: no crossing.
  const Vec3 edge_of_start = normalise(cell_center(start, FINE_N) + Vec3{0.45 * FINE_CELL_RAD, 0, 0});
  ASSERT_EQ(cell_of(edge_of_start, FINE_N), start);
  EXPECT_FALSE(path_crosses_cells({edge_of_start, at(10, 0)}, blocked));
  const NavCell mid = cell_of(at(5, 0), FINE_N);
  EXPECT_TRUE(path_crosses_cells({at(0, 0), at(10, 0)}, {mid.key()}));
  // A zero-length later segment is sampled at both ends.
  EXPECT_TRUE(path_crosses_cells({at(-10, 0), at(-5, 0), at(0, 0), at(0, 0)}, blocked));
}

}  // namespace
