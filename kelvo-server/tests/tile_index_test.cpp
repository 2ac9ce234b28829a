#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "kelvo/core/cube.hpp"
#include "kelvo/core/sphere.hpp"
#include "kelvo/server/ids.hpp"
#include "kelvo/server/nav/cell.hpp"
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

// tiles_around as first written: every stencil point projected onto the
// sphere and its tile looked up by the formula, each tile kept once.
std::vector<std::uint64_t> tiles_around_by_formula(const nav::Vec3& point, double radius) {
  const nav::Vec3 n = nav::normalise(point);
  const nav::Tangent tb = nav::tangent_basis(n);
  const std::int64_t h = std::max<std::int64_t>(2, static_cast<std::int64_t>(std::ceil(radius / 16.0)) + 2);
  std::vector<std::uint64_t> out;
  for (std::int64_t a = -h; a <= h; ++a) {
    for (std::int64_t b = -h; b <= h; ++b) {
      const std::uint64_t key = tile_key(sphere::step_from(n, tb, static_cast<double>(b), static_cast<double>(a),
                                                           16.0 / nav::PLANET_RADIUS_GU));
      if (std::find(out.begin(), out.end(), key) == out.end()) out.push_back(key);
    }
  }
  return out;
}

// The stencil's tiles found through the grid tables are the formula's, in
// the same order, where the tables cannot answer most: on tile and face
// edges, at a cube corner, where the tangent frame turns.
TEST(TileIndex, TilesAroundMatchTheFormulaOnEdgesAndCorners) {
  const double corner = 1.0 / std::sqrt(3.0);
  const struct {
    nav::Vec3 point;
    double radius;
  } cases[] = {
      {at(0, 0), 0.0},
      {at(0, 0), 250.0},
      {nav::normalise({1, 0, 1}), 40.0},                  // face edge between +x and +z
      {nav::normalise({1, 1e-9, 1}), 120.0},              // just off it
      {{corner, corner, corner}, 60.0},                   // three faces meet
      {{0, 1, 0}, 80.0},                                  // the tangent frame's other axis
      {nav::normalise({0.3, 0.95, 0.1}), 300.0},          // |y| > 0.9
      {cube::face_uv_dir(2, 313.0 / TILE_N, 0.5), 16.0},  // on a tile's edge line
      {nav::normalise({-0.7, 0.2, -0.7}), 500.0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tiles_around(c.point, c.radius), tiles_around_by_formula(c.point, c.radius))
        << c.point.x << ' ' << c.point.y << ' ' << c.point.z << " r " << c.radius;
  }
}

}  // namespace
