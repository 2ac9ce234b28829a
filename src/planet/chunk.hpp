#pragma once
// Chunks of the planet: the cells of the six face quadtrees (levels 0 to 10)
// and the 65 x 65 sample grids laid on them. Distances are game units (500 m)
// on the sea-level sphere of radius 12,742 around the origin.

#include <array>
#include <cmath>
#include <cstdint>

#include <glm/vec3.hpp>

#include "kelvo/core/cube.hpp"

namespace planet {

// (face, level, x, y): x along the face's u axis, y along v, 2^level per edge.
using ChunkKey = cube::ChunkKey;
using ChunkKeyHash = cube::ChunkKeyHash;

inline constexpr double RADIUS = 12742.0;
inline constexpr double HALF_PI = 1.5707963267948966;
inline constexpr std::uint8_t MAX_LEVEL = 10;
inline constexpr std::size_t GRID = 65;
inline constexpr std::size_t SAMPLES = GRID * GRID;  // 4,225

inline ChunkKey chunk_key(std::uint8_t face, std::uint8_t level, std::uint32_t x, std::uint32_t y) {
  return ChunkKey{x, y, face, level};
}

// (2x, 2y), (2x+1, 2y), (2x, 2y+1), (2x+1, 2y+1).
std::array<ChunkKey, 4> children(const ChunkKey& k);

// The arc length of a chunk's edge on the sphere: (pi/2) / 2^level x 12,742.
inline double chunk_arc(std::uint8_t level) { return HALF_PI / std::ldexp(1.0, level) * RADIUS; }

// The unit direction of a face coordinate (equi-angular map of the face table).
inline glm::dvec3 face_dir(std::uint8_t face, double u, double v) { return cube::face_uv_dir(face, u, v); }

// The direction of grid sample (c, r) of a chunk: u = (x + c/64) / 2^level.
glm::dvec3 grid_dir(const ChunkKey& k, double c, double r);

// Face coordinates of a direction on a given face; nothing when the direction
// does not point into that face's half of space (N . d at most 1e-6).
struct FaceCoords {
  double u;
  double v;
};
bool face_coords(std::uint8_t face, const glm::dvec3& d, FaceCoords& out);

}  // namespace planet
