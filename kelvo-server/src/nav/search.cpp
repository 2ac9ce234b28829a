#include "kelvo/server/nav/search.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "kelvo/base/mix.hpp"

namespace nav {

namespace {

// What a search knows of a cell it has reached: the best path angle and the
// predecessor, and, computed once per search instead of at every visit, the
// centre and the heuristic.
struct Node {
  std::uint64_t key;
  std::uint64_t from;
  double g;
  double h;  // NaN until first asked
  Vec3 centre;
  std::uint32_t stamp;
  // Expanded at its present g: a later pop of an older heap entry of the
  // cell would find every neighbour at least as good already, so it only
  // counts as an expansion.
  bool expanded;
};

// Open addressing over flat nodes, emptied by a new stamp: a thread's
// searches reuse one table without clearing or allocating.
class NodeMap {
 public:
  static constexpr std::uint64_t NONE = ~std::uint64_t{0};

  void reset() {
    if (++stamp_ == 0) {
      for (Node& n : slots_) n.stamp = 0;
      stamp_ = 1;
    }
    count_ = 0;
    if (slots_.empty()) slots_.resize(1 << 12, Node{NONE, NONE, 0.0, 0.0, {}, 0, false});
  }

  Node* find(std::uint64_t key) {
    for (std::size_t i = hash(key) & mask();; i = (i + 1) & mask()) {
      Node& s = slots_[i];
      if (s.stamp != stamp_) return nullptr;
      if (s.key == key) return &s;
    }
  }

  // Gives back the memory of an unusually large search (an enclosed goal
  // reaches the expansion limit), which the thread would otherwise keep.
  bool trim() {
    if (slots_.size() <= (1u << 16)) return false;
    std::vector<Node>().swap(slots_);
    return true;
  }

  // A fresh node for a key not in the map (pointers to other nodes die).
  Node& insert(std::uint64_t key, const Vec3& centre) {
    if ((count_ + 1) * 4 > slots_.size() * 3) grow();
    Node& s = slot_for(key);
    s = Node{key, NONE, 0.0, std::nan(""), centre, stamp_, false};
    ++count_;
    return s;
  }

 private:
  static std::uint64_t hash(std::uint64_t k) { return kelvo::mix_finalize(k); }
  std::size_t mask() const { return slots_.size() - 1; }
  Node& slot_for(std::uint64_t key) {
    std::size_t i = hash(key) & mask();
    while (slots_[i].stamp == stamp_) i = (i + 1) & mask();
    return slots_[i];
  }
  void grow() {
    std::vector<Node> old(slots_.size() * 2, Node{NONE, NONE, 0.0, 0.0, {}, 0, false});
    old.swap(slots_);
    for (const Node& n : old) {
      if (n.stamp == stamp_) slot_for(n.key) = n;
    }
  }

