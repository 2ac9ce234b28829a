#pragma once
// Terrain heights over the loaded chunks: the value of one chunk's 65 x 65
// grid at a direction, the height at a direction from the finest chunk that
// holds it, and the ground normal from three samples about 15 units apart.
// Heights are game units above the sea-level sphere (exaggeration applied),
// negative under the sea.

#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include <glm/vec3.hpp>

#include "planet/chunk.hpp"

namespace planet {

// The bilinear value of a chunk's grid (heights or any field laid out like
// them) at a direction; a direction beyond the chunk takes the nearest edge
// value. Nothing when the direction does not point into the chunk's face.
std::optional<float> chunk_height_at(std::span<const float> grid, const ChunkKey& key, const glm::dvec3& dir);

// A tangent at a ground normal that turns smoothly with it (the second axis
// of the branchless orthonormal basis of the normal): what a model standing
// there faces before its own turn.
glm::vec3 default_tangent(glm::vec3 up);

// Resource: the height grid of every chunk whose build gave a result.
struct TerrainHeights {
  using Grids = std::unordered_map<ChunkKey, std::vector<float>, ChunkKeyHash>;
  Grids grids;

  // From the finest level (10 down to 0) holding a chunk under the direction.
  std::optional<float> height_at(const glm::dvec3& dir) const;
  // That chunk, for face coordinates; none when no level holds one.
  const Grids::value_type* finest_chunk(const cube::FaceUv& at) const;
  // Points away from the planet; over unloaded or submerged ground the normal
  // of the sea-level sphere's three sample points.
  glm::vec3 ground_normal(const glm::dvec3& dir) const;
};

// Heights along a path of nearby directions (the vertices of a ring): the
// values of `height_at`, the finest chunk looked up once per cell of the
// finest level instead of once per direction. Every chunk holding a point is
// an ancestor of that point's finest-level cell, so one cell has one answer.
// Valid while the grids are not changed.
class HeightCursor {
 public:
  explicit HeightCursor(const TerrainHeights& heights) : heights_(&heights) {}
  std::optional<float> height_at(const glm::dvec3& dir);

 private:
  const TerrainHeights* heights_;
  std::optional<ChunkKey> cell_;
  const TerrainHeights::Grids::value_type* chunk_ = nullptr;
};

}  // namespace planet
