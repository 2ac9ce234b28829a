#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <set>

#include "kelvo/server/nav/cell.hpp"
#include "kelvo/server/nav/data.hpp"
#include "kelvo/server/nav/grid.hpp"
#include "kelvo/server/nav/path.hpp"
#include "kelvo/server/nav/search.hpp"

using namespace nav;

namespace {

constexpr double kPi = std::numbers::pi;

// A point on the planet given as an offset in game units from the centre of
// face +z, along x (east) and y (north).
Vec3 at(double east_gu, double north_gu) {
  return normalise({east_gu / PLANET_RADIUS_GU, north_gu / PLANET_RADIUS_GU, 1.0});
}

bool neighbours(const NavCell& a, const NavCell& b, std::uint32_t n) {
  const auto nb = neighbor_cells(a, cell_center(a, n), n);
  for (const auto& c : nb)
    if (c && *c == b) return true;
  return false;
}

// Every point of every segment of the path lies on a walkable fine cell.
bool path_clear(const NavData& nav, const PointPath& p) {
  const WalkContext ctx(nav);
  for (std::size_t i = 0; i + 1 < p.size(); ++i) {
    const Vec3 a = normalise(p[i]), b = normalise(p[i + 1]);
    const int count = std::max(1, int(std::ceil(angle(a, b) / 2.3968449810713143e-05)));
    for (int s = 0; s <= count; ++s) {
      const double t = double(s) / count;
      if (!ctx.is_walkable(cell_of(sphere::along_chord(a, b, t), FINE_N))) return false;
    }
  }
  return true;
}

void publish_grid(NavData& nav, std::unique_ptr<FineGrid> g) { nav.publish_fine(std::shared_ptr<const FineGrid>(std::move(g))); }

TEST(NavCells, ProjectionRoundTripsAndKeys) {
  const NavCell cases[] = {{0, 0, 0}, {16383, 16383, 1}, {8192, 8191, 2}, {1, 16382, 3}, {12345, 6789, 4}, {16383, 0, 5}};
  for (const auto& c : cases) {
    EXPECT_EQ(cell_of(cell_center(c, FINE_N), FINE_N), c);
    EXPECT_EQ(NavCell::from_key(c.key()), c);
  }
  EXPECT_EQ((NavCell{3, 5, 2}).key(), (2ull << 48) | (3ull << 24) | 5ull);
  // Face choice: ties go to x before y before z; the sign picks the face.
  EXPECT_EQ(face_uv({1, 1, 1}).face, 0);
  EXPECT_EQ(face_uv({0, -1, -1}).face, 3);
  EXPECT_EQ(face_uv({0, 0, -2}).face, 5);
  EXPECT_EQ(cell_of({0, 0, 1}, 16384), (NavCell{8192, 8192, 4}));
  // Tangent basis: y axis as helper off the poles, x axis near them.
  const Tangent t = tangent_basis({0, 0, 1});
  EXPECT_NEAR(t.east[0], 1.0, 1e-15);
  EXPECT_NEAR(t.north[1], 1.0, 1e-15);
  const Tangent p = tangent_basis({0, 1, 0});
  EXPECT_NEAR(std::fabs(p.east[2]), 1.0, 1e-15);
}

TEST(NavSearch, OpenHeapTieOrder) {
  // Equal f values leave in the order of the push and pop rules: the hole
  // goes to the right child on ties.
  OpenHeap h;
  for (std::uint32_t i = 0; i < 4; ++i) h.push({1.0, {i, 0, 0}});
  std::vector<std::uint32_t> got;
  while (!h.empty()) got.push_back(h.pop().cell.u);
  EXPECT_EQ(got, (std::vector<std::uint32_t>{0, 2, 1, 3}));

  OpenHeap g;
  const double fs[] = {3, 1, 2, 1, 0.5, 2, 1};
  for (std::uint32_t i = 0; i < 7; ++i) g.push({fs[i], {i, 0, 0}});
  std::vector<double> order;
  std::vector<std::uint32_t> ids;
  while (!g.empty()) {
    auto e = g.pop();
    order.push_back(e.f);
    ids.push_back(e.cell.u);
  }
  EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
  EXPECT_EQ(ids, (std::vector<std::uint32_t>{4, 6, 1, 3, 5, 2, 0}));
}

TEST(NavSearch, NeighboursCrossFaceEdgesAndCorners) {
  // Mid-face: the eight neighbours are the ring of adjacent cells.
  const NavCell mid{8192, 8192, 4};
  const auto nb = neighbor_cells(mid, cell_center(mid, FINE_N), FINE_N);
  for (const auto& c : nb) {
    ASSERT_TRUE(c);
    EXPECT_LE(std::abs(int(c->u) - 8192), 1);
    EXPECT_LE(std::abs(int(c->v) - 8192), 1);
  }
  // At a face edge a step lands on the next face.
  const NavCell edge{16383, 8192, 4};
  bool other_face = false;
  for (const auto& c : neighbor_cells(edge, cell_center(edge, FINE_N), FINE_N))
    if (c && c->face != 4) other_face = true;
  EXPECT_TRUE(other_face);
  // A cube corner cell has neighbours on two other faces.
  const NavCell corner{511, 511, 4};
  std::set<int> faces;
  for (const auto& c : neighbor_cells(corner, cell_center(corner, 512), 512))
    if (c) faces.insert(c->face);
  EXPECT_GE(faces.size(), 3u);
}

TEST(NavSearch, AstarBasics) {
  NavData nav;
  const NavCell s{8000, 8000, 4};
  // Start equals goal: reached at the first pop.
  auto r0 = astar(nav, s, s, FINE_N, false, nullptr);
  EXPECT_TRUE(r0.reached);
  EXPECT_EQ(r0.cells, std::vector<NavCell>{s});

  // Open ground: a chain of neighbouring cells from start to goal.
  const NavCell g{8040, 8025, 4};
  auto r = astar(nav, s, g, FINE_N, false, nullptr);
  ASSERT_TRUE(r.reached);
  EXPECT_EQ(r.cells.front(), s);
  EXPECT_EQ(r.cells.back(), g);
  for (std::size_t i = 1; i < r.cells.size(); ++i) ASSERT_TRUE(neighbours(r.cells[i - 1], r.cells[i], FINE_N));
  EXPECT_EQ(r.cells.size(), 41u);  // 25 diagonal and 15 straight steps

  // The same search twice gives the same cells.
  EXPECT_EQ(astar(nav, s, g, FINE_N, false, nullptr).cells, r.cells);

  // A wall with one gap: the path goes through the gap.
  std::vector<std::uint64_t> wall;
  for (std::uint32_t v = 7950; v <= 8100; ++v)
    if (v != 8060) wall.push_back(NavCell{8020, v, 4}.key());
  nav.block_cells(wall);
  auto w = astar(nav, s, g, FINE_N, false, nullptr);
  ASSERT_TRUE(w.reached);
  bool through_gap = false;
  for (const auto& c : w.cells) {
    EXPECT_FALSE(c.u == 8020 && c.v != 8060);
    if (c.u == 8020 && c.v == 8060) through_gap = true;
  }
  EXPECT_TRUE(through_gap);
}

TEST(NavSearch, NoCornerCuttingAndUnwalkableStart) {
  NavData nav;
  const NavCell s{8192, 8192, 4};
  // Everything around the start blocked except the diagonal cell (u+1, v+1);
  // the two orthogonal cells beside that diagonal step are blocked too.
  std::vector<std::uint64_t> keys;
  for (int du = -1; du <= 1; ++du)
    for (int dv = -1; dv <= 1; ++dv)
      if (!(du == 0 && dv == 0) && !(du == 1 && dv == 1)) keys.push_back(NavCell{8192u + du, 8192u + dv, 4}.key());
  nav.block_cells(keys);
  const NavCell g{8200, 8200, 4};
  auto r = astar(nav, s, g, FINE_N, false, nullptr);
  EXPECT_FALSE(r.reached);
  EXPECT_EQ(r.cells, std::vector<NavCell>{s});

  // The start itself is never tested: a blocked start still expands.
  NavData nav2;
  nav2.block_cells({s.key()});
  auto r2 = astar(nav2, s, g, FINE_N, false, nullptr);
  EXPECT_TRUE(r2.reached);
}

TEST(NavSearch, AcrossFaceEdgeAndCorner) {
  NavData nav;
  const Vec3 a = normalise({1.0, 0.1, 0.995});   // face 0, near the +z edge
  const Vec3 b = normalise({0.995, 0.1, 1.0});   // face 4
  const NavCell ca = cell_of(a, FINE_N), cb = cell_of(b, FINE_N);
  ASSERT_NE(ca.face, cb.face);
  auto r = astar(nav, ca, cb, FINE_N, false, nullptr);
  ASSERT_TRUE(r.reached);
  for (std::size_t i = 1; i < r.cells.size(); ++i) ASSERT_TRUE(neighbours(r.cells[i - 1], r.cells[i], FINE_N));
  // Around a cube corner on the 512 grid (through the graph search).
  CoarseGraph graph;
  for (auto& f : graph.faces) f.words.assign(face_words(COARSE_N), ~0ull);
  const NavCell c0 = cell_of(normalise({1, 0.97, 0.9}), COARSE_N);
  const NavCell c1 = cell_of(normalise({0.9, 1, 0.97}), COARSE_N);
  const NavCell c2 = cell_of(normalise({0.97, 0.9, 1}), COARSE_N);
  auto g1 = astar_graph(graph, c0, c1);
  auto g2 = astar_graph(graph, c1, c2);
  EXPECT_TRUE(g1.reached);
  EXPECT_TRUE(g2.reached);
}

TEST(NavSearch, EnclosedGoalStopsAtTheExpansionLimit) {
  NavData nav;
  // A closed square ring of blocked cells around the goal; the open planet
  // outside it is larger than the limit, so the run stops there.
  const NavCell goal{8192, 8192, 4};
  std::vector<std::uint64_t> ring;
  for (int d = -3; d <= 3; ++d) {
    ring.push_back(NavCell{8192u + d, 8189, 4}.key());
    ring.push_back(NavCell{8192u + d, 8195, 4}.key());
    ring.push_back(NavCell{8189, 8192u + d, 4}.key());
    ring.push_back(NavCell{8195, 8192u + d, 4}.key());
  }
  nav.block_cells(ring);
  const NavCell s{8150, 8192, 4};
  auto r = astar(nav, s, goal, FINE_N, false, nullptr);
  EXPECT_FALSE(r.reached);
  // The best cell is the reachable cell nearest to the goal centre: right
  // outside the ring on the start's side.
  EXPECT_EQ(r.cells.back(), (NavCell{8188, 8192, 4}));
  EXPECT_EQ(r.cells.front(), s);

  // The same enclosure on the coarse graph: the reachable area is exhausted.
  CoarseGraph graph;
  for (auto& f : graph.faces) f.words.assign(face_words(COARSE_N), 0);
  auto set = [&](std::uint32_t u, std::uint32_t v) {
    const std::size_t i = u + 512 * v;
    graph.faces[4].words[i >> 6] |= 1ull << (i & 63);
  };
  for (std::uint32_t u = 100; u < 110; ++u) set(u, 100);
  auto g = astar_graph(graph, {100, 100, 4}, {120, 100, 4});
  EXPECT_FALSE(g.reached);
  EXPECT_EQ(g.cells.back(), (NavCell{109, 100, 4}));
  EXPECT_EQ(g.cells.size(), 10u);
}

TEST(NavGrid, DiagonalClosingAndDiscs) {
  FaceBits f;
  f.set(10, 10, FINE_N);
  f.set(11, 11, FINE_N);
  f.set(101, 200, FINE_N);
  f.set(100, 201, FINE_N);
  // Across a word boundary: (63, 5) and (64, 6).
  f.set(63, 5, FINE_N);
  f.set(64, 6, FINE_N);
  close_diagonal_gaps(f);
  EXPECT_TRUE(f.bit(11, 10, FINE_N));
  EXPECT_FALSE(f.bit(10, 11, FINE_N));
  EXPECT_TRUE(f.bit(100, 200, FINE_N));
  EXPECT_TRUE(f.bit(64, 5, FINE_N));
  FaceBits empty;
  close_diagonal_gaps(empty);
  EXPECT_TRUE(empty.words.empty());

  // A disc of radius 0 blocks the centre's own cell and only it.
  FineGrid g;
  const Vec3 c = cell_center({5000, 6000, 2}, FINE_N);
  stamp_disc(g, c, 0.0);
  EXPECT_TRUE(g.blocked({5000, 6000, 2}));
  std::size_t set_bits = 0;
  for (auto w : g.faces[2].words) set_bits += std::popcount(w);
  EXPECT_EQ(set_bits, 1u);
  // A larger disc blocks every cell whose centre lies inside its radius.
  stamp_disc(g, c, 5.0);
  for (int du = -6; du <= 6; ++du) {
    for (int dv = -6; dv <= 6; ++dv) {
      const NavCell q{5000u + du, 6000u + dv, 2};
      const double d = angle(cell_center(q, FINE_N), c) * PLANET_RADIUS_GU;
      if (d < 4.9) {
        EXPECT_TRUE(g.blocked(q));
      }
      if (d > 6.0) {
        EXPECT_FALSE(g.blocked(q));
      }
    }
  }
}

TEST(NavGrid, CoarseNodeThreshold) {
  FaceBits fine;
  fine.words.assign(face_words(FINE_N), 0);
  // Coarse (0, 0): 768 blocked (256 walkable): a node. Coarse (1, 0): 769 blocked: not.
  for (std::uint32_t v = 0; v < 24; ++v)
    for (std::uint32_t u = 0; u < 32; ++u) fine.set(u, v, FINE_N);
  for (std::uint32_t v = 0; v < 24; ++v)
    for (std::uint32_t u = 32; u < 64; ++u) fine.set(u, v, FINE_N);
  fine.set(32, 24, FINE_N);
  const FaceBits c = coarse_passable_face(fine);
  EXPECT_TRUE(c.bit(0, 0, COARSE_N));
  EXPECT_FALSE(c.bit(1, 0, COARSE_N));
  EXPECT_TRUE(c.bit(2, 0, COARSE_N));

  NavData nav;
  build_coarse_grid(nav);  // no fine grid: nothing
  EXPECT_FALSE(coarse_graph_ready(nav));
  auto grid = std::make_unique<FineGrid>();
  grid->faces[3].words.assign(face_words(FINE_N), ~0ull);  // a face of water
  publish_grid(nav, std::move(grid));
  build_coarse_grid(nav);
  ASSERT_TRUE(coarse_graph_ready(nav));
  EXPECT_EQ(nav.coarse_nodes.load(), 5u * 512 * 512);
  auto first = nav.coarse_graph();
  build_coarse_grid(nav);
  EXPECT_EQ(nav.coarse_graph(), first);  // never built twice
}

// A fine grid with a lake (a blocked disc) centred on the face +z centre.
std::unique_ptr<FineGrid> lake(double radius_gu, Vec3 centre = at(0, 0)) {
  auto g = std::make_unique<FineGrid>();
  stamp_disc(*g, centre, radius_gu);
  return g;
}

TEST(NavPath, ShortRoutesGoalSnappingAndEnclosures) {
  NavData nav;
  publish_grid(nav, lake(30));
  // Same cell: exactly [S, T].
  const Vec3 s0 = at(100, 100);
  const Vec3 t0 = s0 + Vec3{1e-7, 0, 0};
  auto same = find_path(nav, s0, t0);
  ASSERT_TRUE(same);
  ASSERT_EQ(same->size(), 2u);
  EXPECT_EQ((*same)[1], normalise(t0));

  // Around the lake: the straight line is blocked, the path is clear.
  const Vec3 s = at(-60, 1), t = at(60, -1);
  auto p = find_path(nav, s, t);
  ASSERT_TRUE(p);
  EXPECT_GT(p->size(), 2u);
  EXPECT_EQ(p->front(), normalise(s));
  EXPECT_EQ(p->back(), normalise(t));
  EXPECT_TRUE(path_clear(nav, *p));

  // Goal inside the lake but near its shore: snapped to the first walkable
  // ring cell; deep in the water: none.
  auto shore = find_path(nav, s, at(-28, 0));
  ASSERT_TRUE(shore);
  EXPECT_TRUE(is_walkable(nav, cell_of(shore->back(), FINE_N)));
  EXPECT_EQ(shore->back(), cell_center(cell_of(shore->back(), FINE_N), FINE_N));
  NavData sea;
  publish_grid(sea, lake(80));
  EXPECT_FALSE(find_path(sea, s, at(0, 0)));

  // An enclosed start: the path is [S] alone.
  NavData pen;
  const NavCell c = cell_of(at(500, 500), FINE_N);
  std::vector<std::uint64_t> around;
  for (int du = -1; du <= 1; ++du)
    for (int dv = -1; dv <= 1; ++dv)
      if (du || dv) around.push_back(NavCell{c.u + du, c.v + dv, c.face}.key());
  pen.block_cells(around);
  auto alone = find_path(pen, cell_center(c, FINE_N), at(560, 500));
  ASSERT_TRUE(alone);
  EXPECT_EQ(alone->size(), 1u);
}

TEST(NavPath, MediumRouteUsesTheCorridorAndCrossesARiver) {
  NavData nav;
  // A river: a chain of discs north-south with a ford at its southern end.
  auto g = std::make_unique<FineGrid>();
  for (double y = -40; y <= 400; y += 1.0) stamp_disc(*g, at(0, y), 3.0);
  publish_grid(nav, std::move(g));
  const Vec3 s = at(-150, 150), t = at(150, 150);  // 300 game units: corridor route
  ASSERT_GT(angle(normalise(s), normalise(t)), 0.01227184630308513);
  auto p = find_path(nav, s, t);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->back(), normalise(t));
  EXPECT_TRUE(path_clear(nav, *p));
  double southmost = 1e9;
  for (const auto& q : *p) southmost = std::min(southmost, q[1] * PLANET_RADIUS_GU / q[2]);
  EXPECT_LT(southmost, -40.0);  // went round the river's end
}

