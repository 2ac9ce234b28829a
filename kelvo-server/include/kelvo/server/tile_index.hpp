#pragma once
// Proximity index of object ids by tile (626 per cube-face edge, about 32
// game units): queries visit a bounded square of tiles, never every object.

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "kelvo/server/nav/cell.hpp"

namespace server {

inline constexpr std::uint32_t TILE_N = 626;

class TileIndex {
 public:
  static std::uint64_t tile_key(const nav::Vec3& dir);

  // Appends the id to its tile's list (twice when inserted twice).
  void insert(std::uint64_t id, const nav::Vec3& position);
  // Removes every occurrence of the id from the tile of the position; an
  // emptied tile entry goes too.
  void remove(std::uint64_t id, const nav::Vec3& position);
  // The ids of the tiles around a point within about radius + 32 game units,
  // each tile once, in stencil order. No distance test.
  std::vector<std::uint64_t> query_around(const nav::Vec3& point, double radius_gu) const;

  std::size_t tile_count() const { return tiles_.size(); }
  void clear() { tiles_.clear(); }
  const std::unordered_map<std::uint64_t, std::vector<std::uint64_t>>& tiles() const { return tiles_; }

 private:
  std::unordered_map<std::uint64_t, std::vector<std::uint64_t>> tiles_;
};

}  // namespace server
