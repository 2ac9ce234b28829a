#pragma once
// Proximity index of object ids by tile (626 per cube-face edge, about 32
// game units): queries visit a bounded square of tiles, never every object.

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "kelvo/server/nav/cell.hpp"

namespace server {

inline constexpr std::uint32_t TILE_N = 626;

// The tile key of a direction (any length).
std::uint64_t tile_key(const nav::Vec3& dir);

// The distinct tile keys of the stencil around a point that reaches about
// radius + 32 game units, in stencil order.
std::vector<std::uint64_t> tiles_around(const nav::Vec3& point, double radius_gu);

template <class IdT>
class TileIndex {
 public:
  static std::uint64_t tile_key(const nav::Vec3& dir) { return server::tile_key(dir); }

  // Appends the id to its tile's list (twice when inserted twice).
  void insert(IdT id, const nav::Vec3& position) { tiles_[tile_key(position)].push_back(id); }

  // Removes every occurrence of the id from the tile of the position; an
  // emptied tile entry goes too.
  void remove(IdT id, const nav::Vec3& position) {
    auto it = tiles_.find(tile_key(position));
    if (it == tiles_.end()) return;
    std::erase(it->second, id);
    if (it->second.empty()) tiles_.erase(it);
  }

  // The ids of the tiles around a point within about radius + 32 game units,
  // each tile once, in stencil order, each tile's ids in insertion order. No
  // distance test.
  std::vector<IdT> query_around(const nav::Vec3& point, double radius_gu) const {
    std::vector<IdT> out;
    for (std::uint64_t key : tiles_around(point, radius_gu)) {
      auto it = tiles_.find(key);
      if (it != tiles_.end()) out.insert(out.end(), it->second.begin(), it->second.end());
    }
    return out;
  }

  std::size_t tile_count() const { return tiles_.size(); }
  void clear() { tiles_.clear(); }

 private:
  std::unordered_map<std::uint64_t, std::vector<IdT>> tiles_;
};

}  // namespace server
