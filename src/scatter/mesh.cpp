/*
 * Turns an area, an aspect and a seed into one mesh of crossed cards, and finds the terrain height
 * such cards stand on. build_scatter_mesh hashes nine numbers for each candidate plant, places it,
 * drops it if it lies in the margin, and only then asks the ground callback for a height. The
 * callback keeps the layout apart from the planet: sowing wraps terrain_ground_height in it, the
 * preview returns a flat zero.
 */
#include "scatter/mesh.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <glm/geometric.hpp>

#include "kelvo/base/numeric.hpp"
#include "kelvo/core/sphere.hpp"
#include "planet/heights.hpp"

namespace scatter {

namespace {


struct Corner {
  float cx, cy;
};
// Foot left, foot right, top right, top left, in card widths and heights; the triangle indices
// below rely on this order.
constexpr Corner CORNERS[4] = {{-0.5f, 0.0f}, {0.5f, 0.0f}, {0.5f, 1.0f}, {-0.5f, 1.0f}};

}  // namespace

std::optional<engine::render::Mesh> build_scatter_mesh(const ScatterArea& area, float aspect, std::uint64_t seed,
                                                       const GroundFn& ground) {
  const float hx = area.half_extent[0];
  const float hz = area.half_extent[1];
  if (hx <= 0.0f || hz <= 0.0f) return std::nullopt;
  // std::max keeps a NaN density, which the saturating cast turns into no plant.
  const float wanted = std::round(4.0f * hx * hz * std::max(area.density, 0.0f));
  // Half extents of 5 and 4 at density 2 ask for 4 * 5 * 4 * 2 = 160 candidates.
  const std::uint32_t n = std::min(kelvo::saturating_cast<std::uint32_t>(wanted), MAX_PLANTS);
  if (n == 0) return std::nullopt;

  std::uint32_t rows = 0;
  if (area.row_pitch > 0.001f) {
    // A depth of 8 at pitch 1.5 gives 5 rows; a pitch wider than the patch still gives one.
    rows = std::max(kelvo::saturating_cast<std::uint32_t>(std::floor(2.0f * hz / area.row_pitch)), 1u);
  }
  const float jitter = std::clamp(area.jitter, 0.0f, 1.0f);

  engine::render::Mesh mesh;
  mesh.positions.reserve(8 * std::size_t{n});
  mesh.normals.reserve(8 * std::size_t{n});
  mesh.uv0.reserve(8 * std::size_t{n});
  mesh.uv1.reserve(8 * std::size_t{n});
  mesh.tangents.reserve(8 * std::size_t{n});
  mesh.colors.reserve(8 * std::size_t{n});
  std::vector<std::uint32_t> indices;
  indices.reserve(12 * std::size_t{n});

  for (std::uint32_t i = 0; i < n; ++i) {
    // The shift leaves the low byte to m, so no two draws of a patch share a key.
    const std::uint64_t key = seed ^ (std::uint64_t{i} << 8);
    float r[10];
    for (std::uint64_t m = 1; m <= 9; ++m) r[m] = unit01(key ^ m);

    const float x = (2.0f * r[1] - 1.0f) * hx;
    float z;
    if (rows > 0) {
      // r2 can be exactly 1: the last row takes it.
      const std::uint32_t row =
          std::min(kelvo::saturating_cast<std::uint32_t>(std::floor(r[2] * static_cast<float>(rows))), rows - 1);
      // The row's middle, moved by at most a quarter of the pitch: at pitch 1.5 and hz 4, row 0
      // lies at -3.25, give or take 0.375.
      z = (static_cast<float>(row) + 0.5f) * area.row_pitch - hz + (r[3] - 0.5f) * area.row_pitch * 0.5f * jitter;
    } else {
      z = (2.0f * r[2] - 1.0f) * hz;
    }
    // A dropped candidate is not drawn again, so the mesh may hold fewer than n plants. Only the
    // root is tested; cards can reach past the margin.
    if (std::fabs(x) > hx - EDGE_MARGIN || std::fabs(z) > hz - EDGE_MARGIN) continue;

    const float y = ground(x, z);
    const float h = area.height * (0.78f + 0.44f * r[4]);
    const float w = h * aspect;
    const glm::vec4 colour(0.88f + 0.24f * r[6], 0.90f + 0.20f * r[7], 0.86f + 0.28f * r[8], h);
    const float theta = 2.0f * std::numbers::pi_v<float> * r[9];
    const glm::vec2 dirs[2] = {{std::cos(theta), std::sin(theta)}, {-std::sin(theta), std::cos(theta)}};
    for (const glm::vec2& d : dirs) {
      // Index of the card's first vertex, so it must be read before the corners are appended.
      const auto b = static_cast<std::uint32_t>(mesh.positions.size());
      for (const Corner& c : CORNERS) {
        const float ox = d.x * c.cx * w;
        const float oz = d.y * c.cx * w;
        mesh.positions.emplace_back(x + ox, y + c.cy * h, z + oz);
        mesh.normals.emplace_back(0.0f, 1.0f, 0.0f);
        mesh.uv0.emplace_back(c.cx + 0.5f, 1.0f - c.cy);
        mesh.uv1.emplace_back(r[5], c.cy);
        mesh.tangents.emplace_back(ox, 0.0f, oz, 0.0f);
        mesh.colors.push_back(colour);
      }
      indices.insert(indices.end(), {b, b + 1, b + 2, b, b + 2, b + 3});
    }
  }
  if (mesh.positions.empty()) return std::nullopt;
  mesh.indices = std::move(indices);
  return mesh;
}

float terrain_ground_height(const glm::vec3& translation, const glm::quat& rotation,
                            const planet::TerrainHeights& heights, float x, float z) {
  // Normalising p as a direction means translation is measured from the planet's centre.
  const glm::vec3 p = translation + rotation * glm::vec3(x, 0.0f, z);
  const glm::dvec3 dir = glm::normalize(glm::dvec3(p));
  const std::optional<float> h = heights.height_at(dir);
  // Ground under the sea stands on the sea-level sphere, as the water does.
  const double radius = sphere::PLANET_RADIUS + (h ? std::max(static_cast<double>(*h), 0.0) : 0.0);
  const glm::vec3 g(dir * radius);
  // Keeps only the part along the patch's up axis; any sideways offset from the planet's curve is
  // dropped.
  return glm::dot(g - translation, rotation * glm::vec3(0.0f, 1.0f, 0.0f));
}

}  // namespace scatter
