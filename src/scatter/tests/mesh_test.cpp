// The scatter patch builder: how many candidates a patch draws, where its
// rows lie, what one plant hands the crop shader, and the ground under a
// patch standing on the planet.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <set>

#include "kelvo/core/sphere.hpp"
#include "planet/heights.hpp"
#include "scatter/mesh.hpp"

namespace scatter {
namespace {

using engine::render::Mesh;

ScatterArea area(float hx, float hz, float density, float row_pitch = 0.0f, float jitter = 0.5f) {
  ScatterArea a;
  a.prop = "wheat";
  a.half_extent = {hx, hz};
  a.density = density;
  a.height = 1.0f;
  a.jitter = jitter;
  a.row_pitch = row_pitch;
  return a;
}

float flat(float, float) { return 0.0f; }

std::size_t plants(const std::optional<Mesh>& m) { return m ? m->positions.size() / 8 : 0; }

// Candidate i's x and whether it lands inside the margin, as the builder
// draws them: candidates depend on the seed and the patch shape alone.
float candidate_x(std::uint64_t seed, std::uint32_t i, float hx) {
  return (2.0f * unit01((seed ^ (std::uint64_t{i} << 8)) ^ 1) - 1.0f) * hx;
}

TEST(ScatterHash, IsSplitMixAndItsUnitFloat) {
  // SplitMix64's first outputs from state 0 are mix64 of 0, then of the gamma.
  EXPECT_EQ(mix64(0), 0xE220A8397B1DCDAFull);
  EXPECT_EQ(mix64(0x9E3779B97F4A7C15ull), 0x6E789E6AA1B965F4ull);
  const float u = unit01(12345);
  EXPECT_EQ(u, static_cast<float>(static_cast<double>(mix64(12345) >> 11) * 0x1.0p-53));
  EXPECT_GE(u, 0.0f);
  EXPECT_LE(u, 1.0f);
}

TEST(ScatterMesh, DegeneratePatchesGiveNoMesh) {
  struct Case {
    const char* name;
    ScatterArea a;
  } cases[] = {
      {"no width", area(0.0f, 3.0f, 2.0f)},
      {"negative depth", area(5.0f, -1.0f, 2.0f)},
      {"no density", area(5.0f, 3.0f, 0.0f)},
      {"negative density", area(5.0f, 3.0f, -4.0f)},
      {"NaN density", area(5.0f, 3.0f, std::nanf(""))},
      {"NaN width", area(std::nanf(""), 3.0f, 2.0f)},
      {"inside the margin", area(0.04f, 0.04f, 4000.0f)},
      // The one row at 0.5 x 13 - 3 = 3.5 lies past the +Z edge.
      {"the one row outside", area(5.0f, 3.0f, 2.0f, 13.0f, 0.0f)},
  };
  for (const Case& c : cases) EXPECT_FALSE(build_scatter_mesh(c.a, 0.75f, 7, flat)) << c.name;
}

TEST(ScatterMesh, CandidatesRowsAndJitter) {
  // 4 x 5 x 3 x 2 = 120 candidates; those the margin keeps become plants.
  const ScatterArea a = area(5.0f, 3.0f, 2.0f, 0.5f, 0.0f);
  const auto m = build_scatter_mesh(a, 0.75f, 99, flat);
  ASSERT_TRUE(m);
  std::size_t kept = 0;
  for (std::uint32_t i = 0; i < 120; ++i) kept += std::fabs(candidate_x(99, i, 5.0f)) <= 5.0f - EDGE_MARGIN;
  EXPECT_EQ(plants(m), kept);  // every row line lies inside the margin
  // Jitter 0: every root on one of the 12 row lines z = (k + 0.5) x 0.5 - 3.
  std::set<float> lines;
  for (std::size_t p = 0; p < m->positions.size(); p += 8) {
    const glm::vec3 root = m->positions[p] - glm::vec3(m->tangents[p]);
    lines.insert(root.z);
  }
  for (float z : lines) {
    const float k = (z + 3.0f) / 0.5f - 0.5f;
    EXPECT_NEAR(k, std::round(k), 1e-4f) << z;
    EXPECT_GE(k, -1e-4f);
    EXPECT_LE(k, 11.0f + 1e-4f);
  }
  EXPECT_GT(lines.size(), 6u);

  // A pitch of 0.001 or less scatters: the first plant is the first
  // candidate whose scattered (x, z) the margin keeps; rows move it.
  auto first_scattered_z = [](std::uint64_t seed, float hx, float hz) {
    for (std::uint32_t i = 0;; ++i) {
      const std::uint64_t k = seed ^ (std::uint64_t{i} << 8);
      const float x = (2.0f * unit01(k ^ 1) - 1.0f) * hx, z = (2.0f * unit01(k ^ 2) - 1.0f) * hz;
      if (std::fabs(x) <= hx - EDGE_MARGIN && std::fabs(z) <= hz - EDGE_MARGIN) return z;
    }
  };
  struct RowCase {
    float pitch;
    bool rows;
  } pitches[] = {{0.0f, false}, {0.001f, false}, {0.0011f, true}, {0.5f, true}};
  for (const RowCase& c : pitches) {
    const auto mesh = build_scatter_mesh(area(5.0f, 3.0f, 2.0f, c.pitch, 0.0f), 0.75f, 99, flat);
    ASSERT_TRUE(mesh);
    const float root_z = mesh->positions[0].z - mesh->tangents[0].z;
    EXPECT_EQ(std::fabs(root_z - first_scattered_z(99, 5.0f, 3.0f)) < 1e-4f, !c.rows) << c.pitch;
  }

  // A pitch wider than the patch is one row at 0.5 x pitch - half_z.
  const auto one_row = build_scatter_mesh(area(5.0f, 3.0f, 2.0f, 4.0f, 0.0f), 0.75f, 5, flat);
  ASSERT_TRUE(one_row);
  for (std::size_t p = 0; p < one_row->positions.size(); p += 8) {
    EXPECT_FLOAT_EQ(one_row->positions[p].z - one_row->tangents[p].z, -1.0f);
  }

  // Jitter beyond 1 is 1.
  EXPECT_EQ(build_scatter_mesh(area(5.0f, 3.0f, 2.0f, 0.5f, 3.0f), 0.75f, 8, flat)->positions,
            build_scatter_mesh(area(5.0f, 3.0f, 2.0f, 0.5f, 1.0f), 0.75f, 8, flat)->positions);
}

TEST(ScatterMesh, CandidateCountIsCappedAndSharedAcrossDensities) {
  const auto capped = build_scatter_mesh(area(50.0f, 50.0f, 10.0f), 0.75f, 3, flat);
  std::size_t kept = 0;
  for (std::uint32_t i = 0; i < MAX_PLANTS; ++i) kept += std::fabs(candidate_x(3, i, 50.0f)) <= 50.0f - EDGE_MARGIN;
  ASSERT_TRUE(capped);
  ASSERT_EQ(capped->positions.capacity(), 8u * MAX_PLANTS);  // reserved for the full count up front
  // Scattered z can fall in the margin too: at most the x-kept ones remain.
  EXPECT_LE(plants(capped), kept);
  EXPECT_GT(plants(capped), 3900u);

  // Density only sets how many candidates there are: the first plants agree.
  const auto sparse = build_scatter_mesh(area(5.0f, 3.0f, 1.0f), 0.75f, 11, flat);
  const auto dense = build_scatter_mesh(area(5.0f, 3.0f, 3.0f), 0.75f, 11, flat);
  ASSERT_TRUE(sparse && dense);
  ASSERT_LT(sparse->positions.size(), dense->positions.size());
  for (std::size_t v = 0; v < sparse->positions.size(); ++v) EXPECT_EQ(sparse->positions[v], dense->positions[v]);
}

TEST(ScatterMesh, OnePlantsVerticesAndIndices) {
  // Find a seed whose candidate 0 is the one plant of a patch of one candidate.
  ScatterArea a = area(1.0f, 1.0f, 0.25f);
  a.height = 2.0f;
  std::optional<Mesh> m;
  std::uint64_t seed = 0;
  for (; seed < 64 && !m; ++seed) m = build_scatter_mesh(a, 0.5f, seed, [](float x, float z) { return x + z; });
  ASSERT_TRUE(m);
  --seed;
  ASSERT_EQ(m->positions.size(), 8u);
  float r[10];
  for (std::uint64_t k = 1; k <= 9; ++k) r[k] = unit01(seed ^ k);
  const float x = 2.0f * r[1] - 1.0f, z = 2.0f * r[2] - 1.0f;
  const float h = 2.0f * (0.78f + 0.44f * r[4]);
  const float w = h * 0.5f;
  const float theta = 2.0f * std::numbers::pi_v<float> * r[9];
  const glm::vec2 dirs[2] = {{std::cos(theta), std::sin(theta)}, {-std::sin(theta), std::cos(theta)}};
  const glm::vec2 corners[4] = {{-0.5f, 0.0f}, {0.5f, 0.0f}, {0.5f, 1.0f}, {-0.5f, 1.0f}};
  const glm::vec4 colour(0.88f + 0.24f * r[6], 0.90f + 0.20f * r[7], 0.86f + 0.28f * r[8], h);
  for (int card = 0; card < 2; ++card) {
    for (int c = 0; c < 4; ++c) {
      const std::size_t v = card * 4 + c;
      const glm::vec2 d = dirs[card];
      const glm::vec2 k = corners[c];
      EXPECT_EQ(m->positions[v], glm::vec3(x + d.x * k.x * w, (x + z) + k.y * h, z + d.y * k.x * w)) << v;
      EXPECT_EQ(m->normals[v], glm::vec3(0.0f, 1.0f, 0.0f));
      EXPECT_EQ(m->uv0[v], glm::vec2(k.x + 0.5f, 1.0f - k.y));
      EXPECT_EQ(m->uv1[v], glm::vec2(r[5], k.y));
      EXPECT_EQ(m->tangents[v], glm::vec4(d.x * k.x * w, 0.0f, d.y * k.x * w, 0.0f));
      EXPECT_EQ(m->colors[v], colour);
    }
  }
  EXPECT_EQ(*m->indices, (std::vector<std::uint32_t>{0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7}));
}

TEST(ScatterMesh, SameArgumentsGiveTheSameBytes) {
  const ScatterArea a = area(6.0f, 4.0f, 3.0f, 0.6f, 0.7f);
  const auto one = build_scatter_mesh(a, 0.95f, 0xA55E, flat);
  const auto two = build_scatter_mesh(a, 0.95f, 0xA55E, flat);
  ASSERT_TRUE(one && two);
  auto same = [](const auto& x, const auto& y) {
    return x.size() == y.size() && std::memcmp(x.data(), y.data(), x.size() * sizeof(x[0])) == 0;
  };
  EXPECT_TRUE(same(one->positions, two->positions));
  EXPECT_TRUE(same(one->uv0, two->uv0));
  EXPECT_TRUE(same(one->uv1, two->uv1));
  EXPECT_TRUE(same(one->tangents, two->tangents));
  EXPECT_TRUE(same(one->colors, two->colors));
  EXPECT_TRUE(same(*one->indices, *two->indices));
  EXPECT_NE(build_scatter_mesh(a, 0.95f, 0xA55F, flat)->positions, one->positions);
}

TEST(ScatterGround, StandsOnTheTerrainOrTheSeaLevelSphere) {
  const glm::vec3 top(0.0f, static_cast<float>(sphere::PLANET_RADIUS), 0.0f);
  const glm::quat upright(1.0f, 0.0f, 0.0f, 0.0f);
  auto with_height = [](float h) {
    planet::TerrainHeights t;
    t.grids[planet::ChunkKey{0, 0, 2, 0}] = std::vector<float>(65 * 65, h);
    return t;
  };
  const planet::TerrainHeights none, hill = with_height(5.0f), sea = with_height(-3.0f);
  EXPECT_NEAR(terrain_ground_height(top, upright, hill, 0.0f, 0.0f), 5.0f, 1e-3f);
  EXPECT_NEAR(terrain_ground_height(top, upright, sea, 0.0f, 0.0f), 0.0f, 1e-3f);
  EXPECT_NEAR(terrain_ground_height(top, upright, none, 0.0f, 0.0f), 0.0f, 1e-3f);
  // Away from the centre the sphere falls away below the patch's plane.
  const float drop = 100.0f * 100.0f / (2.0f * static_cast<float>(sphere::PLANET_RADIUS));
  EXPECT_NEAR(terrain_ground_height(top, upright, none, 100.0f, 0.0f), -drop, 0.02f);
  EXPECT_NEAR(terrain_ground_height(top, upright, none, 0.0f, -100.0f), -drop, 0.02f);
}

}  // namespace
}  // namespace scatter
