#include "borders/ring.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <glm/geometric.hpp>

#include "kelvo/base/numeric.hpp"

namespace borders {

namespace {

constexpr double PLANET_RADIUS = 12742.0;
constexpr double TWO_PI = 2.0 * std::numbers::pi;

// Whether the segment starting at `theta` lies in one of the four openings.
bool in_opening(double theta, double half_width, double offset) {
  for (int j = 0; j < 4; ++j) {
    const double g = offset + j * (std::numbers::pi / 2.0);
    double d = std::fmod(theta - g, TWO_PI);
    if (d < 0.0) d += TWO_PI;
    double dist = std::min(d, TWO_PI - d);
    if (std::isnan(dist)) dist = d;
    if (dist <= half_width) return true;
  }
  return false;
}

}  // namespace

unsigned ring_segments(double radius) {
  const unsigned n = kelvo::saturating_cast<unsigned>(std::ceil(radius * TWO_PI / 0.8));
  return std::clamp(n, RING_MIN_SEGMENTS, RING_MAX_SEGMENTS);
}

engine::render::Mesh ring_ribbon_mesh(const glm::dvec3& centre, double radius, float width,
                                      const planet::TerrainHeights& heights, bool gaps, float gap_offset) {
  const glm::dvec3 c = glm::normalize(centre);
  const unsigned n = ring_segments(radius);
  // The frame in which a building's yaw is measured: theta 0 along t1,
  // growing toward t2, so openings offset by a ghost's yaw face its heading.
  const glm::dvec3 reference = std::abs(c.y) < 0.9 ? glm::dvec3(0, 1, 0) : glm::dvec3(1, 0, 0);
  const glm::dvec3 t1 = glm::normalize(glm::cross(reference, c));
  const glm::dvec3 t2 = glm::cross(c, t1);
  const double half = static_cast<double>(width) * 0.5;
  const double opening = 3.0 / radius;
  const double offset = gap_offset;

  engine::render::Mesh mesh;
  mesh.positions.reserve(2 * n + 2);
  mesh.normals.reserve(2 * n + 2);
  mesh.uv0.reserve(2 * n + 2);
  std::vector<std::uint32_t> indices;
  indices.reserve(6 * static_cast<std::size_t>(n));
  const bool any_chunk = !heights.grids.empty();
  // The angles of the inner and the outer edge from the centre.
  const double a[2] = {(radius - half) / PLANET_RADIUS, (radius + half) / PLANET_RADIUS};
  const double cos_a[2] = {std::cos(a[0]), std::cos(a[1])}, sin_a[2] = {std::sin(a[0]), std::sin(a[1])};
  // One walk along each edge: neighbouring vertices mostly share a chunk.
  planet::HeightCursor edges[2] = {planet::HeightCursor(heights), planet::HeightCursor(heights)};
  for (unsigned i = 0; i <= n; ++i) {
    const double theta = TWO_PI * static_cast<double>(i) / static_cast<double>(n);
    const glm::dvec3 around = std::cos(theta) * t1 + std::sin(theta) * t2;
    for (int k = 0; k < 2; ++k) {
      const glm::dvec3 p = glm::normalize(cos_a[k] * c + sin_a[k] * around);
      double lift = 12742.5;
      if (any_chunk) {
        if (const std::optional<float> h = edges[k].height_at(p)) {
          const float ground = std::isnan(*h) ? 0.0f : std::max(*h, 0.0f);
          lift = PLANET_RADIUS + static_cast<double>(ground + 0.5f);
        }
      }
      mesh.positions.push_back(glm::vec3(p * lift));
      mesh.normals.push_back(glm::vec3(p));
      mesh.uv0.emplace_back(static_cast<float>(i) / static_cast<float>(n), static_cast<float>(k));
    }
    if (i == n || (gaps && in_opening(theta, opening, offset))) continue;
    const std::uint32_t b = 2 * i;
    indices.insert(indices.end(), {b, b + 1, b + 2, b + 1, b + 3, b + 2});
  }
  mesh.indices = std::move(indices);
  return mesh;
}

}  // namespace borders
