#pragma once
// Cells of the grids laid on the six cube faces. The sphere maths of every
// ring, stencil and step is the shared one of kelvo/core/sphere.hpp, named
// here as the path finding names it.

#include <cmath>
#include <cstdint>
#include <optional>

#include "kelvo/core/cube.hpp"
#include "kelvo/core/sphere.hpp"

namespace nav {

using Vec3 = sphere::Vec3;

// Cells per face edge of the grids in use.
inline constexpr std::uint32_t FINE_N = 16384;
inline constexpr std::uint32_t CORRIDOR_N = 1024;
inline constexpr std::uint32_t COARSE_N = 512;
inline constexpr double PLANET_RADIUS_GU = sphere::PLANET_RADIUS;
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

using sphere::angle;
using sphere::cross;
using sphere::dot;
using sphere::length;
using sphere::normalise;

// The cube face of a direction and its equi-angular coordinates in [0, 1].
inline cube::FaceUv face_uv(const Vec3& dir) { return cube::dir_to_face_uv(dir); }

// The cell of n per face edge holding a direction.
NavCell cell_of(const Vec3& dir, std::uint32_t n);

// The cell cell_of(normalise(v), n) gives, for a vector v of any length, when
// v lies clearly inside it on the grid's tables (none near an edge: the
// caller then normalises and asks cell_of).
inline std::optional<NavCell> sure_cell_of(const cube::FaceGrid& grid, const Vec3& v) {
  cube::Cell c;
  if (!grid.sure_cell(v, c)) return std::nullopt;
  return NavCell{c.iu, c.iv, c.face};
}
// The unit direction of a cell's centre.
Vec3 cell_center(const NavCell& c, std::uint32_t n);

// Tangent basis (t1, t2) at a unit direction: the shared local frame, t1 its
// east and t2 its north.
using Tangent = sphere::LocalFrame;
inline Tangent tangent_basis(const Vec3& p) { return sphere::local_frame(p); }

}  // namespace nav
