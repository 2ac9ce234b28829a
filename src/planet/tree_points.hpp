#pragma once
// Where the trees of a fine chunk (level 8 and deeper) near the camera stand:
// one candidate per cell of the 16,384-per-edge tree grid, kept or dropped by
// the biome, the ground, a random draw that depends only on the cell and the
// world seed, rivers, ore veins, the felled cells and the cells that
// buildings clear.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include <glm/vec3.hpp>

#include "planet/chunk.hpp"
#include "planet/records.hpp"
#include "planet/world_data.hpp"

namespace planet {

inline constexpr std::uint32_t TREE_GRID = 16384;

// The draws of a tree cell start from the world seed's hash and the cell key
// alone, so every reader that asks whether a tree stands in a cell (the
// chunk builds, the building site rules) sees the trees the terrain shows.
std::uint64_t tree_seed_hash(std::uint64_t world_seed);
// The cell's first draw state: its unit value (kelvo::unit_f64) decides whether
// a tree stands there; the states after it place and choose the tree.
std::uint64_t tree_cell_state(std::uint64_t cell_key, std::uint64_t seed_hash);

struct TreeInputs {
  float tree_scale = 1.0f;
  float season = 0.0f;  // +1 deep winter in the north
  glm::vec3 eye{0.0f};
  float tree_range = 560.0f;
  std::uint64_t tree_cap = 320;
};

// The chunk's tree layer from its vertex grid (`pos`, `dir`, 65 x 65); nothing
// when no tree stands.
std::optional<TreeLayerData> place_trees(const ChunkKey& key, const TreeInputs& in, std::span<const glm::vec3> pos,
                                         std::span<const glm::vec3> dir, const BuildWorld& world);

// The tree cells whose centres lie within `radius` game units (along the
// surface) of a direction, ascending.
std::vector<std::uint64_t> tree_cells_within(const glm::dvec3& dir, double radius);

// The model group of a biome class for the draw r in [0, 1).
enum class TreeGroup : std::uint8_t { Common, Large, Thin };
TreeGroup tree_group(std::uint8_t biome, double r);

}  // namespace planet
