#include "kelvo/server/tile_index.hpp"

#include <algorithm>
#include <array>
#include <unordered_set>

#include "kelvo/base/numeric.hpp"

namespace server {

namespace {
constexpr double kStencilStep = 0.0012556898446083817;  // 16 game units
}

std::uint64_t tile_key(const nav::Vec3& dir) { return nav::cell_of(nav::normalise(dir), TILE_N).key(); }

std::vector<std::uint64_t> tiles_around(const nav::Vec3& point, double radius) {
  const nav::Vec3 n = nav::normalise(point);
  const nav::Tangent tb = nav::tangent_basis(n);
  const std::int64_t h =
      std::max<std::int64_t>(2, static_cast<std::int64_t>(kelvo::saturating_cast<std::int32_t>(std::ceil(radius / 16.0))) + 2);
  const std::int64_t side = 2 * h + 1;
  const bool small = side * side <= 256;
  std::array<std::uint64_t, 256> seen_small{};
  std::size_t seen_count = 0;
  std::unordered_set<std::uint64_t> seen_big;
  std::vector<std::uint64_t> out;
  for (std::int64_t a = -h; a <= h; ++a) {
    for (std::int64_t b = -h; b <= h; ++b) {
      const std::uint64_t key =
          tile_key(sphere::step_from(n, tb, static_cast<double>(b), static_cast<double>(a), kStencilStep));
      if (small) {
        if (std::find(seen_small.begin(), seen_small.begin() + seen_count, key) != seen_small.begin() + seen_count) continue;
        seen_small[seen_count++] = key;
      } else if (!seen_big.insert(key).second) {
        continue;
      }
      out.push_back(key);
    }
  }
  return out;
}

}  // namespace server
