#pragma once
// Start-up builds of the fine walkability grid and the coarse graph.

#include <cstdint>
#include <stop_token>

#include "kelvo/server/nav/data.hpp"

namespace nav {

// Marks blocked every fine cell that a sample of the disc (a third of a cell
// apart) falls into.
void stamp_disc(FineGrid& grid, const Vec3& centre, double radius_gu);

// Joins blocked cells that touch only at a corner by blocking a third cell.
// Rows and columns in increasing order; cells set by the pass take part in
// the tests after them.
void close_diagonal_gaps(FaceBits& face);

// The coarse node bitmap of one face of the fine grid: a coarse cell is a node
// when at least 256 of its 32 x 32 fine cells are walkable.
FaceBits coarse_passable_face(const FaceBits& fine_face);

// Derives the coarse graph from the published fine grid (six threads) and
// publishes it; does nothing when a graph exists or no fine grid does.
// Stopped, it publishes nothing.
void build_coarse_grid(NavData& nav, std::stop_token stop = {});

}  // namespace nav
