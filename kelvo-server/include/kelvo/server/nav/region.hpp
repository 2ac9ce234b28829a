#pragma once
// Debug views and re-routing helpers: the walkability window a client's path
// view asks for, and the units whose paths a new obstacle cuts.

#include <cstdint>
#include <unordered_set>
#include <vector>

#include "kelvo/protocol/records.hpp"
#include "kelvo/server/nav/data.hpp"

namespace nav {

inline constexpr std::uint64_t REGION_BUDGET = 9000;

// A window of at most floor(sqrt(budget))^2 cells of one face around centre,
// on the fine grid or the coarse graph, with corners and walkability.
std::vector<protocol::NavCell> region_path_request(const NavData& nav, const Vec3& centre, double radius, bool fine,
                                                   std::uint64_t budget);

// The sorted distinct coarse cells of a 3 x 3 stencil one coarse cell apart.
std::vector<std::uint64_t> coarse_cells_around(const Vec3& point);

// Whether a path (after its first point) enters one of the fine cells.
bool path_crosses_cells(const std::vector<Vec3>& path, const std::unordered_set<std::uint64_t>& blocked);

}  // namespace nav