  std::vector<Node> slots_;
  std::uint32_t stamp_ = 0;
  std::size_t count_ = 0;
};

// cos and sin of the eight step headings i pi/4, evaluated at run time by
// the library as the neighbour generator always did.
const std::array<std::array<double, 2>, 8>& headings() {
  static const auto table = [] {
    std::array<std::array<double, 2>, 8> t{};
    for (int i = 0; i < 8; ++i) {
      volatile double at = static_cast<double>(i) * std::numbers::pi / 4.0;
      const double theta = at;
      t[static_cast<std::size_t>(i)] = {std::cos(theta), std::sin(theta)};
    }
    return t;
  }();
  return table;
}

template <class Walk, class Enter>
AstarResult run_astar(const NavCell& start, const NavCell& goal, std::uint32_t n, Walk&& walkable, Enter&& may_enter) {
  const Vec3 G = cell_center(goal, n);
  thread_local NodeMap map;
  thread_local OpenHeap open;
  map.reset();
  open.clear();
  const Vec3 start_centre = cell_center(start, n);
  map.insert(start.key(), start_centre).g = 0.0;
  const double h0 = angle(start_centre, G);
  open.push({h0, start});
  NavCell best = start;
  double best_h = h0;
  std::uint64_t counter = 0;
  bool reached = false;
  NavCell end = best;

  while (!open.empty()) {
    const OpenEntry e = open.pop();
    if (e.cell == goal) {
      reached = true;
      break;
    }
    if (++counter > MAX_EXPANSIONS) break;
    Node* cur = map.find(e.cell.key());
    if (cur->expanded) continue;
    cur->expanded = true;
    const double g = cur->g;
    const Vec3 W = cur->centre;
    const auto nb = neighbor_cells(e.cell, W, n);
    // Walkability of each present neighbour, asked at most once.
    std::array<std::int8_t, 8> walk{-1, -1, -1, -1, -1, -1, -1, -1};
    auto ok = [&](int i) {
      if (!nb[i]) return false;
      if (walk[i] < 0) walk[i] = walkable(*nb[i]) ? 1 : 0;
      return walk[i] == 1;
    };
    for (int i = 0; i < 8; ++i) {
      if (!nb[i]) continue;
      if (!ok(i)) continue;
      const NavCell& c = *nb[i];
      if (!may_enter(c)) continue;
      if ((i & 1) && !(ok(i - 1) && ok((i + 1) & 7))) continue;
      Node* s = map.find(c.key());
      const Vec3 C = s != nullptr ? s->centre : cell_center(c, n);
      const double tentative = g + angle(W, C);
      if (s != nullptr && !(tentative < s->g - 1e-12)) continue;
      if (s == nullptr) s = &map.insert(c.key(), C);
      s->g = tentative;
      s->from = e.cell.key();
      s->expanded = false;
      if (std::isnan(s->h)) s->h = angle(C, G);
      const double h = s->h;
      if (h < best_h) {
        best_h = h;
        best = c;
      }
      open.push({tentative + h, c});
    }
  }
  end = reached ? goal : best;

  AstarResult r;
  r.reached = reached;
  std::uint64_t k = end.key();
  while (true) {
    r.cells.push_back(NavCell::from_key(k));
    const Node* s = map.find(k);
    if (s == nullptr || s->from == NodeMap::NONE) break;
    k = s->from;
  }
  std::reverse(r.cells.begin(), r.cells.end());
  if (map.trim()) open = OpenHeap();
  return r;
}

}  // namespace

std::array<std::optional<NavCell>, 8> neighbor_cells(const NavCell& cell, const Vec3& P, std::uint32_t n) {
  const Tangent tb = tangent_basis(P);
  const double width = (std::numbers::pi / 2.0) / static_cast<double>(n);
  const cube::FaceGrid* grid = cube::FaceGrid::of(n);
  const auto& heading = headings();
  std::array<std::optional<NavCell>, 8> out;
  for (std::size_t i = 0; i < 8; ++i) {
    const double s = width * ((i & 1) ? 1.45 : 1.05);
    // sphere::step_from before its normalising, which the cell rarely needs.
    const Vec3 v = P + (tb.east * heading[i][0] + tb.north * heading[i][1]) * s;
    std::optional<NavCell> c = grid != nullptr ? sure_cell_of(*grid, v) : std::nullopt;
    if (!c) c = cell_of(normalise(v), n);
    if (!(*c == cell)) out[i] = c;
  }
  return out;
}

AstarResult astar(const NavData& nav, const NavCell& start, const NavCell& goal, std::uint32_t n, bool coarse_mode,
                  const Corridor* corridor) {
  const WalkContext ctx(nav);
  auto may_enter = [&](const NavCell& c) {
    if (corridor == nullptr) return true;
    const NavCell k{c.u / 16, c.v / 16, c.face};
    return corridor->contains(k.key());
  };
  if (coarse_mode) {
    return run_astar(start, goal, n, [&](const NavCell& c) { return ctx.coarse_walkable(c, n); }, may_enter);
  }
  return run_astar(start, goal, n, [&](const NavCell& c) { return ctx.is_walkable(c); }, may_enter);
}

AstarResult astar_graph(const CoarseGraph& graph, const NavCell& start, const NavCell& goal) {
  return run_astar(
      start, goal, COARSE_N, [&](const NavCell& c) { return graph.is_node(c); },
      [](const NavCell&) { return true; });
}

std::optional<Corridor> build_corridor(const NavData& nav, const Vec3& start, const Vec3& goal) {
  const NavCell s = cell_of(start, CORRIDOR_N);
  const NavCell g = cell_of(goal, CORRIDOR_N);
  const AstarResult r = astar(nav, s, g, CORRIDOR_N, true, nullptr);
  if (!r.reached) return std::nullopt;
  Corridor out;
  const double w = std::numbers::pi / 2048.0;
  for (const NavCell& c : r.cells) {
    const Vec3 C = cell_center(c, CORRIDOR_N);
    const Tangent tb = tangent_basis(C);
    for (int j = -2; j <= 2; ++j) {
      for (int k = -2; k <= 2; ++k) {
        out.insert(cell_of(sphere::step_from(C, tb, k, j, w), CORRIDOR_N).key());
      }
    }
  }
  return out;
}

}  // namespace nav