TEST(NavPath, LongRouteOnTheGraphAndAcrossAFaceEdge) {
  NavData nav;
  publish_grid(nav, lake(300));
  build_coarse_grid(nav);
  ASSERT_TRUE(coarse_graph_ready(nav));
  const Vec3 s = at(-700, 0), t = at(700, 40);
  auto p = find_path(nav, s, t);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->front(), normalise(s));
  EXPECT_EQ(p->back(), normalise(t));
  // Graph cells are 39 game units wide and a node may be three quarters
  // water, so the route may graze the shore but never crosses the lake.
  for (std::size_t i = 0; i + 1 < p->size(); ++i)
    for (int k = 0; k <= 100; ++k) {
      const Vec3 q = sphere::along_chord((*p)[i], (*p)[i + 1], k / 100.0);
      ASSERT_GT(angle(q, at(0, 0)) * PLANET_RADIUS_GU, 250.0);
    }

  // Over the edge between faces +z and +x.
  const Vec3 a = normalise({0.9, 0.05, 1.0}), b = normalise({1.0, 0.05, 0.9});
  auto e = find_path(nav, a, b);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->back(), b);
  EXPECT_TRUE(path_clear(nav, *e));
}

TEST(NavPath, AlongACoast) {
  // Sea south of a wavy coast line on face +z, with a deep bay between the ends.
  NavData nav;
  auto g = std::make_unique<FineGrid>();
  const NavCell c = cell_of(at(0, 0), FINE_N);
  for (int du = -200; du <= 200; ++du) {
    const int coast = du > -40 && du < 40 ? 60 : 0;  // the bay reaches 60 cells inland
    for (int dv = -300; dv <= coast; ++dv) g->faces[4].set(c.u + du, c.v + dv, FINE_N);
  }
  nav.publish_fine(std::shared_ptr<const FineGrid>(std::move(g)));
  const Vec3 s = cell_center({c.u - 100, c.v + 20, 4}, FINE_N), t = cell_center({c.u + 100, c.v + 20, 4}, FINE_N);
  auto p = find_path(nav, s, t);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->back(), normalise(t));
  EXPECT_TRUE(path_clear(nav, *p));
  EXPECT_GT(p->size(), 2u);  // round the bay
}

