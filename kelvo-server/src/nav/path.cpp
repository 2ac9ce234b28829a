/*
 * Finds walking routes over the cell grids and reshapes them. find_path moves an unwalkable goal
 * to nearby ground, then picks a search by distance: the coarse graph for long routes, a fine
 * search inside a corridor for middling ones, a plain fine search for short ones. The cells found
 * become points, and simplify_path drops those that a clear straight line can skip. offset_path
 * shifts the inner points of a route, and path_cells lists the coarse cells it touches.
 */
#include "kelvo/server/nav/path.hpp"

#include <algorithm>
#include <numbers>

#include "kelvo/server/nav/search.hpp"

namespace nav {

namespace {

constexpr double kGraphRouteRad = 0.07363107781851078;
constexpr double kCorridorRouteRad = 0.01227184630308513;
constexpr double kSightStep = 2.3968449810713143e-05;
constexpr double kCellsStep = 0.0015339807878856412;
constexpr double kPi = std::numbers::pi;

// Ring r point j of 8r around a centre, r ring widths out.
Vec3 ring_point(const Vec3& c, const Tangent& tb, int r, int j, double width) {
  // Ring 2 has 16 points, so j = 4 is a quarter turn. 8r points on a circle 2 pi r widths long lie
  // about 0.79 of a width apart.
  const double th = 2.0 * kPi * static_cast<double>(j) / static_cast<double>(8 * r);
  return sphere::step_from(c, tb, std::cos(th), std::sin(th), static_cast<double>(r) * width);
}

bool segment_clear(const WalkContext& ctx, const Vec3& a0, const Vec3& b0) {
  const Vec3 a = normalise(a0), b = normalise(b0);
  // At least one step is taken, so t is never 0 / 0 when both ends coincide.
  const double count_f = std::max(1.0, std::ceil(angle(a, b) / kSightStep));
  // A NaN end gives one sample; a huge count cannot happen on unit vectors.
  const std::uint64_t count = std::isnan(count_f) ? 1 : static_cast<std::uint64_t>(count_f);
  const cube::FaceGrid& grid = *cube::FaceGrid::of(FINE_N);
  // Samples come four to a cell: a cell found walkable is not asked again.
  std::optional<NavCell> last_clear;
  for (std::uint64_t s = 0; s <= count; ++s) {
    const double t = static_cast<double>(s) / static_cast<double>(count);
    // sphere::along_chord before its normalising, which the cell rarely needs.
    const Vec3 chord = a * (1.0 - t) + b * t;
    std::optional<NavCell> c = sure_cell_of(grid, chord);
    if (!c) c = cell_of(normalise(chord), FINE_N);
    if (last_clear && *last_clear == *c) continue;
    if (!ctx.is_walkable(*c)) return false;
    last_clear = c;
  }
  return true;
}

}  // namespace

std::optional<NavCell> snap_to_graph(const CoarseGraph& graph, const NavCell& c) {
  if (graph.is_node(c)) return c;
  const Vec3 C = cell_center(c, COARSE_N);
  const Tangent tb = tangent_basis(C);
  // Rings grow by one coarse cell, so nearer nodes are met first; the search gives up after 24.
  for (int r = 1; r <= 24; ++r) {
    for (int j = 0; j < 8 * r; ++j) {
      const NavCell q = cell_of(ring_point(C, tb, r, j, kPi / 1024.0), COARSE_N);
      if (graph.is_node(q)) return q;
    }
  }
  return std::nullopt;
}

PointPath simplify_path(const NavData& nav, const PointPath& p) {
  const std::size_t m = p.size();
  if (m <= 2) return p;
  const WalkContext ctx(nav);
  PointPath out{p[0]};
  std::size_t a = 0;
  while (a < m - 1) {
    // The next point is the default even when no segment is clear, so each pass moves forward.
    std::size_t best = a + 1;
    const std::size_t last = std::min(m - 1, a + 48);
    // The scan does not stop at a blocked segment: a later point may be visible again, and the
    // farthest clear one within 48 wins.
    for (std::size_t b = a + 1; b <= last; ++b) {
      if (segment_clear(ctx, p[a], p[b])) best = b;
    }
    out.push_back(p[best]);
    a = best;
  }
  return out;
}

std::optional<PointPath> find_path(const NavData& nav, const Vec3& start, const Vec3& goal) {
  const Vec3 S = normalise(start);
  Vec3 T = normalise(goal);
  const NavCell cs = cell_of(S, FINE_N);
  NavCell cg = cell_of(T, FINE_N);
  const NavCell goal_cell = cg;
  // Only the goal is tested, not the start. Finding no walkable cell within 48 rings of the goal
  // is the one case that returns nullopt.
  if (!is_walkable(nav, cg)) {
    const Vec3 P0 = cell_center(cg, FINE_N);
    const Tangent tb = tangent_basis(P0);
    bool found = false;
    for (int r = 1; r <= 48 && !found; ++r) {
      for (int j = 0; j < 8 * r; ++j) {
        const NavCell c = cell_of(ring_point(P0, tb, r, j, kPi / 32768.0), FINE_N);
        if (is_walkable(nav, c)) {
          cg = c;
          found = true;
          break;
        }
      }
    }
    if (!found) return std::nullopt;
  }
  if (!(cg == goal_cell)) T = cell_center(cg, FINE_N);
  if (cg == cs) return PointPath{S, T};
  const double d = angle(S, T);

  // With no graph, no node near either end or no route between them, control falls through to the
  // fine search below.
  if (d > kGraphRouteRad) {
    if (auto graph = nav.coarse_graph()) {
      const auto a = snap_to_graph(*graph, cell_of(S, COARSE_N));
      const auto b = snap_to_graph(*graph, cell_of(T, COARSE_N));
      if (a && b) {
        const AstarResult r = astar_graph(*graph, *a, *b);
        if (r.reached) {
          PointPath pts{S};
          // Index 0 is skipped because S stands in for the centre of the first cell.
          for (std::size_t i = 1; i < r.cells.size(); ++i) pts.push_back(cell_center(r.cells[i], COARSE_N));
          pts.push_back(T);
          return simplify_path(nav, pts);
        }
      }
    }
  }

  AstarResult r;
  if (d > kCorridorRouteRad) {
    if (auto corridor = build_corridor(nav, S, T)) {
      r = astar(nav, cs, cg, FINE_N, false, &*corridor);
      // The corridor may shut out the only way round, so a failed search is repeated without it.
      if (!r.reached) r = astar(nav, cs, cg, FINE_N, false, nullptr);
    } else {
      r = astar(nav, cs, cg, FINE_N, false, nullptr);
    }
  } else {
    r = astar(nav, cs, cg, FINE_N, false, nullptr);
  }
  PointPath pts{S};
  for (std::size_t i = 1; i < r.cells.size(); ++i) pts.push_back(cell_center(r.cells[i], FINE_N));
  // An unreached route keeps the last cell astar gave instead of T, so a returned path does not
  // prove that the goal was reached.
  if (r.reached && r.cells.size() > 1) pts.back() = T;
  return simplify_path(nav, pts);
}

PointPath offset_path(const NavData& nav, const Vec3& unit_start, const PointPath& q, const Vec3& unit_goal, double a,
                      double b) {
  // offset_path_points gives up its WalkContext on return, before simplify_path takes its own.
  return simplify_path(nav, offset_path_points(nav, unit_start, q, unit_goal, a, b));
}

PointPath offset_path_points(const NavData& nav, const Vec3& unit_start, const PointPath& q, const Vec3& unit_goal,
                             double a, double b) {
  const Vec3 S = normalise(unit_start), T = normalise(unit_goal);
  const std::size_t m = q.size();
  PointPath out{S};
  if (m <= 2 || (a == 0.0 && b == 0.0)) {
    for (std::size_t j = 1; j + 1 < m; ++j) out.push_back(q[j]);
    out.push_back(T);
    return out;
  }
  // One read lock and one look at the grid for the whole path, not two
  // locks per candidate point.
  const WalkContext ctx(nav);
  for (std::size_t j = 1; j + 1 < m; ++j) {
    const Vec3 p = normalise(q[j]);
    const Vec3 raw = normalise(q[j + 1]) - normalise(q[j - 1]);
    const double l2 = dot(raw, raw);
    // Neighbours that coincide give no heading, so the point stays put; the negated test also
    // catches NaN.
    if (!(l2 >= 1e-12) || !std::isfinite(l2)) {
      out.push_back(p);
      continue;
    }
    const Vec3 h = normalise(raw);
    Vec3 s = cross(p, h);
    const double sl = length(s);
    s = (sl > 0.0 && std::isfinite(sl)) ? s * (1.0 / sl) : Vec3{0, 0, 0};
    Vec3 chosen = p;
    // With a = 10 the sideways shift is tried at 10, 6.6 and 3.3 game units. If none is walkable
    // the point stays at p, which is not tested itself.
    for (double k : {1.0, 0.66, 0.33}) {
      const Vec3 cand = normalise(p + s * (k * a / PLANET_RADIUS_GU) + h * (k * b / PLANET_RADIUS_GU));
      if (ctx.is_walkable(cell_of(cand, FINE_N))) {
        chosen = cand;
        break;
      }
    }
    out.push_back(chosen);
  }
  out.push_back(T);
  return out;
}

std::vector<std::uint64_t> path_cells(const PointPath& p) {
  std::vector<std::uint64_t> keys;
  if (p.size() < 2) return keys;
  for (std::size_t i = 0; i + 1 < p.size(); ++i) {
    const Vec3 a = normalise(p[i]), b = normalise(p[i + 1]);
    const double cf = std::max(1.0, std::ceil(angle(a, b) / kCellsStep));
    const std::uint64_t count = std::isnan(cf) ? 1 : static_cast<std::uint64_t>(cf);
    for (std::uint64_t s = 0; s <= count; ++s) {
      const double t = static_cast<double>(s) / static_cast<double>(count);
      const std::uint64_t k = cell_of(sphere::along_chord(a, b, t), COARSE_N).key();
      if (keys.empty() || keys.back() != k) keys.push_back(k);
    }
  }
  // The check above only drops repeats in a row; a route that comes back to a cell needs this
  // sort, which gives up the order of travel.
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  return keys;
}

}  // namespace nav
