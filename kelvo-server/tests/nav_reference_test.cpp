// The table-driven cell lookups and the search that reuses its nodes against
// the plain formulas and the plain search they replace: the same cells, the
// same neighbours, the same paths (cells, order and tie-breaks) on the sample
// world's ground.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <unordered_map>

#include <fmt/format.h>

#include "kelvo/server/nav/boot.hpp"
#include "kelvo/server/nav/cell.hpp"
#include "kelvo/server/nav/data.hpp"
#include "kelvo/server/nav/grid.hpp"
#include "kelvo/server/nav/path.hpp"
#include "kelvo/server/nav/search.hpp"
#include "nav_sample_world.hpp"

using namespace nav;

namespace {

// The formula route: projection with atan, centres with tan, steps
// normalised before the lookup.
namespace plain {

std::uint32_t index_of(double t, std::uint32_t n) {
  const double f = std::floor(t * static_cast<double>(n));
  if (!(f >= 0.0)) return 0;
  if (f >= static_cast<double>(n)) return n - 1;
  return static_cast<std::uint32_t>(f);
}

NavCell cell_of(const Vec3& dir, std::uint32_t n) {
  const cube::FaceUv f = cube::dir_to_face_uv(dir);
  return NavCell{plain::index_of(f.u, n), plain::index_of(f.v, n), f.face};
}

Vec3 cell_center(const NavCell& c, std::uint32_t n) {
  const double quarter = std::numbers::pi / 4.0;
  const double dn = static_cast<double>(n);
  const double a = std::tan(((static_cast<double>(c.u) + 0.5) / dn * 2.0 - 1.0) * quarter);
  const double b = std::tan(((static_cast<double>(c.v) + 0.5) / dn * 2.0 - 1.0) * quarter);
  const cube::FaceAxes& f = cube::FACES[c.face % 6];
  return normalise(f.n + f.u * a + f.v * b);
}

std::array<std::optional<NavCell>, 8> neighbor_cells(const NavCell& cell, const Vec3& P, std::uint32_t n) {
  const Tangent tb = tangent_basis(P);
  const double width = (std::numbers::pi / 2.0) / static_cast<double>(n);
  std::array<std::optional<NavCell>, 8> out;
  for (int i = 0; i < 8; ++i) {
    const double theta = static_cast<double>(i) * std::numbers::pi / 4.0;
    const double s = width * ((i & 1) ? 1.45 : 1.05);
    const NavCell c = plain::cell_of(sphere::step_from(P, tb, std::cos(theta), std::sin(theta), s), n);
    if (!(c == cell)) out[static_cast<std::size_t>(i)] = c;
  }
  return out;
}

bool coarse_walkable(const WalkContext& ctx, const NavCell& cell, std::uint32_t n) {
  const Vec3 c = plain::cell_center(cell, n);
  if (!ctx.is_walkable(plain::cell_of(c, FINE_N))) return false;
  const Tangent tb = tangent_basis(c);
  const double d = 0.35 * (std::numbers::pi / 2.0) / static_cast<double>(n);
  const Vec3 probes[4] = {sphere::step_from(c, tb, 1, 0, d), sphere::step_from(c, tb, -1, 0, d),
                          sphere::step_from(c, tb, 0, 1, d), sphere::step_from(c, tb, 0, -1, d)};
  for (const Vec3& p : probes) {
    if (!ctx.is_walkable(plain::cell_of(p, FINE_N))) return false;
  }
  return true;
}

// A* with a node per visit of the map, every centre and heuristic computed
// where it is used, and stale heap entries expanded again.
template <class Walk, class Enter>
AstarResult run_astar(const NavCell& start, const NavCell& goal, std::uint32_t n, Walk&& walkable, Enter&& may_enter) {
  struct Slot {
    double g;
    std::uint64_t from;
  };
  constexpr std::uint64_t NONE = ~std::uint64_t{0};
  const Vec3 G = plain::cell_center(goal, n);
  std::unordered_map<std::uint64_t, Slot> map;
  OpenHeap open;
  map[start.key()] = Slot{0.0, NONE};
  const double h0 = angle(plain::cell_center(start, n), G);
  open.push({h0, start});
  NavCell best = start;
  double best_h = h0;
  std::uint64_t counter = 0;
  bool reached = false;
  while (!open.empty()) {
    const OpenEntry e = open.pop();
    if (e.cell == goal) {
      reached = true;
      break;
    }
    if (++counter > MAX_EXPANSIONS) break;
    const double g = map.at(e.cell.key()).g;
    const Vec3 W = plain::cell_center(e.cell, n);
    const auto nb = plain::neighbor_cells(e.cell, W, n);
    std::array<std::int8_t, 8> walk{-1, -1, -1, -1, -1, -1, -1, -1};
    auto ok = [&](int i) {
      if (!nb[i]) return false;
      if (walk[i] < 0) walk[i] = walkable(*nb[i]) ? 1 : 0;
      return walk[i] == 1;
    };
    for (int i = 0; i < 8; ++i) {
      if (!ok(i)) continue;
      const NavCell& c = *nb[i];
      if (!may_enter(c)) continue;
      if ((i & 1) && !(ok(i - 1) && ok((i + 1) & 7))) continue;
      const Vec3 C = plain::cell_center(c, n);
      const double tentative = g + angle(W, C);
      auto it = map.find(c.key());
      if (it != map.end() && !(tentative < it->second.g - 1e-12)) continue;
      map[c.key()] = Slot{tentative, e.cell.key()};
      const double h = angle(C, G);
      if (h < best_h) {
        best_h = h;
        best = c;
      }
      open.push({tentative + h, c});
    }
  }
  AstarResult r;
  r.reached = reached;
  for (std::uint64_t k = (reached ? goal : best).key();;) {
    r.cells.push_back(NavCell::from_key(k));
    auto it = map.find(k);
    if (it == map.end() || it->second.from == NONE) break;
    k = it->second.from;
  }
  std::reverse(r.cells.begin(), r.cells.end());
  return r;
}

AstarResult astar(const NavData& nav, const NavCell& s, const NavCell& g, std::uint32_t n, bool coarse_mode,
                  const Corridor* corridor) {
  const WalkContext ctx(nav);
  auto may_enter = [&](const NavCell& c) { return corridor == nullptr || corridor->contains(NavCell{c.u / 16, c.v / 16, c.face}.key()); };
  if (coarse_mode) return plain::run_astar(s, g, n, [&](const NavCell& c) { return plain::coarse_walkable(ctx, c, n); }, may_enter);
  return plain::run_astar(s, g, n, [&](const NavCell& c) { return ctx.is_walkable(c); }, may_enter);
}

bool segment_clear(const WalkContext& ctx, const Vec3& a0, const Vec3& b0) {
  const Vec3 a = normalise(a0), b = normalise(b0);
  const double count_f = std::max(1.0, std::ceil(angle(a, b) / 2.3968449810713143e-05));
  const std::uint64_t count = std::isnan(count_f) ? 1 : static_cast<std::uint64_t>(count_f);
  for (std::uint64_t s = 0; s <= count; ++s) {
    const double t = static_cast<double>(s) / static_cast<double>(count);
    if (!ctx.is_walkable(plain::cell_of(sphere::along_chord(a, b, t), FINE_N))) return false;
  }
  return true;
}

PointPath simplify_path(const NavData& nav, const PointPath& p) {
  const std::size_t m = p.size();
  if (m <= 2) return p;
  const WalkContext ctx(nav);
  PointPath out{p[0]};
  for (std::size_t a = 0; a < m - 1;) {
    std::size_t best = a + 1;
    for (std::size_t b = a + 1; b <= std::min(m - 1, a + 48); ++b) {
      if (plain::segment_clear(ctx, p[a], p[b])) best = b;
    }
    out.push_back(p[best]);
    a = best;
  }
  return out;
}

}  // namespace plain

std::string show(const NavCell& c) { return fmt::format("{}:{},{}", c.face, c.u, c.v); }

// A direction within `gu` game units of `base`, east and north at random.
Vec3 around(std::mt19937_64& rng, const Vec3& base, double gu) {
  std::uniform_real_distribution<double> d(-gu, gu);
  const Tangent tb = tangent_basis(base);
  return normalise(base + (tb.east * d(rng) + tb.north * d(rng)) / PLANET_RADIUS_GU);
}

// Directions that stress the lookups: random ones, ones a hair from a cell's
// edge or a face's edge (where the tables must hand over to the formula),
// cube corners, and lengths far from one.
std::vector<Vec3> hard_directions(std::uint32_t n) {
  std::mt19937_64 rng(n);
  std::uniform_real_distribution<double> any(-1.0, 1.0);
  std::uniform_int_distribution<std::uint32_t> cell(0, n);
  std::vector<Vec3> out;
  for (int i = 0; i < 4000; ++i) out.push_back({any(rng), any(rng), any(rng)});
  for (int i = 0; i < 4000; ++i) {
    // On the plane of a face, at or next to the edge between two cells.
    const cube::FaceAxes& f = cube::FACES[rng() % 6];
    const double edge = std::tan((2.0 * cell(rng) / n - 1.0) * cube::FRAC_PI_4);
    const double off[] = {0.0, 1e-16, -1e-16, 1e-13, -1e-13, 1e-11, -1e-11, 1e-9, -1e-9};
    const double a = edge + off[rng() % 9];
    const double b = any(rng);
    out.push_back(i % 2 ? f.n + f.u * a + f.v * b : f.n + f.u * b + f.v * a);
  }
  for (double x : {1.0, -1.0})
    for (double y : {1.0, -1.0})
      for (double z : {1.0, -1.0}) out.push_back({x, y, z});
  for (double scale : {1e-3, 7.0, 1e5}) {
    for (int i = 0; i < 500; ++i) out.push_back(Vec3{any(rng), any(rng), any(rng)} * scale);
  }
  return out;
}

TEST(NavReference, CellLookupsMatchTheFormulas) {
  for (std::uint32_t n : {FINE_N, CORRIDOR_N, COARSE_N, 16u, 1000u}) {
    SCOPED_TRACE(n);
    for (const Vec3& v : hard_directions(n)) {
      const Vec3 d = normalise(v);
      const NavCell want = plain::cell_of(d, n);
      ASSERT_EQ(cell_of(d, n), want) << v.x << " " << v.y << " " << v.z;
      ASSERT_EQ(cube::cell_key(d, n), cube::pack_key(want.face, want.u, want.v));
      // A vector of any length: a cell only when it is the normalised one's.
      if (const cube::FaceGrid* g = cube::FaceGrid::of(n)) {
        if (auto c = sure_cell_of(*g, v)) {
          ASSERT_EQ(*c, want);
        }
      }
    }
    std::mt19937_64 rng(n + 1);
    for (int i = 0; i < 3000; ++i) {
      const NavCell c{static_cast<std::uint32_t>(rng() % n), static_cast<std::uint32_t>(rng() % n),
                      static_cast<std::uint8_t>(rng() % 6)};
      // Cells along the face edges too, where neighbours change face.
      const NavCell edge{i % 4 == 0 ? 0 : i % 4 == 1 ? n - 1 : c.u, i % 4 == 2 ? 0 : i % 4 == 3 ? n - 1 : c.v, c.face};
      for (const NavCell& q : {c, edge}) {
        const Vec3 centre = cell_center(q, n);
        ASSERT_EQ(centre, plain::cell_center(q, n));
        ASSERT_EQ(neighbor_cells(q, centre, n), plain::neighbor_cells(q, centre, n)) << show(q);
      }
    }
  }
  // The tree grid's cell centres are the formula's.
  std::mt19937_64 rng(3);
  for (int i = 0; i < 2000; ++i) {
    const std::uint64_t key = cube::pack_key(static_cast<std::uint8_t>(rng() % 6), rng() % 16384, rng() % 16384);
    const cube::Cell c = cube::unpack_key(key);
    ASSERT_EQ(cube::pixel_key_dir(key),
              cube::face_uv_dir(c.face, (c.iu + 0.5) / 16384.0, (c.iv + 0.5) / 16384.0));
  }
}

// Searches and simplified paths between random points around the sample
// world's spawn, on its ground (water and rivers block), in every mode.
TEST(NavReference, SearchesOnTheSampleWorldMatchThePlainSearch) {
  nav_test::SampleWorld& w = nav_test::sample();
  auto nav = nav_test::loaded(w.atlas());
  build_fine_grid(*nav);
  ASSERT_TRUE(fine_grid_ready(*nav));
  build_coarse_grid(*nav);
  ASSERT_TRUE(coarse_graph_ready(*nav));
  std::mt19937_64 rng(517194);
  std::size_t detours = 0, unreached = 0;

  // Each asks under a lock of its own, as the searches do.
  auto open_fine = [&](const Vec3& p) { return WalkContext(*nav).is_walkable(cell_of(p, FINE_N)); };
  auto open_coarse = [&](const Vec3& p) { return WalkContext(*nav).coarse_walkable(cell_of(p, CORRIDOR_N), CORRIDOR_N); };
  // Fine grid, free and within a corridor, with the paths simplified. Goals
  // on open ground (one in water would have the search comb the land).
  for (int i = 0; i < 32; ++i) {
    const Vec3 a = around(rng, w.spawn(), 300.0);
    Vec3 b = around(rng, a, 120.0);
    while (!open_fine(b)) b = around(rng, a, 120.0);
    const NavCell s = cell_of(a, FINE_N), g = cell_of(b, FINE_N);
    SCOPED_TRACE(show(s) + " -> " + show(g));
    const AstarResult want = plain::astar(*nav, s, g, FINE_N, false, nullptr);
    const AstarResult got = astar(*nav, s, g, FINE_N, false, nullptr);
    ASSERT_EQ(got.reached, want.reached);
    ASSERT_EQ(got.cells, want.cells);
    if (!want.reached) ++unreached;
    const std::size_t direct = std::max(s.u > g.u ? s.u - g.u : g.u - s.u, s.v > g.v ? s.v - g.v : g.v - s.v) + 1;
    if (want.reached && want.cells.size() > direct + 5) ++detours;
    PointPath points;
    for (const NavCell& c : want.cells) points.push_back(cell_center(c, FINE_N));
    ASSERT_EQ(simplify_path(*nav, points), plain::simplify_path(*nav, points));
    if (auto corridor = build_corridor(*nav, a, b)) {
      ASSERT_EQ(astar(*nav, s, g, FINE_N, false, &*corridor).cells,
                plain::astar(*nav, s, g, FINE_N, false, &*corridor).cells);
    }
  }
  // Larger cells by the probe rule, and the coarse graph, over longer distances.
  for (int i = 0; i < 16; ++i) {
    const Vec3 a = around(rng, w.spawn(), 350.0);
    Vec3 b = around(rng, a, 400.0);
    while (!open_coarse(b)) b = around(rng, a, 400.0);
    const NavCell s = cell_of(a, CORRIDOR_N), g = cell_of(b, CORRIDOR_N);
    SCOPED_TRACE(show(s) + " -> " + show(g));
    const AstarResult want = plain::astar(*nav, s, g, CORRIDOR_N, true, nullptr);
    const AstarResult got = astar(*nav, s, g, CORRIDOR_N, true, nullptr);
    ASSERT_EQ(got.reached, want.reached);
    ASSERT_EQ(got.cells, want.cells);
    const auto graph = nav->coarse_graph();
    const NavCell gs = cell_of(a, COARSE_N), gg = cell_of(b, COARSE_N);
    const AstarResult graph_want = plain::run_astar(
        gs, gg, COARSE_N, [&](const NavCell& c) { return graph->is_node(c); }, [](const NavCell&) { return true; });
    const AstarResult graph_got = astar_graph(*graph, gs, gg);
    ASSERT_EQ(graph_got.reached, graph_want.reached);
    ASSERT_EQ(graph_got.cells, graph_want.cells);
  }
  // The pairs met the ground's obstacles, not only open land.
  EXPECT_GT(detours + unreached, 0u);
}

}  // namespace
