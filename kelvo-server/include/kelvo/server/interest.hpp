#pragma once
// Interest cells (eight by eight per cube face) and the batching of unit
// updates into bounded messages.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "kelvo/server/nav/cell.hpp"

namespace server {

using InterestCell = std::uint64_t;
inline constexpr std::size_t INTEREST_CELLS = 384;
inline constexpr std::size_t MAX_UNITS_PER_BATCH = 1500;
inline constexpr std::size_t MAX_POINTS_PER_BATCH = 20000;

// The interest cell of a direction: face * 64 + row * 8 + column.
InterestCell interest_cell_of(const nav::Vec3& dir);

// The distinct cells of a 5 x 5 grid of points pi/16 apart around p, in
// first-seen order (rows of the second tangent outer, the first inner).
std::vector<InterestCell> interest_cells_around(const nav::Vec3& p);

// Cuts records into consecutive batches of at most 1,500 records and 20,000
// path points (a record with more points goes alone). Never splits a record.
template <class R, class PointCount>
std::vector<std::vector<R>> chunk_by_points(std::span<const R> records, PointCount points) {
  std::vector<std::vector<R>> out;
  std::vector<R> cur;
  std::size_t total = 0;
  for (const R& r : records) {
    const std::size_t p = points(r);
    if (!cur.empty() && (cur.size() >= MAX_UNITS_PER_BATCH || total + p > MAX_POINTS_PER_BATCH)) {
      out.push_back(std::move(cur));
      cur.clear();
      total = 0;
    }
    cur.push_back(r);
    total += p;
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

}  // namespace server