TEST(NavPath, BlockedFootprintIsAvoided) {
  NavData nav;
  // A building's footprint: a block of 20 x 20 fine cells.
  const NavCell c = cell_of(at(0, 0), FINE_N);
  std::vector<std::uint64_t> cells;
  for (int du = -10; du < 10; ++du)
    for (int dv = -10; dv < 10; ++dv) cells.push_back(NavCell{c.u + du, c.v + dv, c.face}.key());
  nav.block_cells(cells);
  auto p = find_path(nav, at(-30, 0), at(30, 0));
  ASSERT_TRUE(p);
  EXPECT_TRUE(path_clear(nav, *p));
  nav.unblock_cells(cells);
  auto q = find_path(nav, at(-25, 0), at(25, 0));
  ASSERT_TRUE(q);
  EXPECT_EQ(q->size(), 2u);  // nothing in the way any more
}

TEST(NavPath, SimplifyOffsetsAndCells) {
  NavData nav;
  const Vec3 p0 = at(0, 0), p1 = at(5, 0), p2 = at(10, 0);
  EXPECT_EQ(simplify_path(nav, {p0, p1}), (PointPath{p0, p1}));
  EXPECT_EQ(simplify_path(nav, {p0, p1, p2}), (PointPath{p0, p2}));
  EXPECT_TRUE(simplify_path(nav, {}).empty());
  // The window is 48 points.
  PointPath line;
  for (int i = 0; i < 60; ++i) line.push_back(at(i * 2.0, 0));
  EXPECT_EQ(simplify_path(nav, line), (PointPath{line[0], line[48], line[59]}));
  // An anchor on a blocked cell keeps every point until the path leaves it.
  NavData blocked;
  std::vector<std::uint64_t> keys;
  for (int i = 0; i < 3; ++i) keys.push_back(cell_of(line[i], FINE_N).key());
  blocked.block_cells(keys);
  const PointPath kept = simplify_path(blocked, line);
  EXPECT_EQ(kept[1], line[1]);
  EXPECT_EQ(kept[2], line[2]);

  // Offsets (0, 0): interior points unchanged, ends replaced.
  const Vec3 S = at(0, 3), T = at(40, 3);
  const PointPath shared{at(0, 0), at(10, 10), at(20, 0), at(40, 0)};
  NavData water;
  auto g = std::make_unique<FineGrid>();
  stamp_disc(*g, at(10, 30), 15.0);  // lake north of the shared bend
  water.publish_fine(std::shared_ptr<const FineGrid>(std::move(g)));
  const PointPath zero = offset_path(nav, S, shared, T, 0, 0);
  EXPECT_EQ(zero.front(), normalise(S));
  EXPECT_EQ(zero.back(), normalise(T));
  EXPECT_EQ(offset_path(nav, S, {at(0, 0), at(9, 9)}, T, 3, 3), (PointPath{normalise(S), normalise(T)}));
  // An interior point whose full offset lands in water takes the 0.66 one.
  const PointPath shared2{at(0, 10), at(10, 10), at(20, 10)};
  const Vec3 p = normalise(at(10, 10));
  const Vec3 h = normalise(normalise(at(20, 10)) - normalise(at(0, 10)));
  const Vec3 side = normalise(cross(p, h));
  auto cand = [&](double k) { return normalise(p + side * (k * 12.0 / PLANET_RADIUS_GU)); };
  NavData pond;
  auto pg = std::make_unique<FineGrid>();
  stamp_disc(*pg, cand(1.0), 1.5);
  pond.publish_fine(std::shared_ptr<const FineGrid>(std::move(pg)));
  const PointPath moved = offset_path_points(pond, at(0, 10), shared2, at(20, 10), 12.0, 0.0);
  ASSERT_EQ(moved.size(), 3u);
  EXPECT_LT(length(moved[1] - cand(0.66)), 1e-12);
  EXPECT_LT(length(offset_path_points(nav, at(0, 10), shared2, at(20, 10), 12.0, 0.0)[1] - cand(1.0)), 1e-12);
  // All three in water: the point stays.
  NavData lakeside;
  auto lg = std::make_unique<FineGrid>();
  stamp_disc(*lg, cand(0.66), 9.0);
  lakeside.publish_fine(std::shared_ptr<const FineGrid>(std::move(lg)));
  EXPECT_EQ(offset_path_points(lakeside, at(0, 10), shared2, at(20, 10), 12.0, 0.0)[1], p);
  // A sharp reversal leaves the point where it is.
  const PointPath rev{at(0, 0), at(10, 0), at(0, 0)};
  const PointPath r = offset_path(water, at(0, 0), rev, at(0, 0), 5, 5);
  EXPECT_EQ(r.front(), normalise(at(0, 0)));

  // Cells: one coarse cell once; leaving and coming back lists it once.
  EXPECT_EQ(path_cells({at(0.5, 0.5), at(1, 1)}).size(), 1u);
  EXPECT_TRUE(path_cells({at(0, 0)}).empty());
  const auto back = path_cells({at(10, 10), at(100, 10), at(10, 10)});
  EXPECT_TRUE(std::is_sorted(back.begin(), back.end()));
  EXPECT_EQ(std::adjacent_find(back.begin(), back.end()), back.end());
  EXPECT_EQ(back, path_cells({at(10, 10), at(100, 10)}));
}

