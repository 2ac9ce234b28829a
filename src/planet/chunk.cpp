/*
 * Converts between chunk cells, face coordinates and unit directions: grid_dir turns a position in
 * a chunk's grid into a direction, and face_coords inverts the face map with an arctangent per
 * axis.
 */
#include "planet/chunk.hpp"

#include "kelvo/core/sphere.hpp"

namespace planet {

std::array<ChunkKey, 4> children(const ChunkKey& k) {
  const std::uint8_t l = static_cast<std::uint8_t>(k.level + 1);
  return {ChunkKey{2 * k.x, 2 * k.y, k.face, l}, ChunkKey{2 * k.x + 1, 2 * k.y, k.face, l},
          ChunkKey{2 * k.x, 2 * k.y + 1, k.face, l}, ChunkKey{2 * k.x + 1, 2 * k.y + 1, k.face, l}};
}

glm::dvec3 grid_dir(const ChunkKey& k, double c, double r) {
  const double n = std::ldexp(1.0, k.level);
  return face_dir(k.face, (k.x + c / 64.0) / n, (k.y + r / 64.0) / n);
}

bool face_coords(std::uint8_t face, const glm::dvec3& d, FaceCoords& out) {
  const cube::FaceAxes& f = cube::FACES[face];
  const double w = sphere::dot(f.n, d);
  // Written negated so that a NaN direction is refused too; out is left untouched on false.
  if (!(w > 0.000001)) return false;
  out.u = (std::atan(sphere::dot(f.u, d) / w) / cube::FRAC_PI_4 + 1.0) * 0.5;
  out.v = (std::atan(sphere::dot(f.v, d) / w) / cube::FRAC_PI_4 + 1.0) * 0.5;
  return true;
}

}  // namespace planet
