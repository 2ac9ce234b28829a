/*
 * Maps directions on the sphere to tile keys and lists the tiles near a point. The listing samples
 * a square stencil on the tangent plane and keeps each key once, in the order first met.
 */
#include "kelvo/server/tile_index.hpp"

#include <algorithm>

#include "kelvo/base/key_set.hpp"
#include "kelvo/base/numeric.hpp"

namespace server {

namespace {
constexpr double kStencilStep = 0.0012556898446083817;  // 16 game units
}

std::uint64_t tile_key(const nav::Vec3& dir) { return nav::cell_of(nav::normalise(dir), TILE_N).key(); }

std::vector<std::uint64_t> tiles_around(const nav::Vec3& point, double radius) {
  const nav::Vec3 n = nav::normalise(point);
  const nav::Tangent tb = nav::tangent_basis(n);
  // Half-width in steps, with two to spare: radius 100 gives ceil(6.25) + 2 = 9, a stencil of 19
  // by 19 points. The cast saturates and the sum is 64-bit, so a huge radius does not overflow.
  const std::int64_t h =
      std::max<std::int64_t>(2, static_cast<std::int64_t>(kelvo::saturating_cast<std::int32_t>(std::ceil(radius / 16.0))) + 2);
  const cube::FaceGrid* grid = cube::FaceGrid::of(TILE_N);
  kelvo::KeySet seen;
  std::vector<std::uint64_t> out;
  std::uint64_t last = kelvo::KeySet::EMPTY;
  for (std::int64_t a = -h; a <= h; ++a) {
    for (std::int64_t b = -h; b <= h; ++b) {
      // sphere::step_from before its normalising, which the tile rarely needs.
      const nav::Vec3 v = n + (tb.east * static_cast<double>(b) + tb.north * static_cast<double>(a)) * kStencilStep;
      const auto sure = grid != nullptr ? nav::sure_cell_of(*grid, v) : std::nullopt;
      // Where the grid gives no sure cell, the point is normalised and looked up by tile_key; both
      // routes must agree on the key.
      const std::uint64_t key = sure ? sure->key() : tile_key(nav::normalise(v));
      // Stencil points 16 game units apart often share a tile with the one before.
      if (key == last) continue;
      last = key;
      if (seen.insert(key)) out.push_back(key);
    }
  }
  return out;
}

}  // namespace server
