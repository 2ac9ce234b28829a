/*
 * Turns areas and paths on the sphere into grid cells. region_path_request lists the cells of a
 * window on one cube face with their corners and walkability, cut down to a budget; the other two
 * sample points at fixed angular steps and look up the cell under each, to collect coarse keys or
 * to test a path against blocked fine ones. Nothing here changes the NavData.
 */
#include "kelvo/server/nav/region.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "kelvo/base/numeric.hpp"

namespace nav {

namespace {

// Grid lines are evenly spaced in angle, from -45 to 45 degrees across a face, hence the tangent:
// col = n / 2 gives 0, the middle. A col or row of n is valid and gives the far edge.
Vec3 grid_point(std::uint8_t face, std::uint64_t col, std::uint64_t row, std::uint32_t n) {
  constexpr double q = std::numbers::pi / 4.0;
  const double a = (static_cast<double>(col) / n * 2.0 - 1.0) * q;
  const double b = (static_cast<double>(row) / n * 2.0 - 1.0) * q;
  const cube::FaceAxes& f = cube::FACES[face % 6];
  return normalise(f.n + f.u * std::tan(a) + f.v * std::tan(b));
}

// Narrows [lo, hi) to `side` cells around the centre's cell.
void narrow(std::uint64_t& lo, std::uint64_t& hi, double t, std::uint32_t n, std::uint64_t side, std::uint64_t half) {
  if (hi - lo <= side) return;
  // Needs hi > lo, which the caller has checked. With [0, 100), side 10 and centre cell 50 the
  // result is [45, 55); at centre cell 98 it is [93, 100), as the window is cut at the edge and
  // not shifted back.
  const std::uint64_t cc = std::clamp<std::uint64_t>(
      kelvo::saturating_cast<std::uint64_t>(std::floor(t * n)), lo, hi - 1);
  // The test comes before the subtraction because unsigned cc - half would wrap.
  lo = std::max(lo, cc < half ? 0 : cc - half);
  hi = std::min(hi, lo + side);
}

}  // namespace

std::vector<protocol::NavCell> region_path_request(const NavData& nav, const Vec3& centre, double radius, bool fine,
                                                   std::uint64_t budget) {
  const std::uint32_t N = fine ? FINE_N : COARSE_N;
  const cube::FaceUv f = cube::dir_to_face_uv(normalise(centre));
  // The radius is an angle in radians, turned into a share of the face's 90 degrees: pi / 8 gives
  // 0.25. The window stops at the edge of the centre's face.
  const double h = std::clamp(radius / (std::numbers::pi / 2.0), 0.0, 1.0);
  const double dn = static_cast<double>(N);
  // Must precede the casts to cell indices, which have no meaning for a NaN.
  if (std::isnan(f.u) || std::isnan(f.v) || std::isnan(h)) return {};
  std::uint64_t c0 = kelvo::saturating_cast<std::uint64_t>(std::floor(std::max(f.u - h, 0.0) * dn));
  std::uint64_t c1 = std::min<std::uint64_t>(N, kelvo::saturating_cast<std::uint64_t>(std::ceil(std::min(f.u + h, 1.0) * dn)));
  std::uint64_t r0 = kelvo::saturating_cast<std::uint64_t>(std::floor(std::max(f.v - h, 0.0) * dn));
  std::uint64_t r1 = std::min<std::uint64_t>(N, kelvo::saturating_cast<std::uint64_t>(std::ceil(std::min(f.v + h, 1.0) * dn)));
  if (c1 <= c0 || r1 <= r0) return {};
  // A square of this side fits the budget: 1000 gives 31, at most 961 cells. A budget of 0 empties
  // both ranges.
  const std::uint64_t side = static_cast<std::uint64_t>(std::floor(std::sqrt(static_cast<double>(budget))));
  const std::uint64_t half = side / 2;
  narrow(c0, c1, f.u, N, side, half);
  narrow(r0, r1, f.v, N, side, half);

  // Fetched once, so the whole reply describes one graph; without a graph every coarse cell is
  // reported unwalkable.
  const auto graph = fine ? nullptr : nav.coarse_graph();
  std::vector<protocol::NavCell> out;
  out.reserve((c1 - c0) * (r1 - r0));
  for (std::uint64_t r = r0; r < r1; ++r) {
    for (std::uint64_t c = c0; c < c1; ++c) {
      const NavCell cell{static_cast<std::uint32_t>(c), static_cast<std::uint32_t>(r), f.face};
      bool walkable;
      if (fine) {
        walkable = is_walkable(nav, cell);
      } else {
        walkable = graph != nullptr && graph->is_node(cell);
      }
      protocol::NavCell rc;
      // The corners run round the cell's outline; neighbours compute shared corners from the same
      // indices, so they meet exactly.
      rc.corners = {grid_point(f.face, c, r, N), grid_point(f.face, c + 1, r, N), grid_point(f.face, c + 1, r + 1, N),
                    grid_point(f.face, c, r + 1, N)};
      rc.walkable = walkable;
      out.push_back(rc);
    }
  }
  return out;
}

// Samples the point and eight places around it. Several may fall in one cell, so one to nine
// distinct keys return, in ascending order.
std::vector<std::uint64_t> coarse_cells_around(const Vec3& point) {
  const Vec3 n = normalise(point);
  const Tangent tb = tangent_basis(n);
  std::vector<std::uint64_t> keys;
  for (int a = -1; a <= 1; ++a) {
    for (int b = -1; b <= 1; ++b) {
      keys.push_back(cell_of(sphere::step_from(n, tb, b, a, 0.0030679615757712823), COARSE_N).key());
    }
  }
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  return keys;
}

bool path_crosses_cells(const std::vector<Vec3>& path, const std::unordered_set<std::uint64_t>& blocked) {
  if (path.size() < 2 || blocked.empty()) return false;
  for (std::size_t k = 0; k + 1 < path.size(); ++k) {
    const Vec3 a = normalise(path[k]), b = normalise(path[k + 1]);
    // Steps of at most about half a fine cell's angle: 0.0001 radians takes 3. Coincident points
    // still get one step.
    const double sf = std::max(1.0, std::ceil(angle(a, b) / 0.000047936899621426287));
    const std::uint64_t steps = std::isnan(sf) ? 1 : static_cast<std::uint64_t>(sf);
    // The path's very first point is not tested, though later samples in its cell are. Other
    // segments start at 0, repeating the joint.
    for (std::uint64_t s = (k == 0 ? 1 : 0); s <= steps; ++s) {
      const double t = static_cast<double>(s) / static_cast<double>(steps);
      const Vec3 q = sphere::along_chord(a, b, t);
      if (blocked.contains(cell_of(q, FINE_N).key())) return true;
    }
  }
  return false;
}

}  // namespace nav