TEST(NavData, BlockedCellsAndVeins) {
  NavData nav;
  const NavCell c{100, 200, 1};
  EXPECT_TRUE(is_walkable(nav, c));
  nav.block_cells({c.key(), c.key()});
  EXPECT_FALSE(is_walkable(nav, c));
  nav.unblock_cells({c.key()});
  EXPECT_TRUE(is_walkable(nav, c));
  nav.unblock_cells({NavCell{1, 1, 1}.key()});
  // A blocked cell stays blocked whatever the grid says.
  auto g = std::make_unique<FineGrid>();
  nav.publish_fine(std::shared_ptr<const FineGrid>(std::move(g)));
  nav.block_cells({c.key()});
  EXPECT_FALSE(is_walkable(nav, c));

  // Veins: near only while the slot is set; the distance test is strict.
  NavData v;
  const Vec3 vein = at(0, 0);
  EXPECT_FALSE(vein_near(v, vein, 10));
  const NavCell beside = cell_of(at(1.5, 0), FINE_N);
  EXPECT_TRUE(ground_walkable(v, beside));
  ASSERT_TRUE(v.veins.set(VeinIndex::build({vein})));
  EXPECT_FALSE(v.veins.set(VeinIndex::build({})));
  EXPECT_FALSE(ground_walkable(v, beside));
  EXPECT_TRUE(ground_walkable(v, cell_of(at(4, 0), FINE_N)));
  const double r = 10.0;
  auto at_dist = [&](double gu) { return normalise(vein + Vec3{1, 0, 0} * std::tan(gu / PLANET_RADIUS_GU)); };
  EXPECT_TRUE(vein_near(v, at_dist(r + 1.99), r));
  EXPECT_FALSE(vein_near(v, at_dist(r + 2.0 + 1e-9), r));
}

}  // namespace
