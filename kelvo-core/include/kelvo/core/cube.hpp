#pragma once
// The planet addressed through a cube: every direction from the centre belongs
// to one of six faces and has face coordinates u, v in [0, 1], mapped
// equi-angularly so that cells of a regular face grid are nearly equal on the
// sphere. Grids, files and keys built on the client are read on the server and
// the other way round, so the face table, the tie-breaks and the clamps here
// must never change.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>

#include <glm/vec3.hpp>

namespace cube {

inline constexpr double FRAC_PI_4 = 0.7853981633974483;

struct FaceAxes {
  glm::dvec3 n;  // the face centre
  glm::dvec3 u;  // u grows toward this axis
  glm::dvec3 v;  // v grows toward this axis
};

// Faces 0..5: +x, -x, +y, -y, +z, -z.
extern const std::array<FaceAxes, 6> FACES;

struct FaceUv {
  std::uint8_t face = 0;
  double u = 0.0;
  double v = 0.0;
};

// A cell of a face quadtree: 2^level cells per edge, x along u, y along v.
struct ChunkKey {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint8_t face = 0;
  std::uint8_t level = 0;
  friend bool operator==(const ChunkKey&, const ChunkKey&) = default;
};

struct ChunkKeyHash {
  std::size_t operator()(const ChunkKey& k) const noexcept {
    std::uint64_t h = (static_cast<std::uint64_t>(k.x) << 32) ^ k.y;
    h ^= (static_cast<std::uint64_t>(k.face) << 56) ^ (static_cast<std::uint64_t>(k.level) << 48);
    h *= 0x9E3779B97F4A7C15ull;
    return static_cast<std::size_t>(h ^ (h >> 29));
  }
};

// Any non-zero direction (no unit length needed) to its face and coordinates.
FaceUv dir_to_face_uv(const glm::dvec3& d);

// The unit direction of the centre of a quadtree cell (not a number for a
// face beyond 5).
glm::dvec3 cell_center_dir(const ChunkKey& key);

// The unit direction of the centre of a cell of the 16,384-per-edge grid.
glm::dvec3 pixel_key_dir(std::uint64_t key);

// The cell of a face coordinate on a grid of n cells per edge: truncated,
// saturated to u32 (NaN and negatives give 0), then at most n - 1.
std::uint32_t cell_index(double t, std::uint32_t n);

// Packed cell key: face in bits 48..55, iu in 24..47, iv in 0..23.
constexpr std::uint64_t pack_key(std::uint8_t face, std::uint32_t iu, std::uint32_t iv) {
  return (static_cast<std::uint64_t>(face) << 48) | (static_cast<std::uint64_t>(iu & 0xFFFFFF) << 24) |
         static_cast<std::uint64_t>(iv & 0xFFFFFF);
}
struct Cell {
  std::uint8_t face;
  std::uint32_t iu;
  std::uint32_t iv;
  friend bool operator==(const Cell&, const Cell&) = default;
};
constexpr Cell unpack_key(std::uint64_t key) {
  return Cell{static_cast<std::uint8_t>((key >> 48) & 0xFF), static_cast<std::uint32_t>((key >> 24) & 0xFFFFFF),
              static_cast<std::uint32_t>(key & 0xFFFFFF)};
}

// The packed key of the cell holding a direction on a grid of n cells per edge.
std::uint64_t cell_key(const glm::dvec3& dir, std::uint32_t n);

// The direction of face coordinates (cu, cv) on a face: the shared last steps
// of both inverse maps.
glm::dvec3 face_uv_dir(std::uint8_t face, double cu, double cv);

}  // namespace cube

template <>
struct std::hash<cube::ChunkKey> : cube::ChunkKeyHash {};
