#pragma once
// What a chunk build hands back to the frame: its meshes as plain arrays, its
// height grid and its tree points.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "planet/shell.hpp"

namespace planet {

// The raw data of one mesh; an array a mesh does not use stays empty.
struct MeshBuffers {
  std::vector<glm::vec3> positions;  // game units, planet centre at the origin
  std::vector<glm::vec3> normals;
  std::vector<glm::vec4> colors;
  std::vector<glm::vec2> uv0;
  std::vector<glm::vec2> uv1;
  std::vector<std::uint32_t> indices;  // a triangle list; empty: consecutive triples
};

struct TreePoint {
  std::uint64_t cell_key = 0;  // face << 48 | column << 24 | row on the 16,384 grid
  glm::vec3 position{0.0f};
  glm::vec3 up{0.0f};
  glm::vec4 facing{0.0f};  // a unit direction in the ground plane, and the scale
  std::uint16_t model = 0;
  std::uint16_t winter_model = 0;
  // The catalogue's thin flag of the model; thin (evergreen) trees keep their
  // model in winter.
  std::uint8_t thin = 0;
  bool operator==(const TreePoint&) const = default;
};

// Never built with an empty point list: a chunk without trees has none.
struct TreeLayerData {
  std::vector<TreePoint> points;
  bool winter = false;
};

struct ChunkBuild {
  MeshBuffers terrain;             // 4,225 grid vertices and a 512-vertex skirt
  std::vector<float> heights;      // 4,225: game units above radius 12,742, column + 65 x row
  std::optional<MeshBuffers> water;
  std::optional<MeshBuffers> rivers;
  std::optional<TreeLayerData> trees;
  std::optional<ChunkShell> shell;  // of the terrain mesh, skirt included
};

}  // namespace planet
