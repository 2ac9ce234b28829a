/*
 * Computes a lattice noise and the distance tests for rivers. value_noise3 blends lattice_hash
 * over the eight corners of a unit cell. rivers_for_chunk narrows the index's candidates with
 * nearest_on_polyline, which measures each segment through closest_on_segment.
 */
#include "planet/helpers.hpp"

#include <algorithm>
#include <cmath>

#include "kelvo/core/sphere.hpp"

namespace planet {

namespace {
float fract(float t) { return t - std::floor(t); }
}  // namespace

float lattice_hash(glm::vec3 p) {
  glm::vec3 a(fract(p.x * 0.1031f), fract(p.y * 0.1031f), fract(p.z * 0.1031f));
  const float d = a.x * (a.z + 31.32f) + a.y * (a.y + 31.32f) + a.z * (a.x + 31.32f);
  a += glm::vec3(d);
  return fract((a.x + a.y) * a.z);
}

float value_noise3(glm::vec3 p) {
  const glm::vec3 c(std::floor(p.x), std::floor(p.y), std::floor(p.z));
  const glm::vec3 f = p - c;
  // These weights have zero slope at 0 and 1, so the noise shows no crease at cell borders; f =
  // 0.25 gives 0.0625 * 2.5 = 0.15625.
  const glm::vec3 w = f * f * (glm::vec3(3.0f) - 2.0f * f);
  auto h = [&](float dx, float dy, float dz) { return lattice_hash(c + glm::vec3(dx, dy, dz)); };
  auto lerp = [](float a, float b, float t) { return a * (1.0f - t) + b * t; };
  const float x00 = lerp(h(0, 0, 0), h(1, 0, 0), w.x);
  const float x10 = lerp(h(0, 1, 0), h(1, 1, 0), w.x);
  const float x01 = lerp(h(0, 0, 1), h(1, 0, 1), w.x);
  const float x11 = lerp(h(0, 1, 1), h(1, 1, 1), w.x);
  return lerp(lerp(x00, x10, w.y), lerp(x01, x11, w.y), w.z);
}

SegmentPoint closest_on_segment(const glm::dvec3& p, const glm::dvec3& a, const glm::dvec3& b) {
  const glm::dvec3 ab = b - a;
  // The floor of 1e-9 guards a segment of zero length: t is then 0 and the distance is the one to
  // a.
  const double t = std::clamp(sphere::dot(p - a, ab) / std::max(sphere::dot(ab, ab), 1e-9), 0.0, 1.0);
  return SegmentPoint{t, sphere::length(p - (a + t * ab))};
}

PolylineHit nearest_on_polyline(std::span<const glm::dvec3> points, const glm::dvec3& q, double limit) {
  PolylineHit hit;
  if (points.size() < 2) return hit;
  const glm::dvec3 Q = q * RADIUS;
  for (std::size_t j = 0; j + 1 < points.size(); ++j) {
    const glm::dvec3 A = points[j] * RADIUS, B = points[j + 1] * RADIUS, AB = B - A;
    const double l2 = sphere::dot(AB, AB);
    const SegmentPoint s = closest_on_segment(Q, A, B);
    // The bar starts at limit and drops to the best distance so far.
    if (s.distance < (hit.found ? hit.distance : limit)) {
      hit.found = true;
      hit.distance = s.distance;
      hit.t = s.t;
      const double inv = 1.0 / std::sqrt(l2);
      // Two equal points make the inverse infinite, and the direction is then zero instead of NaN.
      hit.direction = std::isfinite(inv) && inv > 0.0 ? AB / std::sqrt(l2) : glm::dvec3(0.0);
    }
  }
  return hit;
}

std::vector<std::uint32_t> rivers_for_chunk(const rivers::ClientRiverIndex& data, const ChunkKey& key, double margin) {
  std::vector<std::uint32_t> ids = rivers::rivers_near_chunk(data, key);
  if (ids.empty()) return ids;
  const glm::dvec3 c = cube::cell_center_dir(key);
  const double e = chunk_arc(key.level);
  // At level 8 the edge is about 78.2 units, so a margin of 8 gives 9.8 + 58.6 + 4 = 72.4. The
  // 0.75 exceeds a square's half diagonal, about 0.71 of its edge.
  const double limit = margin * e / 64.0 + 0.75 * e + 4.0;
  std::vector<std::uint32_t> out;
  for (std::uint32_t id : ids) {
    if (nearest_on_polyline(data.rivers[id].points, c, limit).found) out.push_back(id);
  }
  return out;
}

}  // namespace planet
