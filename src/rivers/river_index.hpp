#pragma once
// The client's river index: the rivers of `assets/atlas/rivers.riv` as unit
// polylines, filed in 32 x 32 buckets per cube face (the grid of the level-5
// terrain chunks). Built once per process on first use, then shared read-only
// by the frame thread and the chunk builds.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include <glm/vec3.hpp>

#include "kelvo/base/error.hpp"
#include "kelvo/core/cube.hpp"
#include "kelvo/core/rivers.hpp"

namespace rivers {

inline constexpr std::uint32_t CLIENT_BUCKETS = 32;
// Points nearer than this (game units) to the previously kept one are merged.
inline constexpr double CLIENT_KEEP_GU = 0.2;

struct ClientRiver {
  std::vector<glm::dvec3> points;  // unit directions
  std::vector<float> along;        // game units, one per point
  std::vector<float> widths;       // metres, one per point
  std::vector<float> marks;        // game units, in file order
  float width = 0.0f;              // metres
  bool end_mark = false;
  std::uint8_t order = 0;
};

struct RiverBucketKey {
  std::uint8_t face = 0;
  std::uint32_t col = 0;
  std::uint32_t row = 0;
  friend bool operator==(const RiverBucketKey&, const RiverBucketKey&) = default;
};

struct RiverBucketKeyHash {
  std::size_t operator()(const RiverBucketKey& k) const noexcept {
    return (std::size_t{k.face} << 10) | (std::size_t{k.col} << 5) | k.row;
  }
};

RiverBucketKey bucket_key(const glm::dvec3& dir);

struct ClientRiverIndex {
  std::vector<ClientRiver> rivers;  // id = position in the file
  // Ascending ids, each once per bucket; only buckets holding ids.
  std::unordered_map<RiverBucketKey, std::vector<std::uint32_t>, RiverBucketKeyHash> buckets;

  static ClientRiverIndex build(const std::vector<River>& file);
};

// Reads and indexes a river file; the error names the file.
kelvo::Result<ClientRiverIndex> load_river_index(const std::filesystem::path& path);

// An index read at most once: the first `get` reads `path` and writes one
// line to the log, whether the read worked or not; callers arriving
// meanwhile wait for it, and every later call returns that result without
// reading again (a failed read stays failed).
class RiverIndexOnce {
 public:
  std::shared_ptr<const ClientRiverIndex> get(const std::filesystem::path& path);

 private:
  std::once_flag once_;
  std::shared_ptr<const ClientRiverIndex> index_;
};

// The process-wide index over "assets/atlas/rivers.riv"; nothing when the
// file could not be read, and then for the rest of the process.
std::shared_ptr<const ClientRiverIndex> river_index();

// Whether the direction lies within a river's half-width (40 x width / 500 x
// 0.5) plus 0.5 units of its centre line; searches the buckets around its own.
bool nearest_river(const ClientRiverIndex& index, const glm::dvec3& dir);

// Every river with a kept point in the 3 x 3 buckets around the chunk's level-5
// ancestor (across a seam as nearest_river looks), ascending and without
// repeats; empty below level 5.
std::vector<std::uint32_t> rivers_near_chunk(const ClientRiverIndex& index, const cube::ChunkKey& key);

}  // namespace rivers
