#pragma once
// A locked map from tile key to a shared decoded tile, or to the remembered
// absence of one, so a missing file is tried once. The lock is held for the
// lookup and, on a miss, for the read and the insertion: at most one tile file
// per cache is read at a time, and no tile is ever read twice.

#include <cstddef>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "kelvo/core/cube.hpp"

namespace core {

template <class T>
class TileCache {
 public:
  // `flush_above`: when a miss finds more entries than this, the whole map is
  // dropped first (tiles borrowed by running samplers stay alive).
  explicit TileCache(std::size_t flush_above) : flush_above_(flush_above) {}

  template <class Read>
  std::shared_ptr<const T> get(const cube::ChunkKey& key, Read&& read) {
    std::lock_guard lock(mutex_);
    if (auto it = map_.find(key); it != map_.end()) return it->second;
    std::shared_ptr<const T> tile = read();
    if (map_.size() > flush_above_) map_.clear();
    map_.emplace(key, tile);
    return tile;
  }

  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return map_.size();
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<cube::ChunkKey, std::shared_ptr<const T>, cube::ChunkKeyHash> map_;
  std::size_t flush_above_;
};

}  // namespace core
