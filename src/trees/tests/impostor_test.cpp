// The impostor bake byte for byte: what a layer holds for models drawn into
// the canvas, the depth rule, the coverage-weighted reduction and the bytes
// written for each canvas value.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include <glm/glm.hpp>

#include "trees/impostor.hpp"

namespace tree_models {
namespace {

// A model from triangles given as corner triples (x, y, z, u).
TreeModel model_of(const std::vector<std::array<glm::vec4, 3>>& triangles) {
  TreeModel m;
  for (const auto& t : triangles) {
    for (const glm::vec4& c : t) {
      m.indices.push_back(static_cast<std::uint32_t>(m.positions.size()));
      m.positions.emplace_back(c.x, c.y, c.z);
      m.uvs.emplace_back(c.w, 0.5f);
    }
  }
  m.bounds_min = m.bounds_max = m.positions.empty() ? glm::vec3(0.0f) : m.positions[0];
  for (const glm::vec3& p : m.positions) {
    m.bounds_min = glm::min(m.bounds_min, p);
    m.bounds_max = glm::max(m.bounds_max, p);
  }
  m.normals.assign(m.positions.size(), glm::vec3(0, 1, 0));
  m.sway.assign(m.positions.size(), 0.0f);
  m.foliage.assign(m.positions.size(), 1.0f);
  return m;
}

// The unit square in the x-y plane at depth z, as two triangles painted
// with the atlas column at u.
std::vector<std::array<glm::vec4, 3>> square(float z, float u) {
  return {{glm::vec4(0, 0, z, u), glm::vec4(1, 0, z, u), glm::vec4(1, 1, z, u)},
          {glm::vec4(0, 0, z, u), glm::vec4(1, 1, z, u), glm::vec4(0, 1, z, u)}};
}

std::vector<std::array<glm::vec4, 3>> join(std::vector<std::array<glm::vec4, 3>> a,
                                           const std::vector<std::array<glm::vec4, 3>>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Red on the left half of the atlas, blue on the right.
const TreeAtlas& red_blue() {
  static const TreeAtlas a{{{200, 10, 10}, {10, 10, 200}}, 2, 1};
  return a;
}

std::array<std::uint8_t, 4> level0(const std::vector<std::uint8_t>& layer, std::uint32_t x, std::uint32_t y) {
  const std::size_t at = 4 * (x + std::size_t{y} * IMPOSTOR_SIZE);
  return {layer[at], layer[at + 1], layer[at + 2], layer[at + 3]};
}

std::size_t covered(const Canvas& c) {
  return static_cast<std::size_t>(std::count_if(c.texels.begin(), c.texels.end(), [](const CanvasTexel& t) { return t.a > 0.0f; }));
}

TEST(TreeImpostor, AModelWithoutTrianglesGivesAnEmptyLayer) {
  for (const TreeModel& m : {TreeModel{}, model_of({})}) {
    std::vector<std::uint8_t> block;
    bake_impostor(m, &red_blue(), block);
    ASSERT_EQ(block.size(), IMPOSTOR_LAYER_BYTES);
    EXPECT_TRUE(std::all_of(block.begin(), block.end(), [](std::uint8_t b) { return b == 0; }));
  }
  // Two indices are no triangle.
  TreeModel two = model_of(square(0.0f, 0.25f));
  two.indices.resize(2);
  std::vector<std::uint8_t> block;
  bake_impostor(two, &red_blue(), block);
  EXPECT_TRUE(std::all_of(block.begin(), block.end(), [](std::uint8_t b) { return b == 0; }));
}

TEST(TreeImpostor, TheNearerSurfaceWinsAndTheFirstOfEqualDepths) {
  struct Case {
    const char* name;
    std::vector<std::array<glm::vec4, 3>> triangles;
    std::array<std::uint8_t, 3> colour;
  };
  const Case cases[] = {
      {"blue in front, drawn last", join(square(0.2f, 0.25f), square(0.5f, 0.75f)), {10, 10, 200}},
      {"blue in front, drawn first", join(square(0.5f, 0.75f), square(0.2f, 0.25f)), {10, 10, 200}},
      {"equal depths: the first stays", join(square(0.3f, 0.25f), square(0.3f, 0.75f)), {200, 10, 10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> layer;
    bake_impostor(model_of(c.triangles), &red_blue(), layer);
    // A texel inside, away from the squares' diagonal and edges.
    EXPECT_EQ(level0(layer, 40, 10), (std::array<std::uint8_t, 4>{c.colour[0], c.colour[1], c.colour[2], 255}));
  }
}

TEST(TreeImpostor, BothWindingsCoverTheSameTexelsAndAFlatTriangleNone) {
  const glm::vec4 a(0.1f, 0.1f, 0, 0.25f), b(0.9f, 0.3f, 0, 0.25f), c(0.4f, 0.9f, 0, 0.25f);
  // The bounds of both models span the unit square.
  const std::array<glm::vec4, 3> frame{glm::vec4(0, 0, 0, 0.25f), glm::vec4(1, 1, 0, 0.25f), glm::vec4(1, 1, 0, 0.25f)};
  const Canvas ccw = rasterise_impostor(model_of({frame, {a, b, c}}), nullptr);
  const Canvas cw = rasterise_impostor(model_of({frame, {a, c, b}}), nullptr);
  EXPECT_GT(covered(ccw), 10000u);
  for (std::size_t i = 0; i < ccw.texels.size(); ++i) ASSERT_EQ(ccw.texels[i].a, cw.texels[i].a) << i;
  // The frame itself is degenerate (two corners the same): nothing of it.
  EXPECT_EQ(covered(rasterise_impostor(model_of({frame}), nullptr)), 0u);
}

TEST(TreeImpostor, ThePictureSpansTheWiderOfTheModelsWidthAndDepth) {
  // 1 wide in x, 2 deep in z: the square covers the middle half of the columns.
  TreeModel m = model_of(square(0.0f, 0.25f));
  m.bounds_min.z = -1.0f;
  m.bounds_max.z = 1.0f;
  const Canvas c = rasterise_impostor(m, nullptr);
  for (std::uint32_t col : {0u, 63u, 192u, 255u}) EXPECT_EQ(c.at(col, 128).a, 0.0f) << col;
  for (std::uint32_t col : {64u, 128u, 191u}) EXPECT_EQ(c.at(col, 128).a, 1.0f) << col;
}

TEST(TreeImpostor, ReductionWeighsColourByCoverage) {
  Canvas block = Canvas::blank(2, 2);
  block.at(0, 0) = {1, 0, 0, 1, 0};
  block.at(1, 0) = {1, 0, 0, 1, 0};
  block.at(0, 1) = {0, 0, 1, 0, 0};
  block.at(1, 1) = {0, 0, 1, 0, 0};
  const Canvas one = downsample_impostor(block);
  ASSERT_EQ(one.width, 1u);
  ASSERT_EQ(one.height, 1u);
  EXPECT_FLOAT_EQ(one.texels[0].r, 1.0f);
  EXPECT_FLOAT_EQ(one.texels[0].b, 0.0f);
  EXPECT_FLOAT_EQ(one.texels[0].a, 0.5f);
  EXPECT_FLOAT_EQ(one.texels[0].depth, 0.0f);
  for (CanvasTexel& t : block.texels) t.a = 0.0f;
  const CanvasTexel none = downsample_impostor(block).texels[0];
  EXPECT_EQ((std::array<float, 4>{none.r, none.g, none.b, none.a}), (std::array<float, 4>{0, 0, 0, 0}));
  // A 3 x 1 canvas halves to 1 x 1, its odd column left out.
  Canvas odd = Canvas::blank(3, 1);
  odd.at(2, 0) = {0, 1, 0, 1, 0};
  EXPECT_EQ(downsample_impostor(odd).texels[0].a, 0.0f);
  EXPECT_EQ(downsample_impostor(Canvas::blank(1, 1)).width, 1u);
}

TEST(TreeImpostor, CanvasValuesBecomeTruncatedBytes) {
  struct Case {
    float v;
    std::uint8_t byte;
  };
  for (const Case& c : {Case{0.5f, 127}, Case{1.0f, 255}, Case{0.999f, 254}, Case{1.5f, 255}, Case{-0.2f, 0},
                        Case{0.0f, 0}, Case{std::nanf(""), 0}}) {
    EXPECT_EQ(to_byte(c.v), c.byte) << c.v;
  }
}

TEST(TreeImpostor, CoveredTexelsCarryTheAtlasColourOrTheFlatGreenGrey) {
  // A square filling the picture, a triangle inside it for a silhouette.
  const TreeModel full = model_of(square(0.0f, 0.75f));
  const TreeModel tri = model_of({{glm::vec4(0, 0, 0, 0.75f), glm::vec4(1, 0, 0, 0.75f), glm::vec4(0, 1, 0, 0.75f)}});
  std::vector<std::uint8_t> flat, blue, edge;
  bake_impostor(full, nullptr, flat);
  bake_impostor(full, &red_blue(), blue);
  bake_impostor(tri, nullptr, edge);
  for (std::uint32_t y : {0u, 31u, 63u}) {
    for (std::uint32_t x : {0u, 20u, 63u}) {
      EXPECT_EQ(level0(flat, x, y), (std::array<std::uint8_t, 4>{120, 140, 90, 255})) << x << "," << y;
      EXPECT_EQ(level0(blue, x, y), (std::array<std::uint8_t, 4>{10, 10, 200, 255})) << x << "," << y;
    }
  }
  // Along the hypotenuse the 4 x 4 blocks are partly covered.
  const auto rim = level0(edge, 31, 31);
  EXPECT_GT(rim[3], 0);
  EXPECT_LT(rim[3], 255);
  EXPECT_EQ(level0(edge, 2, 61)[3], 255);  // near the right angle, bottom left
  EXPECT_EQ(level0(edge, 61, 2)[3], 0);
  // The last level is one texel: the triangle's colour, half covered.
  const std::size_t last = impostor_level_offset(6);
  EXPECT_EQ(last, IMPOSTOR_LAYER_BYTES - 4);
  EXPECT_NEAR(edge[last], 120, 1);
  EXPECT_NEAR(edge[last + 3], 127, 3);
  EXPECT_EQ(impostor_level_offset(0), 0u);
  EXPECT_EQ(impostor_level_offset(1), 16384u);
}

TEST(TreeImpostor, TrianglesOutsideTheListsOrNotFiniteAreSkipped) {
  TreeModel m = model_of(square(0.0f, 0.25f));
  m.indices.insert(m.indices.end(), {0, 1, 99});
  const std::size_t sound = covered(rasterise_impostor(m, &red_blue()));
  EXPECT_EQ(sound, std::size_t{BAKE_SIZE} * BAKE_SIZE);
  m.positions[2].x = std::numeric_limits<float>::infinity();
  EXPECT_LT(covered(rasterise_impostor(m, &red_blue())), sound);
}

}  // namespace
}  // namespace tree_models
