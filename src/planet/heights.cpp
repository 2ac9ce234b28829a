/*
 * Answers height and ground normal queries from the stored chunk grids. A direction becomes face
 * coordinates, finest_chunk tries the cell holding them at each level from the finest down, and
 * chunk_height_at blends the four samples around the point. HeightCursor follows the same path but
 * remembers the chunk it found, while ground_normal builds on three calls of height_at.
 */
#include "planet/heights.hpp"

#include <algorithm>
#include <cmath>

#include "kelvo/base/numeric.hpp"
#include "kelvo/core/sphere.hpp"

namespace planet {

std::optional<float> chunk_height_at(std::span<const float> grid, const ChunkKey& key, const glm::dvec3& dir) {
  FaceCoords fc;
  if (!face_coords(key.face, dir, fc)) return std::nullopt;
  const double size = std::ldexp(1.0, -static_cast<int>(key.level));
  // At level 1 with x = 1 the size is 0.5, so u = 0.75 gives (0.75 - 0.5) / 0.5 * 64 = 32, the
  // middle column.
  const double gu = std::clamp((fc.u - key.x * size) / size * 64.0, 0.0, 64.0);
  const double gv = std::clamp((fc.v - key.y * size) / size * 64.0, 0.0, 64.0);
  const std::size_t i0 = std::min<std::size_t>(static_cast<std::size_t>(gu), 64);
  const std::size_t j0 = std::min<std::size_t>(static_cast<std::size_t>(gv), 64);
  // On the far edge gu is 64, so i0 and i1 are both 64 and the read stays inside the 65 columns.
  const std::size_t i1 = std::min<std::size_t>(i0 + 1, 64), j1 = std::min<std::size_t>(j0 + 1, 64);
  const float fu = static_cast<float>(gu - static_cast<double>(i0));
  const float fv = static_cast<float>(gv - static_cast<double>(j0));
  auto h = [&](std::size_t i, std::size_t j) { return grid[i + 65 * j]; };
  return (1.0f - fv) * ((1.0f - fu) * h(i0, j0) + fu * h(i1, j0)) + fv * ((1.0f - fu) * h(i0, j1) + fu * h(i1, j1));
}

glm::vec3 default_tangent(glm::vec3 up) {
  // Continuous everywhere but across the z = 0 plane: the sign picks the
  // branch that stays away from its pole.
  const float sigma = std::isnan(up.z) ? up.z : (std::signbit(up.z) ? -1.0f : 1.0f);
  // sigma carries the sign of up.z, so the sum is at least 1 in size and the division cannot hit
  // zero.
  const float a = -1.0f / (sigma + up.z);
  return {up.x * up.y * a, sigma + up.y * up.y * a, -up.y};
}

namespace {

// The cell of `level` holding face coordinates, clamped onto the face.
ChunkKey cell_at(const cube::FaceUv& f, int level) {
  const double n = std::ldexp(1.0, level);
  const auto last = static_cast<std::uint32_t>(n) - 1;
  // A u of exactly 1 gives x = n, one past the last cell, and is pulled back: at level 10, 1024
  // becomes 1023.
  const std::uint32_t x = std::min(kelvo::saturating_cast<std::uint32_t>(std::floor(std::clamp(f.u * n, 0.0, 4294967295.0))), last);
  const std::uint32_t y = std::min(kelvo::saturating_cast<std::uint32_t>(std::floor(std::clamp(f.v * n, 0.0, 4294967295.0))), last);
  return ChunkKey{x, y, f.face, static_cast<std::uint8_t>(level)};
}

}  // namespace

const TerrainHeights::Grids::value_type* TerrainHeights::finest_chunk(const cube::FaceUv& f) const {
  for (int level = MAX_LEVEL; level >= 0; --level) {
    auto it = grids.find(cell_at(f, level));
    if (it != grids.end()) return &*it;
  }
  return nullptr;
}

std::optional<float> TerrainHeights::height_at(const glm::dvec3& dir) const {
  if (grids.empty()) return std::nullopt;
  const auto* chunk = finest_chunk(cube::dir_to_face_uv(dir));
  if (!chunk) return std::nullopt;
  return chunk_height_at(chunk->second, chunk->first, dir);
}

std::optional<float> HeightCursor::height_at(const glm::dvec3& dir) {
  if (heights_->grids.empty()) return std::nullopt;
  const cube::FaceUv f = cube::dir_to_face_uv(dir);
  const ChunkKey cell = cell_at(f, MAX_LEVEL);
  if (cell_ != cell) {
    // The cell is stored even when no chunk is found, so a miss is remembered as well.
    cell_ = cell;
    chunk_ = heights_->finest_chunk(f);
  }
  if (!chunk_) return std::nullopt;
  return chunk_height_at(chunk_->second, chunk_->first, dir);
}

glm::vec3 TerrainHeights::ground_normal(const glm::dvec3& dir) const {
  const glm::dvec3 n = sphere::normalise(dir);
  // Near the y poles the cross product with the y axis would shrink towards zero, so the x axis
  // takes over there.
  const glm::dvec3 ref = std::fabs(n.y) < 0.9 ? glm::dvec3(0, 1, 0) : glm::dvec3(1, 0, 0);
  const glm::dvec3 t1 = sphere::normalise(sphere::cross(ref, n));
  const glm::dvec3 t2 = sphere::cross(n, t1);
  auto radius = [&](const glm::dvec3& p) {
    const auto h = height_at(p);
    return RADIUS + (h ? std::max(static_cast<double>(*h), 0.0) : 0.0);
  };
  const glm::dvec3 p0 = n * radius(n);
  const glm::dvec3 a = sphere::normalise(n + 0.0012 * t1), b = sphere::normalise(n + 0.0012 * t2);
  const glm::dvec3 pa = a * radius(a), pb = b * radius(b);
  glm::dvec3 N = sphere::cross(pa - p0, pb - p0);
  // A NaN height fails this test as well, so it falls back to the radial direction just as a
  // vanishing cross product does.
  if (sphere::dot(N, N) > 0.000000001) {
    N = N / sphere::length(N);
    if (sphere::dot(N, n) < 0.0) N = -N;
  } else {
    N = n;
  }
  return glm::vec3(N);
}

}  // namespace planet
