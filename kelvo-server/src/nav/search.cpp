#include "kelvo/server/nav/search.hpp"

#include <algorithm>
#include <numbers>

namespace nav {

namespace {

// Open-addressing map from cell key to best path angle and predecessor: the
// searches do millions of lookups, so no node allocation per entry.
class CellMap {
 public:
  static constexpr std::uint64_t EMPTY = ~std::uint64_t{0};
  struct Slot {
    std::uint64_t key;
    double g;
    std::uint64_t from;
  };

  CellMap() { slots_.assign(1 << 12, Slot{EMPTY, 0.0, EMPTY}); }

  Slot* find(std::uint64_t key) {
    std::size_t i = hash(key) & mask();
    while (true) {
      Slot& s = slots_[i];
      if (s.key == key) return &s;
      if (s.key == EMPTY) return nullptr;
      i = (i + 1) & mask();
    }
  }

  Slot& insert(std::uint64_t key) {
    if ((count_ + 1) * 4 > slots_.size() * 3) grow();
    std::size_t i = hash(key) & mask();
    while (true) {
      Slot& s = slots_[i];
      if (s.key == key) return s;
      if (s.key == EMPTY) {
        s.key = key;
        ++count_;
        return s;
      }
      i = (i + 1) & mask();
    }
  }

 private:
  static std::uint64_t hash(std::uint64_t k) {
    k ^= k >> 33;
    k *= 0xff51afd7ed558ccdULL;
    k ^= k >> 33;
    k *= 0xc4ceb9fe1a85ec53ULL;
    k ^= k >> 33;
    return k;
  }
  std::size_t mask() const { return slots_.size() - 1; }
  void grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.size() * 2, Slot{EMPTY, 0.0, EMPTY});
    count_ = 0;
    for (const Slot& s : old) {
      if (s.key == EMPTY) continue;
      Slot& n = insert(s.key);
      n.g = s.g;
      n.from = s.from;
    }
  }

  std::vector<Slot> slots_;
  std::size_t count_ = 0;
};

template <class Walk, class Enter>
AstarResult run_astar(const NavCell& start, const NavCell& goal, std::uint32_t n, Walk&& walkable, Enter&& may_enter) {
  const Vec3 G = cell_center(goal, n);
  CellMap map;
  OpenHeap open;
  {
    CellMap::Slot& s = map.insert(start.key());
    s.g = 0.0;
  }
  const double h0 = angle(cell_center(start, n), G);
  open.push({h0, start});
  NavCell best = start;
  double best_h = h0;
  std::uint64_t counter = 0;
  bool reached = false;
  NavCell end = best;

  while (!open.empty()) {
    const OpenHeap::Entry e = open.pop();
    if (e.cell == goal) {
      reached = true;
      break;
    }
    if (++counter > MAX_EXPANSIONS) break;
    const double g = map.find(e.cell.key())->g;
    const Vec3 W = cell_center(e.cell, n);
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
      const Vec3 C = cell_center(c, n);
      const double tentative = g + angle(W, C);
      CellMap::Slot* existing = map.find(c.key());
      if (existing && !(tentative < existing->g - 1e-12)) continue;
      CellMap::Slot& s = existing ? *existing : map.insert(c.key());
      s.g = tentative;
      s.from = e.cell.key();
      const double h = angle(C, G);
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
    const CellMap::Slot* s = map.find(k);
    if (s == nullptr || s->from == CellMap::EMPTY) break;
    k = s->from;
  }
  std::reverse(r.cells.begin(), r.cells.end());
  return r;
}

}  // namespace

void OpenHeap::push(Entry e) {
  data_.push_back(e);
  sift_up(0, data_.size() - 1);
}

void OpenHeap::sift_up(std::size_t start, std::size_t pos) {
  const Entry elem = data_[pos];
  while (pos > start) {
    const std::size_t parent = (pos - 1) / 2;
    if (!(elem.f < data_[parent].f)) break;
    data_[pos] = data_[parent];
    pos = parent;
  }
  data_[pos] = elem;
}

OpenHeap::Entry OpenHeap::pop() {
  Entry last = data_.back();
  data_.pop_back();
  if (data_.empty()) return last;
  const Entry root = data_[0];
  // The hole walks to the bottom along the smaller child (the right one on
  // equal f), then the moved entry rises while strictly smaller.
  const std::size_t end = data_.size();
  std::size_t pos = 0;
  std::size_t child = 1;
  while (child + 1 < end) {
    if (data_[child + 1].f <= data_[child].f) ++child;
    data_[pos] = data_[child];
    pos = child;
    child = 2 * pos + 1;
  }
  if (child == end - 1) {
    data_[pos] = data_[child];
    pos = child;
  }
  data_[pos] = last;
  sift_up(0, pos);
  return root;
}

std::array<std::optional<NavCell>, 8> neighbor_cells(const NavCell& cell, const Vec3& P, std::uint32_t n) {
  const Tangent tb = tangent_basis(P);
  const double width = (std::numbers::pi / 2.0) / static_cast<double>(n);
  std::array<std::optional<NavCell>, 8> out;
  for (int i = 0; i < 8; ++i) {
    const double theta = static_cast<double>(i) * std::numbers::pi / 4.0;
    const double s = width * ((i & 1) ? 1.45 : 1.05);
    const Vec3 q = sphere::step_from(P, tb, std::cos(theta), std::sin(theta), s);
    const NavCell c = cell_of(q, n);
    if (!(c == cell)) out[i] = c;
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
