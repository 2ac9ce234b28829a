/*
 * Derives the values that follow from protocol records: a tint from a player id, the progress,
 * outputs and output rate of a building, and the navigation cells around a point. The building
 * methods read the balance or the yield rules on each call and store nothing. The cell builder
 * projects the centre onto one cube face and walks a clamped index window there.
 */
#include "kelvo/protocol/records.hpp"

#include <algorithm>
#include <cmath>

#include "kelvo/base/numeric.hpp"
#include "kelvo/core/cube.hpp"
#include "kelvo/protocol/yield.hpp"
#include "kelvo/core/sphere.hpp"

namespace protocol {

// The sum ignores byte order, so ids with the same bytes in another order share a seed. Bytes
// adding up to 300 give 44.
std::uint8_t territory_tint_seed(const PlayerId& player) {
  unsigned sum = 0;
  for (std::uint8_t b : player) sum += b;
  return static_cast<std::uint8_t>(sum % 256);
}

TerritoryEntry make_territory_entry(const PlayerId& player, const Vec3& centre, double radius) {
  return TerritoryEntry{player, centre, radius, territory_tint_seed(player)};
}

// With a cost of 100 and 30 still missing this gives 0.7. A kind without a cost counts as
// finished, which also avoids dividing by zero.
float BuildingRecord::construction_progress(const balance::Balance& b) const {
  if (completed) return 1.0f;
  std::uint64_t cost = 0;
  for (const auto& e : b.params(kind).build_cost) cost += e.amount;
  if (cost == 0) return 1.0f;
  std::uint64_t lacking = 0;
  for (const auto& e : missing) lacking += e.amount;
  // The missing amounts can exceed the cost, and the unsigned subtraction would then wrap, so
  // progress stops at 0.
  std::uint64_t have = lacking > cost ? 0 : cost - lacking;
  return static_cast<float>(have) / static_cast<float>(cost);
}

// Works on a copy of the balance entries: a chosen crop replaces the resource of the cereal
// entries and leaves their amounts and the other outputs alone.
Stock BuildingRecord::outputs(const balance::Balance& b) const {
  Stock out;
  out.entries = b.params(kind).outputs.entries;
  if (crop) {
    for (auto& e : out.entries) {
      if (is_cereal(e.resource)) e.resource = *crop;
    }
  }
  return out;
}

float BuildingRecord::production_rate(double day_of_year, double days_per_year) const {
  double r = sphere::length(position);
  // The y axis is the polar one, and the factor turns radians into degrees. The clamp keeps
  // rounding from pushing the ratio outside the domain of asin, and a position at the origin
  // counts as the equator.
  double latitude = r < 1e-9 ? 0.0 : std::asin(std::clamp(position.y / r, -1.0, 1.0)) * 57.29577951308232;
  float factor = yield_factor(kind, latitude, day_of_year, days_per_year);
  return factor * std::max(yield_scale, 0.0f);
}

namespace {

struct Span {
  std::uint32_t begin = 0;
  std::uint32_t end = 0;
};

// floor(max(t - h, 0) x n) up to, not including, min(ceil(min(t + h, 1) x n), n),
// both clamped to the u32 range first.
Span index_span(double t, double h, std::uint32_t n) {
  // With t = 0.5, h = 0.25 and n = 10 the bounds are 2.5 and 7.5, which widen to cells 2 to 7.
  double lo = std::floor(std::max(t - h, 0.0) * static_cast<double>(n));
  double hi = std::ceil(std::min(t + h, 1.0) * static_cast<double>(n));
  return Span{kelvo::saturating_cast<std::uint32_t>(lo), std::min(kelvo::saturating_cast<std::uint32_t>(hi), n)};
}

}  // namespace

std::vector<NavCell> nav_region_cells(const Vec3& centre, float half_width, bool fine, const NavWalkable& walkable) {
  std::vector<NavCell> cells;
  const cube::FaceUv f = cube::dir_to_face_uv(sphere::normalise(centre));
  const std::uint32_t n = fine ? NAV_FINE_CELLS : NAV_COARSE_CELLS;
  // A cube face covers a quarter turn, so dividing by half of pi turns an angle into a fraction of
  // the face. The window is cut at the face edge and does not go on to a neighbouring face.
  const double h = std::clamp(static_cast<double>(half_width) / (3.14159265358979323846 / 2.0), 0.0, 1.0);
  const Span cols = index_span(f.u, h, n);
  const Span rows = index_span(f.v, h, n);
  const double dn = static_cast<double>(n);
  for (std::uint32_t i = rows.begin; i < rows.end; ++i) {
    for (std::uint32_t k = cols.begin; k < cols.end; ++k) {
      // A region over the limit is cut short in row order, so the cells lost are those of the last
      // rows.
      if (cells.size() == MAX_NAV_CELLS_PER_MSG) return cells;
      auto corner = [&](std::uint32_t c, std::uint32_t r) {
        return cube::face_uv_dir(f.face, static_cast<double>(c) / dn, static_cast<double>(r) / dn);
      };
      cells.push_back(NavCell{{corner(k, i), corner(k + 1, i), corner(k + 1, i + 1), corner(k, i + 1)},
                              walkable ? walkable(f.face, k, i) : false});
    }
  }
  return cells;
}

}  // namespace protocol
