/*
 * Works out places on the planet's unit sphere: walkable spots around a point, the fine cells a
 * building's shapes cover, and scattered points split into bunches. The spiral, the coverage and
 * the grouping each lay their offsets along east and north in the tangent plane of one centre; the
 * first two then turn sampled points into FINE_N cells. Only publish_veins changes the NavData.
 */
#include "kelvo/server/nav/placement.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <unordered_set>

#include "kelvo/base/numeric.hpp"

namespace nav {

namespace {
constexpr double kGoldenAngle = 2.399963229728653;
// Half a fine cell in game units. Shapes are grown by this much, so a cell they merely brush can
// count as covered.
constexpr double kHalfCell = 0.6108119749762138;
// A third of a fine cell's angle in radians: about three samples per cell along each axis, so that
// none is stepped over.
constexpr double kThirdCellRad = 0.000031957933080950855;
}  // namespace

// Try i lies i golden angles round and sqrt(i) spacings out, which fills the disc evenly. The
// spacing is a length on the unit sphere, not in game units. Unwalkable tries are dropped, so
// fewer than count positions may come back.
std::vector<Vec3> spiral_positions(const NavData& nav, const Vec3& centre, std::uint64_t count, double spacing) {
  std::vector<Vec3> out;
  const Vec3 n = normalise(centre);
  if (count == 0) return out;
  if (is_walkable(nav, cell_of(n, FINE_N))) out.push_back(n);
  const Tangent tb = tangent_basis(n);
  // Bounds the search where little is walkable: 3 positions get a limit of 20, so 19 tries after
  // the centre. Saturation keeps a huge count from wrapping round to a small limit.
  const std::uint64_t limit = kelvo::saturating_add<std::uint64_t>(kelvo::saturating_mul<std::uint64_t>(count, 4), 8);
  for (std::uint64_t i = 1; i < limit && out.size() < count; ++i) {
    const double a = static_cast<double>(i) * kGoldenAngle;
    const double r = std::sqrt(static_cast<double>(i)) * spacing;
    const Vec3 p = sphere::step_from(n, tb, std::cos(a), std::sin(a), r);
    if (is_walkable(nav, cell_of(p, FINE_N))) out.push_back(p);
  }
  return out;
}

std::vector<std::uint64_t> footprint_cells(const std::vector<footprint::FootprintShape>& shapes, const Vec3& position,
                                           float angle) {
  double extent = 0.0;
  for (const auto& s : shapes) {
    // Offset plus half diagonal (or radius) bounds the shape's reach at any rotation: half extents
    // 3 and 4 at offset 2 reach 7.
    const double off = std::hypot(s.offset.first, s.offset.second);
    const double reach = s.is_box ? std::sqrt(s.half_extents.first * s.half_extents.first +
                                              s.half_extents.second * s.half_extents.second)
                                  : s.half_extents.first;
    extent = std::max(extent, off + reach);
  }
  if (!(extent > 0.0)) return {};
  // Whole cells out to the edge of the grown shapes. N = 3 gives m = 12 samples each way, one cell
  // of margin.
  const std::int64_t N = kelvo::saturating_cast<std::int64_t>(std::ceil((kHalfCell + extent) / FINE_CELL_GU));
  // A footprint wider than a face would only loop for ever.
  const std::int64_t m = std::clamp<std::int64_t>(kelvo::saturating_add<std::int64_t>(kelvo::saturating_mul<std::int64_t>(3, N), 3), 1, 3 * FINE_N);
  const Vec3 n = normalise(position);
  const Tangent tb = tangent_basis(n);
  const double th = static_cast<double>(angle);
  // The building's own axes, turned by its angle: at angle 0, X runs north and Z east. Shape
  // offsets are measured along these.
  const Vec3 A = tb.north * std::cos(th) - tb.east * std::sin(th);
  const Vec3 B = tb.east * std::cos(th) + tb.north * std::sin(th);
  std::unordered_set<std::uint64_t> keys;
  for (std::int64_t i = -m; i <= m; ++i) {
    for (std::int64_t j = -m; j <= m; ++j) {
      const Vec3 p = sphere::step_from(n, tb, static_cast<double>(j), static_cast<double>(i), kThirdCellRad);
      const Vec3 d = p - n;
      const double X = PLANET_RADIUS_GU * dot(d, A);
      const double Z = PLANET_RADIUS_GU * dot(d, B);
      for (const auto& s : shapes) {
        const double qx = X - s.offset.first, qz = Z - s.offset.second;
        bool covered;
        if (s.is_box) {
          // The box's yaw comes on top of the building's angle, which A and B already hold.
          const double phi = static_cast<double>(s.yaw);
          covered = std::fabs(std::cos(phi) * qx + std::sin(phi) * qz) <= s.half_extents.first + kHalfCell &&
                    std::fabs(std::cos(phi) * qz - std::sin(phi) * qx) <= s.half_extents.second + kHalfCell;
        } else {
          covered = std::sqrt(qx * qx + qz * qz) <= s.half_extents.first + kHalfCell;
        }
        if (covered) {
          // Neighbouring samples often share a cell and the set keeps it once; one covering shape
          // is enough.
          keys.insert(cell_of(p, FINE_N).key());
          break;
        }
      }
    }
  }
  std::vector<std::uint64_t> out(keys.begin(), keys.end());
  // The set's order is unspecified; sorting gives callers a stable, ascending list.
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::uint64_t> footprint_cells(const NavData& nav, const Vec3& position, float angle,
                                           protocol::BuildingKind kind) {
  auto it = nav.footprints.find(kind);
  if (it == nav.footprints.end()) return {};
  return footprint_cells(it->second, position, angle);
}

double footprint_radius(const NavData& nav, protocol::BuildingKind kind) {
  auto it = nav.footprints.find(kind);
  return it == nav.footprints.end() ? 0.0 : footprint::footprint_radius(it->second);
}

// Lays a square grid over the points and returns their indices by grid square. Groups stand in
// order of their first point, indices ascend within each, and empty squares give no group.
std::vector<std::vector<std::size_t>> group_points(const std::vector<Vec3>& points, std::uint64_t k) {
  std::vector<std::vector<std::size_t>> groups;
  if (points.empty()) return groups;
  Vec3 sum{0, 0, 0};
  for (const Vec3& p : points) sum = sum + p;
  const double len = length(sum);
  // Points that cancel out, such as two opposite ones, have no mean direction to project around,
  // so all go into one group.
  if (!(len > 0.0) || !std::isfinite(len)) {
    groups.emplace_back();
    for (std::size_t i = 0; i < points.size(); ++i) groups[0].push_back(i);
    return groups;
  }
  const Vec3 c = sum * (1.0 / len);
  const Tangent tb = tangent_basis(c);
  std::vector<double> xs, ys;
  xs.reserve(points.size());
  ys.reserve(points.size());
  for (const Vec3& p : points) {
    xs.push_back(PLANET_RADIUS_GU * dot(p - c, tb.east));
    ys.push_back(PLANET_RADIUS_GU * dot(p - c, tb.north));
  }
  const auto [xmin, xmax] = std::minmax_element(xs.begin(), xs.end());
  const auto [ymin, ymax] = std::minmax_element(ys.begin(), ys.end());
  // Squares per side, rounded down so that s * s does not exceed k: k = 10 gives 3 by 3. A k of 0
  // still gives one square.
  const std::uint64_t s = std::max<std::uint64_t>(
      kelvo::saturating_cast<std::uint64_t>(std::floor(std::sqrt(static_cast<double>(k)))), 1);
  const double sd = static_cast<double>(s);
  // The floor avoids dividing by zero when all points share a coordinate.
  const double wx = std::max((*xmax - *xmin) / sd, 1e-6);
  const double wy = std::max((*ymax - *ymin) / sd, 1e-6);
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::size_t> open;
  for (std::size_t i = 0; i < points.size(); ++i) {
    // The point at the maximum divides to exactly s or so and belongs in the last column, s - 1.
    const std::uint64_t col = std::min(kelvo::saturating_cast<std::uint64_t>(std::floor((xs[i] - *xmin) / wx)), s - 1);
    const std::uint64_t row = std::min(kelvo::saturating_cast<std::uint64_t>(std::floor((ys[i] - *ymin) / wy)), s - 1);
    auto [it, fresh] = open.try_emplace({col, row}, groups.size());
    if (fresh) groups.emplace_back();
    groups[it->second].push_back(i);
  }
  return groups;
}

void publish_veins(NavData& nav, const std::vector<veins::Vein>& list) {
  std::vector<Vec3> positions;
  positions.reserve(list.size());
  // Readers such as the tree placement's VeinGrid count on unit vectors, whose coordinates stay
  // within -1 and 1.
  for (const auto& v : list) positions.push_back(normalise(v.pos));
  nav.veins.set(VeinIndex::build(std::move(positions)));
}

}  // namespace nav
