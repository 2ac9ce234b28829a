#pragma once
// Point paths between two places of the planet: the query, the
// line-of-sight simplification, group offsets and the cells a path crosses.

#include <cstdint>
#include <optional>
#include <vector>

#include "kelvo/server/nav/cell.hpp"
#include "kelvo/server/nav/data.hpp"

namespace nav {

using PointPath = std::vector<Vec3>;

// The nearest node of the coarse graph within 24 rings of a coarse cell.
std::optional<NavCell> snap_to_graph(const CoarseGraph& graph, const NavCell& cell);

// A walkable, simplified path from start to goal; none when no walkable cell
// lies within 48 fine rings of the goal. An unreachable goal gives a path to
// the reachable cell closest to it.
std::optional<PointPath> find_path(const NavData& nav, const Vec3& start, const Vec3& goal);

// Drops the points that a clear line of sight (48 points ahead at most) skips.
PointPath simplify_path(const NavData& nav, const PointPath& points);

// One unit's copy of a group's shared path: its own ends and the interior
// points moved sideways a and forward b game units where that stays walkable.
PointPath offset_path(const NavData& nav, const Vec3& unit_start, const PointPath& shared, const Vec3& unit_goal,
                      double a, double b);

// The same before the line-of-sight simplification.
PointPath offset_path_points(const NavData& nav, const Vec3& unit_start, const PointPath& shared, const Vec3& unit_goal,
                             double a, double b);

// The sorted, distinct keys of the coarse cells (512 per edge) a path crosses.
std::vector<std::uint64_t> path_cells(const PointPath& points);

}  // namespace nav
