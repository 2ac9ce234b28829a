#pragma once
// Cells of the grids laid on the six cube faces, and the small sphere maths
// every ring, stencil and step of the path finding shares.

#include <cmath>
#include <cstdint>

#include <glm/geometric.hpp>
#include <glm/vec3.hpp>

#include "kelvo/core/cube.hpp"

namespace nav {

using Vec3 = glm::dvec3;

// Cells per face edge of the grids in use.
inline constexpr std::uint32_t FINE_N = 16384;
inline constexpr std::uint32_t CORRIDOR_N = 1024;
inline constexpr std::uint32_t COARSE_N = 512;
inline constexpr double PLANET_RADIUS_GU = 12742.0;
// (pi/2)/16384 rad, one fine cell at a face centre, and its length in game units.
inline constexpr double FINE_CELL_RAD = 9.587379924285257e-05;
inline constexpr double FINE_CELL_GU = 1.2216239499524275;

struct NavCell {
  std::uint32_t u = 0;
  std::uint32_t v = 0;
  std::uint8_t face = 0;

  bool operator==(const NavCell&) const = default;
  std::uint64_t key() const {
    return (static_cast<std::uint64_t>(face) << 48) | (static_cast<std::uint64_t>(u) << 24) | v;
  }
  static NavCell from_key(std::uint64_t k) {
    return NavCell{static_cast<std::uint32_t>((k >> 24) & 0xFFFFFF), static_cast<std::uint32_t>(k & 0xFFFFFF),
                   static_cast<std::uint8_t>(k >> 48)};
  }
};

inline Vec3 add(const Vec3& a, const Vec3& b) { return a + b; }
inline Vec3 sub(const Vec3& a, const Vec3& b) { return a - b; }
inline Vec3 scale(const Vec3& a, double s) { return a * s; }
inline double dot(const Vec3& a, const Vec3& b) { return (a.x * b.x + a.y * b.y) + a.z * b.z; }
inline Vec3 cross(const Vec3& a, const Vec3& b) { return glm::cross(a, b); }
inline double length(const Vec3& a) { return std::sqrt(dot(a, a)); }
// Unit length (a division by the length); the zero vector gives NaN components.
inline Vec3 normalise(const Vec3& a) { return cube::normalize(a); }
// Great-circle angle between two unit directions: acos of the clamped dot product.
inline double angle(const Vec3& a, const Vec3& b) {
  const double d = dot(a, b);
  return std::acos(d < -1.0 ? -1.0 : (d > 1.0 ? 1.0 : d));
}

// The cube face of a direction and its equi-angular coordinates in [0, 1].
inline cube::FaceUv face_uv(const Vec3& dir) { return cube::dir_to_face_uv(dir); }

// The cell of n per face edge holding a direction.
NavCell cell_of(const Vec3& dir, std::uint32_t n);
// The unit direction of a cell's centre.
Vec3 cell_center(const NavCell& c, std::uint32_t n);

// Tangent basis at a unit direction: t1 = normalise(H x P), t2 = P x t1, with
// H the y axis unless P lies within about 26 degrees of a pole.
struct Tangent {
  Vec3 t1, t2;
};
Tangent tangent_basis(const Vec3& p);

}  // namespace nav
