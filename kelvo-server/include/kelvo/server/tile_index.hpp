#pragma once
// Proximity index of object ids by tile (626 per cube-face edge, about 32
// game units): queries visit a bounded square of tiles, never every object.

#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kelvo/server/nav/cell.hpp"

namespace server {

inline constexpr std::uint32_t TILE_N = 626;

// The tile key of a direction (any length).
std::uint64_t tile_key(const nav::Vec3& dir);

// The distinct tile keys of the stencil around a point that reaches about
// radius + 32 game units, in stencil order.
std::vector<std::uint64_t> tiles_around(const nav::Vec3& point, double radius_gu);

// An index that keeps nothing beside its ids.
struct NoValue {};

// Ids by tile, each with a value that queries hand back without a lookup
// elsewhere (the time of a felled tree).
template <class IdT, class Value = NoValue>
class TileIndex {
 public:
  struct Entry {
    IdT id;
    [[no_unique_address]] Value value;
  };

  static std::uint64_t tile_key(const nav::Vec3& dir) { return server::tile_key(dir); }

  // Appends the id to its tile's list (twice when inserted twice).
  void insert(IdT id, const nav::Vec3& position, Value value = {}) {
    tiles_[tile_key(position)].push_back(Entry{id, std::move(value)});
  }

  // Removes every occurrence of the id from the tile of the position; an
  // emptied tile entry goes too.
  void remove(IdT id, const nav::Vec3& position) {
    auto it = tiles_.find(tile_key(position));
    if (it == tiles_.end()) return;
    std::erase_if(it->second, [&](const Entry& e) { return e.id == id; });
    if (it->second.empty()) tiles_.erase(it);
  }

  // Gives every occurrence of the id in the tile of the position the value.
  void set_value(IdT id, const nav::Vec3& position, const Value& value) {
    auto it = tiles_.find(tile_key(position));
    if (it == tiles_.end()) return;
    for (Entry& e : it->second) {
      if (e.id == id) e.value = value;
    }
  }

  // The ids of the tiles around a point within about radius + 32 game units,
  // each tile once, in stencil order, each tile's ids in insertion order. No
  // distance test.
  std::vector<IdT> query_around(const nav::Vec3& point, double radius_gu) const {
    return query_tiles(tiles_around(point, radius_gu));
  }
  // The same over tiles_around computed once for several indexes.
  std::vector<IdT> query_tiles(const std::vector<std::uint64_t>& keys) const {
    std::vector<IdT> out;
    for (const Entry& e : entries_in(keys)) out.push_back(e.id);
    return out;
  }
  // The entries, values and all, of the same tiles in the same order.
  std::vector<Entry> entries_in(const std::vector<std::uint64_t>& keys) const {
    std::vector<Entry> out;
    for (std::uint64_t key : keys) {
      auto it = tiles_.find(key);
      if (it != tiles_.end()) out.insert(out.end(), it->second.begin(), it->second.end());
    }
    return out;
  }

  std::size_t tile_count() const { return tiles_.size(); }
  void clear() { tiles_.clear(); }

 private:
  std::unordered_map<std::uint64_t, std::vector<Entry>> tiles_;
};

}  // namespace server
