#include <gtest/gtest.h>

#include "kelvo/server/ids.hpp"
#include "kelvo/server/tile_index.hpp"

using namespace server;

namespace {

nav::Vec3 at(double east_gu, double north_gu) {
  return nav::normalise({east_gu / nav::PLANET_RADIUS_GU, north_gu / nav::PLANET_RADIUS_GU, 1.0});
}

TEST(TileIndex, InsertQueryRemove) {
  const BuildingId b1{1}, b2{2}, b3{3}, b4{4};
  TileIndex<BuildingId> t;
  t.insert(b1, at(0, 0));
  t.insert(b2, at(1, 1));  // same tile
  t.insert(b3, at(100, 0));
  t.insert(b4, at(1000, 0));
  t.insert(b1, at(0, 0));  // twice: listed twice
  EXPECT_EQ(t.query_around(at(0, 0), 0), (std::vector<BuildingId>{b1, b2, b1}));
  const auto wide = t.query_around(at(0, 0), 100);
  EXPECT_NE(std::find(wide.begin(), wide.end(), b3), wide.end());
  EXPECT_EQ(std::find(wide.begin(), wide.end(), b4), wide.end());
  // The 200-unit stencil (31 x 31 points) de-duplicates through a hash set.
  const auto far = t.query_around(at(0, 0), 200);
  EXPECT_EQ(std::count(far.begin(), far.end(), b3), 1);
  t.remove(b1, at(0, 0));
  EXPECT_EQ(t.query_around(at(0, 0), 0), (std::vector<BuildingId>{b2}));
  t.remove(b3, at(100, 0));
  EXPECT_EQ(t.tile_count(), 2u);  // the emptied tile entry is gone
  t.remove(BuildingId{99}, at(5000, 0));  // nothing there: nothing happens
  // Scaled directions count as their normalisation.
  EXPECT_EQ(tile_key(at(0, 0) * 3.0), tile_key(at(0, 0)));
  // u = 1 exactly falls in tile 625.
  EXPECT_EQ(nav::NavCell::from_key(tile_key({1, 0, -1})).u, 625u);
}

}  // namespace
