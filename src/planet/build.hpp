#pragma once
// One chunk built away from the frame thread: its land mesh with a skirt that
// hides the cracks between levels, its height grid, its water surface, its
// river ribbons and its tree points.

#include <cstdint>
#include <optional>

#include <glm/vec3.hpp>

#include "kelvo/engine/render/mesh.hpp"
#include "planet/chunk.hpp"
#include "planet/records.hpp"
#include "planet/world_data.hpp"

namespace planet {

inline constexpr std::size_t LAND_VERTICES = 4737;  // 4,225 grid + 512 skirt
inline constexpr std::size_t LAND_INDICES = 26112;  // 24,576 grid + 1,536 skirt

struct BuildInputs {
  ChunkKey key;
  float exaggeration = 7.0f;
  float river_scale = 40.0f;
  float tree_scale = 1.0f;
  float season = 0.0f;
  glm::vec3 eye{0.0f};
  float tree_range = 560.0f;
  std::uint64_t tree_cap = 320;
};

// The height (metres) a vertex is drawn at: sea beds and shores shaped from
// the water field `coast` and the nearest water level, dry land at least
// 2.5 m above the sea.
float shaped_height(float height, std::uint8_t biome, float coast, float water_level);

// Nothing exactly when the chunk has no terrain samples (its tile is missing).
std::optional<ChunkBuild> build_chunk(const BuildInputs& in, const BuildWorld& world);

// The render mesh of one set of buffers, moved in as they are: colours and
// texture coordinates only when present, no index list for the ribbons.
engine::render::Mesh chunk_mesh(MeshBuffers buffers);

}  // namespace planet
