/*
 * Numbers the cells of an 8 by 8 grid on each cube face and collects the distinct cells met by a 5
 * by 5 pattern of steps around a point.
 */
#include "kelvo/server/interest.hpp"

#include <algorithm>
#include <numbers>

#include "kelvo/base/numeric.hpp"

namespace server {

namespace {
std::uint64_t eighth(double t) {
  // The clamp puts t = 1.0, which gives 8, into the last cell, 7.
  const std::int64_t i = kelvo::saturating_cast<std::int64_t>(t * 8.0);
  return static_cast<std::uint64_t>(std::clamp<std::int64_t>(i, 0, 7));
}
}  // namespace

InterestCell interest_cell_of(const nav::Vec3& dir) {
  const cube::FaceUv f = nav::face_uv(dir);
  // Face 2 with v 0.5 and u 0.25 gives 2 * 64 + 4 * 8 + 2 = 162.
  return static_cast<std::uint64_t>(f.face) * 64 + eighth(f.v) * 8 + eighth(f.u);
}

std::vector<InterestCell> interest_cells_around(const nav::Vec3& p) {
  const nav::Vec3 n = nav::normalise(p);
  const sphere::LocalFrame frame = sphere::local_frame(n);
  constexpr double step = std::numbers::pi / 16.0;
  std::vector<InterestCell> out;
  out.reserve(25);
  for (int t = -2; t <= 2; ++t) {
    for (int a = -2; a <= 2; ++a) {
      const InterestCell c = interest_cell_of(sphere::step_from(n, frame, a, t, step));
      if (std::find(out.begin(), out.end(), c) == out.end()) out.push_back(c);
    }
  }
  return out;
}

}  // namespace server
