#pragma once
// A* over the cells of the cube faces: the fine grid, the corridor grid and
// the coarse graph share one routine and one neighbour generator.

#include <array>
#include <cstdint>
#include <optional>
#include <unordered_set>
#include <vector>

#include "kelvo/base/heap.hpp"
#include "kelvo/server/nav/cell.hpp"
#include "kelvo/server/nav/data.hpp"

namespace nav {

inline constexpr std::uint64_t MAX_EXPANSIONS = 1'600'000;

struct AstarResult {
  std::vector<NavCell> cells;  // start first, end cell last
  bool reached = false;
};

using Corridor = std::unordered_set<std::uint64_t>;

// The eight neighbours of a cell, stepping in 3-D from its centre and
// projecting back: across face edges without special cases. Absent where the
// step stays in the cell.
std::array<std::optional<NavCell>, 8> neighbor_cells(const NavCell& cell, const Vec3& centre, std::uint32_t n);

// A* from start to goal on n cells per face edge. Fine mode tests the fine
// walkability; coarse mode the larger-cell rule. With a corridor, only fine
// cells whose 1024-cell is in it are entered. Holds the blocked-cell read lock
// for the whole run.
AstarResult astar(const NavData& nav, const NavCell& start, const NavCell& goal, std::uint32_t n, bool coarse_mode,
                  const Corridor* corridor);

// The same search on the coarse graph (512 per edge); nodes are walkable.
AstarResult astar_graph(const CoarseGraph& graph, const NavCell& start, const NavCell& goal);

// The 1024-cell route from start to goal widened by two cells on each side;
// none when the route does not reach the goal.
std::optional<Corridor> build_corridor(const NavData& nav, const Vec3& start, const Vec3& goal);

// The open set's entries, least f first. Equal f values leave in the order
// the heap's push and pop rules give them, and that order decides which of
// several equal paths is found.
struct OpenEntry {
  double f;
  NavCell cell;
};
struct OpenEntryLess {
  bool operator()(const OpenEntry& a, const OpenEntry& b) const { return a.f < b.f; }
};
using OpenHeap = kelvo::MinHeap<OpenEntry, OpenEntryLess>;

}  // namespace nav
