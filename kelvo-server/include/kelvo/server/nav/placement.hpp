#pragma once
// Placing things on the sphere: walkable spots around a point, the fine cells
// under a building, spatial groups of a large move order, and the ore-vein
// index of the navigation data.

#include <cstdint>
#include <vector>

#include "kelvo/core/veins.hpp"
#include "kelvo/protocol/kinds.hpp"
#include "kelvo/server/nav/data.hpp"

namespace nav {

// Up to `count` walkable directions on a golden-angle spiral around centre,
// `spacing` radians apart; the centre itself first when it is walkable.
std::vector<Vec3> spiral_positions(const NavData& nav, const Vec3& centre, std::uint64_t count, double spacing);

// The fine cells that the kind's footprint covers at a position and rotation,
// with half a fine cell of margin; each key once, ascending.
std::vector<std::uint64_t> footprint_cells(const NavData& nav, const Vec3& position, float angle,
                                           protocol::BuildingKind kind);
std::vector<std::uint64_t> footprint_cells(const std::vector<footprint::FootprintShape>& shapes, const Vec3& position,
                                           float angle);

// How far the kind's footprint reaches from its origin, in game units; 0 for
// a kind without footprint shapes.
double footprint_radius(const NavData& nav, protocol::BuildingKind kind);

// Splits points into at most about k spatial groups of indices.
std::vector<std::vector<std::size_t>> group_points(const std::vector<Vec3>& points, std::uint64_t k);

// Publishes the vein index once; a second call keeps the first.
void publish_veins(NavData& nav, const std::vector<veins::Vein>& list);

}  // namespace nav
