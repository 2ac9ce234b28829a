/*
 * Maps directions to cells of an n by n grid on a cube face, and cells back to the direction of
 * their middle, using the precomputed face grid where there is one for n and plain trigonometry
 * otherwise.
 */
#include "kelvo/server/nav/cell.hpp"

#include <algorithm>
#include <numbers>

#include "kelvo/base/numeric.hpp"

namespace nav {

namespace {

std::uint32_t index_of(double t, std::uint32_t n) {
  // The clamps below matter at the edges: with n = 4, t = 1.0 floors to 4 and comes back as 3.
  const double f = std::floor(t * static_cast<double>(n));
  const std::int64_t i = kelvo::saturating_cast<std::int64_t>(f);
  if (i < 0) return 0;
  if (i >= static_cast<std::int64_t>(n)) return n - 1;
  return static_cast<std::uint32_t>(i);
}

}  // namespace

NavCell cell_of(const Vec3& dir, std::uint32_t n) {
  if (const cube::FaceGrid* g = cube::FaceGrid::of(n)) {
    if (auto c = sure_cell_of(*g, dir)) return *c;
  }
  const cube::FaceUv f = cube::dir_to_face_uv(dir);
  return NavCell{index_of(f.u, n), index_of(f.v, n), f.face};
}

Vec3 cell_center(const NavCell& c, std::uint32_t n) {
  constexpr double quarter = std::numbers::pi / 4.0;
  static_assert(quarter == cube::FRAC_PI_4);
  // With n = 2 and c.u = 0 the fallback angle is (0.5 / 2 * 2 - 1) * pi/4 = -pi/8.
  const double dn = static_cast<double>(n);
  const cube::FaceGrid* g = cube::FaceGrid::of(n);
  // The table holds these tangents where it covers the cell.
  const double a = g != nullptr && c.u < n ? g->centre_plane(c.u)
                                            : std::tan(((static_cast<double>(c.u) + 0.5) / dn * 2.0 - 1.0) * quarter);
  const double b = g != nullptr && c.v < n ? g->centre_plane(c.v)
                                            : std::tan(((static_cast<double>(c.v) + 0.5) / dn * 2.0 - 1.0) * quarter);
  const cube::FaceAxes& f = cube::FACES[c.face % 6];
  return normalise(f.n + f.u * a + f.v * b);
}

}  // namespace nav
