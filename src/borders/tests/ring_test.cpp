// The ring's shape: segment counts, the openings, the lift above ground and
// water, the closed seam.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <optional>
#include <set>

#include <glm/geometric.hpp>

#include "borders/ring.hpp"
#include "planet/chunk.hpp"

namespace borders {
namespace {

planet::TerrainHeights flat(float h) {
  planet::TerrainHeights t;
  for (std::uint8_t face = 0; face < 6; ++face)
    t.grids.emplace(planet::chunk_key(face, 0, 0, 0), std::vector<float>(planet::SAMPLES, h));
  return t;
}

// The segments left out: those whose two triangles are missing.
std::set<unsigned> left_out(const engine::render::Mesh& m, unsigned n) {
  std::set<unsigned> drawn;
  for (std::size_t i = 0; i < m.indices->size(); i += 6) drawn.insert((*m.indices)[i] / 2);
  std::set<unsigned> out;
  for (unsigned i = 0; i < n; ++i)
    if (!drawn.contains(i)) out.insert(i);
  return out;
}

TEST(RingRibbonMesh, SegmentsVerticesAndIndices) {
  const planet::TerrainHeights none;
  struct Case {
    const char* name;
    double radius;
    float width;
    bool gaps;
    unsigned segments;
  } cases[] = {
      {"small ring clamped up", 5.0, 2.5f, false, 64},
      {"zero radius", 0.0, 2.5f, false, 64},
      {"huge ring clamped down", 1000.0, 2.5f, false, 4096},
      {"not a number", std::nan(""), 2.5f, false, 64},
      {"territory", 140.0, 2.5f, false, 1100},
      {"wall ring", 40.0, 1.5f, true, 315},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ring_segments(c.radius), c.segments);
    const auto m = ring_ribbon_mesh({0, 0, 1}, c.radius, c.width, none, c.gaps, 0.0f);
    EXPECT_EQ(m.positions.size(), 2 * c.segments + 2);
    EXPECT_EQ(m.normals.size(), 2 * c.segments + 2);
    EXPECT_EQ(m.uv0.size(), 2 * c.segments + 2);
    ASSERT_TRUE(m.indices);
    if (!c.gaps) EXPECT_EQ(m.indices->size(), 6 * c.segments);
  }
  const auto five = ring_ribbon_mesh({0, 0, 1}, 5.0, 2.5f, none, false, 0.0f);
  EXPECT_EQ(five.positions.size(), 130u);
  EXPECT_EQ(five.indices->size(), 384u);
}

TEST(RingRibbonMesh, FourOpeningsOfSevenOrEightSegmentsTurnWithTheOffset) {
  const planet::TerrainHeights none;
  for (float offset : {0.0f, 0.3f, 1.0f, -2.0f}) {
    SCOPED_TRACE(offset);
    const auto m = ring_ribbon_mesh({0.3, 0.9, 0.2}, 40.0, 1.5f, none, true, offset);
    const std::set<unsigned> gone = left_out(m, 315);
    // Runs of consecutive left-out segments, counted from a drawn one so
    // that a run across the seam counts once.
    unsigned start = 0;
    while (gone.contains(start)) ++start;
    std::vector<unsigned> runs;
    unsigned run = 0;
    for (unsigned k = 0; k <= 315; ++k) {
      if (gone.contains((start + k) % 315)) {
        ++run;
      } else if (run) {
        runs.push_back(run);
        run = 0;
      }
    }
    EXPECT_EQ(runs.size(), 4u);
    EXPECT_EQ(m.indices->size(), 6 * (315 - gone.size()));
    // Each opening is centred on offset + j * pi / 2.
    for (int j = 0; j < 4; ++j) {
      double g = std::fmod(offset + j * std::numbers::pi / 2.0, 2.0 * std::numbers::pi);
      if (g < 0) g += 2.0 * std::numbers::pi;
      const auto nearest = static_cast<unsigned>(std::lround(g / (2.0 * std::numbers::pi) * 315.0)) % 315;
      EXPECT_TRUE(gone.contains(nearest)) << j;
    }
    for (unsigned r : runs) EXPECT_TRUE(r == 7 || r == 8) << r;
  }
}

TEST(RingRibbonMesh, LiftAboveGroundAndWaterAndTheClosedSeam) {
  struct Case {
    const char* name;
    std::optional<float> ground;  // none: an empty table
    double lift;
  } cases[] = {
      {"empty table", std::nullopt, 12742.5},
      {"under water", -3.0f, 12742.5},
      {"on land", 2.0f, 12744.5},
      {"at sea level", 0.0f, 12742.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const planet::TerrainHeights heights = c.ground ? flat(*c.ground) : planet::TerrainHeights{};
    const auto m = ring_ribbon_mesh({1, 2, 3}, 30.0, 2.0f, heights, false, 0.0f);
    for (const glm::vec3& p : m.positions) ASSERT_NEAR(glm::length(p), c.lift, 2e-3);
  }
  // A table with chunks elsewhere only: the default lift.
  planet::TerrainHeights elsewhere;
  elsewhere.grids.emplace(planet::chunk_key(0, 10, 0, 0), std::vector<float>(planet::SAMPLES, 50.0f));
  const auto m = ring_ribbon_mesh({0, 0, -1}, 30.0, 2.0f, elsewhere, false, 0.0f);
  for (const glm::vec3& p : m.positions) ASSERT_NEAR(glm::length(p), 12742.5, 2e-3);

  // The last column stands where the first does, with the far texture coordinate.
  const unsigned n = ring_segments(30.0);
  EXPECT_NEAR(glm::distance(m.positions[0], m.positions[2 * n]), 0.0f, 1e-3f);
  EXPECT_NEAR(glm::distance(m.positions[1], m.positions[2 * n + 1]), 0.0f, 1e-3f);
  EXPECT_EQ(m.uv0[0], glm::vec2(0, 0));
  EXPECT_EQ(m.uv0[2 * n + 1], glm::vec2(1, 1));
  EXPECT_EQ(m.indices->back(), 2 * n);  // the last segment joins column n - 1 to column n

  // The band: inner edge radius - width / 2, outer radius + width / 2 from the centre.
  const glm::dvec3 c = glm::normalize(glm::dvec3(0, 0, -1));
  for (unsigned i = 0; i <= n; i += 37) {
    const double inner = std::acos(glm::dot(glm::normalize(glm::dvec3(m.positions[2 * i])), c)) * 12742.0;
    const double outer = std::acos(glm::dot(glm::normalize(glm::dvec3(m.positions[2 * i + 1])), c)) * 12742.0;
    EXPECT_NEAR(inner, 29.0, 0.02);
    EXPECT_NEAR(outer, 31.0, 0.02);
  }
}

TEST(RingRibbonMesh, FirstColumnLiesAlongTheYawFrame) {
  // theta 0 along t1 = normalise(reference x c); the first opening of a zero
  // offset is there.
  const planet::TerrainHeights none;
  const glm::dvec3 c(0, 0, 1);
  const glm::dvec3 t1 = glm::normalize(glm::cross(glm::dvec3(0, 1, 0), c));
  const auto m = ring_ribbon_mesh(c, 40.0, 1.5f, none, true, 0.0f);
  const glm::dvec3 first = glm::normalize(glm::dvec3(m.positions[1]) - c * 12742.5);
  EXPECT_NEAR(glm::dot(first, t1), 1.0, 1e-3);
  EXPECT_TRUE(left_out(m, 315).contains(0));
  EXPECT_FALSE(left_out(m, 315).contains(315 / 8));
}

}  // namespace
}  // namespace borders
