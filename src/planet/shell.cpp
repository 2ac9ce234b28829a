#include "planet/shell.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include <glm/geometric.hpp>

#include "kelvo/core/sphere.hpp"

namespace planet {

namespace {

// A vertex is stored in single precision, 12,742 units from the centre: its
// last bit is 1/1024 of a unit, and the rasteriser's transform adds a few.
constexpr double ROUNDING = 0.01;

}  // namespace

std::optional<ChunkShell> shell_of(std::span<const glm::vec3> positions) {
  if (positions.empty()) return std::nullopt;
  glm::dvec3 sum(0.0);
  for (const glm::vec3& p : positions) {
    const glm::dvec3 q(p);
    const double r = glm::length(q);
    if (!(r > 0.0) || !std::isfinite(r)) return std::nullopt;
    sum += q / r;
  }
  const double len = glm::length(sum);
  if (!(len > 0.0) || !std::isfinite(len)) return std::nullopt;
  ChunkShell s;
  s.axis = sum / len;
  s.inner = std::numeric_limits<double>::max();
  for (const glm::vec3& p : positions) {
    const glm::dvec3 q(p);
    const double r = glm::length(q);
    s.cone = std::max(s.cone, sphere::precise_angle(q / r, s.axis));
    s.outer = std::max(s.outer, r);
    // A point of a triangle is a weighted mean of its corners, so its height
    // along the axis is no less than the lowest corner's, and its distance
    // from the centre no less than that.
    s.inner = std::min(s.inner, glm::dot(q, s.axis));
  }
  // A cone holds the triangles between its points only while it is convex.
  if (s.cone >= std::numbers::pi / 2.0) {
    s.cone = std::numbers::pi;
    s.inner = 0.0;
  }
  s.inner = std::max(s.inner, 0.0);
  return s;
}

double nearest_angle(const ChunkShell& s, const glm::dvec3& dir) {
  return std::max(sphere::precise_angle(dir, s.axis) - s.cone, 0.0);
}

double farthest_angle(const ChunkShell& s, const glm::dvec3& dir) {
  return std::min(sphere::precise_angle(dir, s.axis) + s.cone, std::numbers::pi);
}

double nearest_distance(const ChunkShell& s, const glm::dvec3& eye) {
  const double re = glm::length(eye);
  // An eye that is no point rules nothing out.
  if (!std::isfinite(re)) return 0.0;
  if (!(re > 0.0)) return std::max(s.inner - ROUNDING, 0.0);
  // In the plane of the centre, the eye and the nearest point: the point
  // lies at least `off` from the eye's direction, between the two radii.
  const double off = nearest_angle(s, eye / re);
  const double r = std::clamp(re * std::cos(off), s.inner, s.outer);
  // The law of cosines, written so that nothing cancels when the eye is
  // near the ground and both radii are about 12,742.
  const double half = std::sin(off / 2.0);
  const double d = std::sqrt((re - r) * (re - r) + 4.0 * re * r * half * half);
  return std::max(d - ROUNDING, 0.0);
}

}  // namespace planet
