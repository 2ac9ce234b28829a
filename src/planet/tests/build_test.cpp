// The chunk build: its meshes and heights, the river carving and ribbons and
// the tree points, over the fixture atlas.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include <glm/geometric.hpp>

#include "fixture.hpp"
#include "kelvo/core/cube.hpp"
#include "kelvo/core/sphere.hpp"
#include "planet/build.hpp"
#include "planet/carving.hpp"
#include "planet/ribbons.hpp"
#include "planet/sampling.hpp"
#include "planet/shell.hpp"
#include "planet/tree_points.hpp"

namespace planet {
namespace {

BuildInputs inputs(const ChunkKey& k) {
  BuildInputs in;
  in.key = k;
  in.eye = glm::vec3(cube::cell_center_dir(k) * (RADIUS + 50.0));
  return in;
}

TEST(ChunkBuild, DryLandChunk) {
  auto b = build_chunk(inputs(test::PLATEAU), test::world());
  ASSERT_TRUE(b);
  const float k = 7.0f / 500.0f;
  EXPECT_EQ(b->terrain.positions.size(), LAND_VERTICES);
  EXPECT_EQ(b->terrain.indices.size(), LAND_INDICES);
  EXPECT_EQ(b->terrain.normals.size(), LAND_VERTICES);
  EXPECT_EQ(b->terrain.colors.size(), LAND_VERTICES);
  EXPECT_EQ(b->terrain.uv0.size(), LAND_VERTICES);
  EXPECT_TRUE(b->terrain.uv1.empty());
  EXPECT_FALSE(b->water);
  EXPECT_FALSE(b->rivers);
  EXPECT_FALSE(b->trees);  // level 0
  ASSERT_EQ(b->heights.size(), SAMPLES);
  for (float h : b->heights) EXPECT_FLOAT_EQ(h, 300.0f * k);
  for (std::uint32_t i : b->terrain.indices) EXPECT_LT(i, LAND_VERTICES);
  // Levels 0 to 6: every grid vertex outside row and column 64 has alpha 0;
  // the skirt's have 0.5.
  for (int r = 0; r <= 64; ++r) {
    for (int c = 0; c <= 64; ++c) {
      const float a = b->terrain.colors[static_cast<std::size_t>(c + 65 * r)].w;
      EXPECT_EQ(a, (r == 64 || c == 64) ? 1.0f : 0.0f) << c << "," << r;
    }
  }
  for (std::size_t i = SAMPLES; i < LAND_VERTICES; ++i) EXPECT_EQ(b->terrain.colors[i].w, 0.5f);
  // The skirt hangs below its border vertex along the radial direction.
  const glm::vec3 top = b->terrain.positions[4225], bottom = b->terrain.positions[4226];
  EXPECT_GT(glm::length(top) - glm::length(bottom), 400.0f * k);
  EXPECT_EQ(top, b->terrain.positions[0]);
}

// The shell a build gives its land holds every point of every triangle (the
// corners, the edges' middles and the centres stand for them), and it is
// tight: an eye over the land's middle finds it as near as the land is, less
// the relief, where the box about a whole face says 0.
TEST(ChunkShell, HoldsEveryPointOfTheLandAndLittleMore) {
  const double pi = 3.141592653589793;
  for (const ChunkKey& key : {test::PLATEAU, test::COARSE_COAST, test::LAKE, test::WATER_SQUARE}) {
    SCOPED_TRACE(testing::Message() << "level " << int(key.level) << " face " << int(key.face));
    auto b = build_chunk(inputs(key), test::world());
    ASSERT_TRUE(b);
    ASSERT_TRUE(b->shell);
    const ChunkShell& s = *b->shell;
    EXPECT_EQ(s, shell_of(b->terrain.positions));
    EXPECT_LT(s.cone, pi / 2.0);
    const auto& p = b->terrain.positions;
    const auto& ix = b->terrain.indices;
    std::vector<glm::dvec3> points;
    for (std::size_t t = 0; t + 2 < ix.size(); t += 3) {
      const glm::dvec3 a(p[ix[t]]), c(p[ix[t + 1]]), d(p[ix[t + 2]]);
      for (const glm::dvec3& q : {a, (a + c) / 2.0, (c + d) / 2.0, (d + a) / 2.0, (a + c + d) / 3.0}) points.push_back(q);
    }
    const glm::dvec3 middle = cube::cell_center_dir(key);
    const glm::dvec3 side = glm::normalize(glm::cross(middle, glm::dvec3(0.3, 0.5, 0.8)));
    const std::vector<glm::dvec3> eyes = {
        middle * (s.outer + 60.0), middle * (s.outer + 3.0), middle * (s.inner - 20.0),
        glm::normalize(middle + side * 0.01) * (RADIUS + 40.0), glm::normalize(middle + side * 2.0) * (RADIUS + 500.0),
        -middle * RADIUS};
    std::vector<double> nearest(eyes.size(), 1e30);
    for (const glm::dvec3& q : points) {
      const double r = glm::length(q);
      ASSERT_LE(glm::dot(q, s.axis), r);
      ASSERT_GE(r, s.inner);
      ASSERT_LE(r, s.outer);
      ASSERT_LE(std::acos(std::min(glm::dot(q / r, s.axis), 1.0)), s.cone + 1e-9);
      for (std::size_t e = 0; e < eyes.size(); ++e) nearest[e] = std::min(nearest[e], glm::length(q - eyes[e]));
    }
    for (std::size_t e = 0; e < eyes.size(); ++e) EXPECT_LE(nearest_distance(s, eyes[e]), nearest[e]) << "eye " << e;
    const double over = nearest_distance(s, eyes[0]);
    EXPECT_GT(over, nearest[0] - (s.outer - s.inner) - 0.1);
    EXPECT_GT(over, 59.0);
  }
  // Nothing to hold, or a point no shell can hold.
  EXPECT_FALSE(shell_of({}));
  const std::vector<glm::vec3> at_centre{{0, 0, 0}, {1, 0, 0}};
  EXPECT_FALSE(shell_of(at_centre));
  const std::vector<glm::vec3> not_a_point{{1, 0, 0}, {NAN, 0, 0}};
  EXPECT_FALSE(shell_of(not_a_point));
}

TEST(ChunkBuild, SeaChunkIsAllWater) {
  auto b = build_chunk(inputs(test::SEA), test::world());
  ASSERT_TRUE(b);
  ASSERT_TRUE(b->water);
  EXPECT_EQ(b->water->positions.size(), SAMPLES);
  EXPECT_EQ(b->water->indices.size(), 24576u);
  EXPECT_TRUE(b->water->colors.empty());
  EXPECT_TRUE(b->water->uv1.empty());
  for (std::size_t i = 0; i < b->water->positions.size(); ++i) {
    EXPECT_NEAR(glm::length(b->water->positions[i]), RADIUS, 1e-2);  // level 0
  }
  // uv0.x is the depth of the shaped sea floor.
  const float depth = b->water->uv0[2112].x;
  EXPECT_NEAR(depth, -b->heights[2112] * 500.0f / 7.0f, 0.5f);
  EXPECT_GT(depth, 1000.0f);
  EXPECT_EQ(b->terrain.positions.size(), LAND_VERTICES);
}

TEST(ChunkBuild, ShoreShaping) {
  const float inf = INFINITY;
  struct Case {
    float h;
    std::uint8_t biome;
    float coast, level, shaped;
  } cases[] = {
      {1.0f, 3, -1.0f, inf, 2.5f},     // dry land stands 2.5 m above the sea
      {20.0f, 3, -0.25f, 10.0f, 15.5f},  // a bank drawn halfway down to 1 m above the water
      {5.0f, 3, -0.25f, 10.0f, 5.0f},  // never raised
      {-40.0f, 255, 0.0f, inf, -40.0f},  // no data under the sea: kept
      {-40.0f, 12, 1.0f, 0.0f, -40.0f},  // clearly water: atlas depth
      {-40.0f, 12, 0.0f, 0.0f, -2.5f},   // weak field: a shallow bed
      {3.0f, 12, 0.0f, 10.0f, 7.5f},     // at the shoreline, 2.5 m under the water level
  };
  for (const Case& c : cases) EXPECT_FLOAT_EQ(shaped_height(c.h, c.biome, c.coast, c.level), c.shaped) << c.h;
}

TEST(ChunkBuild, WaterReachesFromWetCornersAndNeighboursGiveDryCornersTheirLevel) {
  // The water-square tile at level 6: sea inside, land around it.
  auto b = build_chunk(inputs(test::WATER_SQUARE), test::world());
  ASSERT_TRUE(b && b->water);
  EXPECT_EQ(b->water->indices.size() % 6, 0u);
  EXPECT_GT(b->water->positions.size(), 25u * 25u);
  EXPECT_LT(b->water->positions.size(), SAMPLES);
  // Every water vertex of this sea lies at sea level: wet ones at level 0,
  // dry corners at the mean of their wet neighbours' (0).
  for (const glm::vec3& p : b->water->positions) EXPECT_NEAR(glm::length(p), RADIUS, 2e-3);
  for (std::uint32_t i : b->water->indices) EXPECT_LT(i, b->water->positions.size());
  // Land around the sea keeps its height; the middle is under water.
  EXPECT_GT(b->heights[2], 0.0f);
  EXPECT_LT(b->heights[32 + 65 * 32], 0.0f);
}

TEST(ChunkBuild, CoarseShoresSinkUnderTheWater) {
  // On the coarse coast the land vertex next to the sea lies just below the
  // water, where the water fades out along the coast field; land further
  // in keeps its height, the sea its depth.
  auto b = build_chunk(inputs(test::COARSE_COAST), test::world());
  ASSERT_TRUE(b && b->water);
  const float k = 7.0f / 500.0f;
  for (int row : {8, 40}) {
    const auto at = [&](int i) { return b->heights[static_cast<std::size_t>(i + 65 * row)]; };
    EXPECT_LT(at(32), 0.0f) << row;
    EXPECT_GT(at(32), -1.0f * k) << row;
    EXPECT_FLOAT_EQ(at(36), 50.0f * k) << row;
    EXPECT_LT(at(20), -50.0f * k) << row;
  }
}

TEST(ChunkBuild, MissingTileGivesNothing) {
  EXPECT_FALSE(build_chunk(inputs(chunk_key(5, 3, 1, 1)), test::world()));
}

TEST(ChunkMesh, BuffersMoveInAsTheyAre) {
  MeshBuffers b;
  b.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  b.normals.assign(3, {0, 0, 1});
  auto m = chunk_mesh(b);
  EXPECT_EQ(m.attribute_count(), 2);
  EXPECT_FALSE(m.indices.has_value());
  b.uv1.assign(3, {0, 0});
  b.indices = {0, 1, 2};
  auto n = chunk_mesh(b);
  EXPECT_EQ(n.attribute_count(), 3);
  EXPECT_EQ(n.indices->size(), 3u);
}

// A river index with one river through exactly the given directions.
rivers::ClientRiverIndex river_through(std::initializer_list<glm::dvec3> dirs, float width) {
  rivers::ClientRiverIndex index;
  rivers::ClientRiver r;
  r.points = dirs;
  r.along.assign(r.points.size(), 0.0f);
  r.widths.assign(r.points.size(), width);
  r.width = width;
  for (const glm::dvec3& p : r.points) index.buckets[rivers::bucket_key(p)] = {0};
  index.rivers.push_back(std::move(r));
  return index;
}

TEST(RiverCarving, ChannelDepthCoverAndFloor) {
  // A level-10 chunk of flat 100 m land, a 20 m river along its middle row.
  const ChunkKey k = chunk_key(0, 10, 512, 512);
  ChunkSamples s;
  std::vector<glm::dvec3> dirs(SAMPLES);
  for (int j = 0; j < 65; ++j) {
    for (int i = 0; i < 65; ++i) {
      dirs[static_cast<std::size_t>(i + 65 * j)] = grid_dir(k, i, j);
      s.height[static_cast<std::size_t>(i + 65 * j)] = 100.0f;
      s.coast[static_cast<std::size_t>(i + 65 * j)] = -1.0f;
    }
  }
  s.height[0] = 30.0f;   // lowered to no less than 1 m
  s.height[65] = -5.0f;  // under the sea: never carved
  const auto index = river_through({grid_dir(k, -64, 32), grid_dir(k, 0, 32), grid_dir(k, 64, 32), grid_dir(k, 128, 32)}, 20.0f);
  carve_rivers(k, s, dirs, 40.0f, &index);
  const std::size_t centre = 32 + 65 * 32;
  EXPECT_NEAR(s.height[centre], 60.0f, 0.05f);  // 2 x 20 m deep
  EXPECT_NEAR(s.river_cut[centre], 40.0f, 0.05f);
  EXPECT_FLOAT_EQ(s.river[centre], 1.0f);
  EXPECT_EQ(s.height[65], -5.0f);
  EXPECT_EQ(s.river[65], 0.0f);
  // 520 m off the centre line (beyond the 420 m bank): still partly lowered.
  const double g = chunk_arc(10) / 64.0 * 500.0;  // metres a sample
  const int off = static_cast<int>(std::round(520.0 / g));
  const std::size_t side = 32 + 65 * (32 + off);
  EXPECT_LT(s.height[side], 100.0f);
  EXPECT_GT(s.height[side], 60.0f);
  // Far rows stay untouched.
  EXPECT_EQ(s.height[32 + 65 * 64], 100.0f);
  EXPECT_GE(s.height[0], 1.0f);
  EXPECT_FLOAT_EQ(s.river_cut[0], 30.0f - s.height[0]);
  // Below level 8, nothing.
  ChunkSamples coarse;
  carve_rivers(chunk_key(0, 7, 64, 64), coarse, dirs, 40.0f, &index);
  EXPECT_EQ(coarse.river_cut[centre], 0.0f);
}

TEST(RiverCarving, MouthsRunOnUntilTheyReachWater) {
  const ChunkKey k = chunk_key(0, 9, 256, 256);
  // Coast field: land (-1) left of column 40, water (+1) from it on.
  std::vector<float> coast(SAMPLES);
  for (int j = 0; j < 65; ++j) {
    for (int i = 0; i < 65; ++i) coast[static_cast<std::size_t>(i + 65 * j)] = i >= 40 ? 1.0f : -0.5f;
  }
  const double step = chunk_arc(9) / 64.0;
  // An end two samples inland, heading for the water: it reaches it at the
  // second step (1.5 samples each) and runs ten steps further.
  const glm::dvec3 e = grid_dir(k, 37, 30), q = grid_dir(k, 36, 30);
  auto more = extend_river_mouth(k, coast, e, q, step);
  ASSERT_TRUE(more);
  EXPECT_EQ(more->size(), 12u);
  // Heading inland, it finds no water within its 14 steps.
  EXPECT_FALSE(extend_river_mouth(k, coast, q, e, step));
  // Into deep land it gives up at once.
  std::vector<float> dry(SAMPLES, -1.0f);
  EXPECT_FALSE(extend_river_mouth(k, dry, e, q, step));
  // An end outside the chunk and its margin is not extended.
  EXPECT_FALSE(extend_river_mouth(k, coast, grid_dir(k, 100, 30), grid_dir(k, 99, 30), step));
}

TEST(RiverRibbons, QuadsCapsAndTheirVertexData) {
  // Level 6 (caps and quads with width factor 1, lift 0.5), the fixture's
  // plateau tile region on face 0.
  const ChunkKey k = chunk_key(0, 6, 32, 32);
  auto s = sample_chunk(k, 40.0f, nullptr);
  ASSERT_TRUE(s);
  const glm::dvec3 a = grid_dir(k, 32, 32);
  // Two points 0.01 units apart: one quad and a cap at each end.
  const glm::dvec3 b = sphere::normalise(a * RADIUS + glm::dvec3(0, 0.01, 0));
  auto short_index = river_through({a, b}, 200.0f);
  const std::vector<std::uint32_t> ids{0};
  auto r = build_ribbons(k, ids, short_index, *s, 7.0f, 40.0f);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->positions.size(), 6u + 2u * 30u);
  EXPECT_TRUE(r->indices.empty());
  EXPECT_EQ(r->colors.size(), r->positions.size());
  EXPECT_EQ(r->uv1.size(), r->positions.size());
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(r->uv0[i].x, 0.5f);
    EXPECT_EQ(std::fabs(r->uv0[i].y), 1.0f);
    EXPECT_EQ(r->colors[i].z, 0.5f);  // no end flag, no junction: fade 0
  }
  // A segment a hundred spacings long is cut into 24 steps: 24 quads, the
  // two end caps and no bend.
  const double spacing = chunk_arc(6) / 64.0;
  const glm::dvec3 far = sphere::normalise(a * RADIUS + glm::dvec3(0, spacing * 100.0, 0));
  auto long_index = river_through({a, far}, 200.0f);
  auto l = build_ribbons(k, ids, long_index, *s, 7.0f, 40.0f);
  ASSERT_TRUE(l);
  // Quads inside the window only; the far end lies beyond this chunk.
  EXPECT_LE(l->positions.size(), 24u * 6u + 2u * 30u);
  EXPECT_GE(l->positions.size(), 6u * 6u + 30u);
  // A narrow river is left out at level 6 (half width below 0.12 samples).
  auto narrow = river_through({a, b}, 1.0f);
  EXPECT_FALSE(build_ribbons(k, ids, narrow, *s, 7.0f, 40.0f));
}

// One NaN point in the river file made the step count of its segments
// undefined, and from level 8 on the mouth search read before the start of
// the point list. A point that is no direction is passed over: the ribbon is
// that of the river without it, at every level and wherever the point lies.
TEST(RiverRibbons, APointThatIsNoDirectionIsPassedOver) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* where;
    std::vector<std::size_t> good;  // which of the three directions the river holds around its bad point
    std::size_t bad_at;             // the bad point's place among them
    std::pair<float, float> bad;
  };
  const Case cases[] = {
      {"NaN latitude in the middle", {0, 1, 2}, 1, {nan, 0.0f}},
      {"NaN longitude first", {0, 1, 2}, 0, {0.3f, nan}},
      {"NaN point last", {0, 1, 2}, 3, {nan, nan}},
      {"infinite latitude in the middle", {0, 1, 2}, 2, {inf, 0.0f}},
      {"NaN between the only two points", {0, 2}, 1, {nan, 0.0f}},
      {"one direction left", {1}, 1, {nan, 0.0f}},
  };
  for (const ChunkKey& k : {chunk_key(0, 6, 32, 32), chunk_key(0, 9, 256, 256)}) {
    auto s = sample_chunk(k, 40.0f, nullptr);
    ASSERT_TRUE(s);
    const glm::dvec3 dirs[3] = {grid_dir(k, 20, 32), grid_dir(k, 32, 30), grid_dir(k, 44, 32)};
    const auto lat_lon = [](const glm::dvec3& d) {
      return std::pair<float, float>(static_cast<float>(std::asin(d.y)), static_cast<float>(std::atan2(d.x, d.z)));
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << "level " << int(k.level) << ", " << c.where);
      rivers::River with, without;
      with.width = without.width = 200.0f;
      for (std::size_t i = 0; i < c.good.size(); ++i) {
        if (i == c.bad_at) with.points.push_back(c.bad);
        with.points.push_back(lat_lon(dirs[c.good[i]]));
        without.points.push_back(lat_lon(dirs[c.good[i]]));
      }
      if (c.bad_at >= c.good.size()) with.points.push_back(c.bad);
      const auto index = rivers::ClientRiverIndex::build({with, without});
      const std::vector<std::uint32_t> bad_id{0}, good_id{1};
      const auto got = build_ribbons(k, bad_id, index, *s, 7.0f, 40.0f);
      const auto want = build_ribbons(k, good_id, index, *s, 7.0f, 40.0f);
      ASSERT_EQ(got.has_value(), want.has_value());
      EXPECT_EQ(got.has_value(), c.good.size() >= 2);
      if (!got) continue;
      ASSERT_EQ(got->positions.size(), want->positions.size());
      for (std::size_t i = 0; i < got->positions.size(); ++i) {
        ASSERT_TRUE(std::isfinite(got->positions[i].x) && std::isfinite(got->positions[i].y) &&
                    std::isfinite(got->positions[i].z))
            << "vertex " << i;
      }
      // The same ribbon, apart from its own lift (another river index).
      for (std::size_t i = 0; i < got->positions.size(); ++i)
        EXPECT_NEAR(glm::dot(glm::normalize(got->positions[i]), glm::normalize(want->positions[i])), 1.0f, 1e-6f)
            << "vertex " << i;
      ASSERT_EQ(got->uv1.size(), want->uv1.size());
      for (std::size_t i = 0; i < got->uv1.size(); ++i) {
        EXPECT_NEAR(got->uv1[i].x, want->uv1[i].x, 1e-4f) << "vertex " << i;
        EXPECT_NEAR(got->uv1[i].y, want->uv1[i].y, 1e-4f) << "vertex " << i;
      }
    }
  }
}

TEST(RiverRibbons, EachRiverLiesAtItsOwnLift) {
  const ChunkKey k = chunk_key(0, 6, 32, 32);
  auto s = sample_chunk(k, 40.0f, nullptr);
  ASSERT_TRUE(s);
  const glm::dvec3 a = grid_dir(k, 20, 32), b = grid_dir(k, 44, 32);
  rivers::River one;
  one.width = 200.0f;
  for (const glm::dvec3& d : {a, b}) one.points.emplace_back(static_cast<float>(std::asin(d.y)), static_cast<float>(std::atan2(d.x, d.z)));
  const auto index = rivers::ClientRiverIndex::build({one, one, one});
  auto lift_of = [&](std::uint32_t id) {
    const std::vector<std::uint32_t> ids{id};
    auto r = build_ribbons(k, ids, index, *s, 7.0f, 40.0f);
    return glm::length(r->positions[0]);
  };
  EXPECT_NE(lift_of(1), lift_of(2));  // fractional parts 0.618... and 0.236...
}

TEST(TreePoints, DeterministicCappedAndKeptOffFelledCells) {
  test::ensure_face0_pyramid();
  const ChunkKey k = chunk_key(0, 8, 128, 128);
  BuildInputs in = inputs(k);
  in.tree_range = 1000.0f;
  in.tree_cap = 100000;
  auto a = build_chunk(in, test::world());
  auto b = build_chunk(in, test::world());
  ASSERT_TRUE(a && b && a->trees && b->trees);
  EXPECT_EQ(a->trees->points, b->trees->points);
  EXPECT_GT(a->trees->points.size(), 90u);
  for (const TreePoint& p : a->trees->points) {
    EXPECT_NEAR(glm::length(p.up), 1.0f, 1e-5f);
    EXPECT_NEAR(glm::dot(glm::vec3(p.facing), p.up), 0.0f, 1e-3f);
    EXPECT_GE(p.facing.w, 2.25f);
    EXPECT_LE(p.facing.w, 3.75f);
    EXPECT_LE(p.model, 4);
    EXPECT_EQ(p.thin, p.model == 4 ? 1 : 0);
    EXPECT_EQ(p.winter_model, p.model == 3 ? 6 : 5);
  }
  // A cap of 90 keeps the first 90 in cell order.
  in.tree_cap = 90;
  auto capped = build_chunk(in, test::world());
  ASSERT_TRUE(capped && capped->trees);
  ASSERT_EQ(capped->trees->points.size(), 90u);
  EXPECT_TRUE(std::equal(capped->trees->points.begin(), capped->trees->points.end(), a->trees->points.begin()));
  // A felled cell never gets its tree back, nor does a cell a building's
  // site clears while the site stands.
  in.tree_cap = 100000;
  for (FelledTrees* gone : {&FELLED_TREES, &CLEARED_TREES}) {
    SCOPED_TRACE(gone == &FELLED_TREES ? "felled" : "cleared");
    const std::uint64_t cut = a->trees->points[5].cell_key;
    {
      std::unique_lock lock(gone->mutex);
      gone->keys.insert(cut);
    }
    auto after = build_chunk(in, test::world());
    {
      std::unique_lock lock(gone->mutex);
      gone->keys.erase(cut);
    }
    for (const TreePoint& p : after->trees->points) EXPECT_NE(p.cell_key, cut);
    EXPECT_EQ(after->trees->points.size() + 1, a->trees->points.size());
  }
  // Each cell is kept with probability min(weight x 0.6, 0.95): 0.6 at full weight.
  const double kept = static_cast<double>(a->trees->points.size()) / (64.0 * 64.0);
  EXPECT_NEAR(kept, 0.6, 0.05);
}

// The cells of a disc: each cell whose centre lies within the radius once,
// none beyond it, at a face's centre, by an edge and by a corner (where the
// disc spans faces and the cells are smaller); the cells near each point are
// looked at one by one on every face they may lie on.
TEST(TreePoints, TheCellsOfADiscAreThoseWhoseCentresLieInIt) {
  struct Case {
    const char* name;
    glm::dvec3 dir;
    double radius;
  };
  const Case cases[] = {
      {"a face's centre", {0.0, 0.0, 1.0}, 11.9},
      {"by an edge", cube::face_uv_dir(4, 0.99995, 0.4), 7.0},
      {"by a corner", glm::normalize(glm::dvec3(1.0, 1.0, 1.0)), 9.5},
      {"a point", cube::pixel_key_dir(cube::pack_key(2, 700, 9000)), 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const glm::dvec3 u = glm::normalize(c.dir);
    const std::vector<std::uint64_t> cells = tree_cells_within(u, c.radius);
    std::vector<std::uint64_t> expected;
    for (std::uint8_t face = 0; face < 6; ++face) {
      if (glm::dot(u, cube::FACES[face].n) <= 0.5) continue;
      // The point's place on this face's grid, taken past the face's edge.
      const glm::dvec3 on = u / glm::dot(u, cube::FACES[face].n);
      const auto to_grid = [](double t) { return (std::atan(t) / (M_PI / 4.0) + 1.0) * 0.5 * TREE_GRID; };
      const auto cu = static_cast<long>(to_grid(glm::dot(on, cube::FACES[face].u)));
      const auto cv = static_cast<long>(to_grid(glm::dot(on, cube::FACES[face].v)));
      for (long row = cv - 24; row <= cv + 24; ++row) {
        for (long col = cu - 24; col <= cu + 24; ++col) {
          if (row < 0 || col < 0 || row >= TREE_GRID || col >= TREE_GRID) continue;
          const std::uint64_t key = cube::pack_key(face, static_cast<std::uint32_t>(col), static_cast<std::uint32_t>(row));
          if (sphere::angle(u, cube::pixel_key_dir(key)) * RADIUS <= c.radius) expected.push_back(key);
        }
      }
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(cells, expected);
    EXPECT_FALSE(cells.empty());
  }
}

TEST(TreePoints, WhereNoTreesStand) {
  test::ensure_face0_pyramid();
  const ChunkKey fine = chunk_key(0, 8, 128, 128);
  BuildInputs in = inputs(fine);
  // Level 7 and coarser.
  EXPECT_FALSE(build_chunk(inputs(chunk_key(0, 7, 64, 64)), test::world())->trees);
  // Nearest edge beyond the range.
  in.eye = glm::vec3(cube::cell_center_dir(fine) * (RADIUS + 2000.0));
  EXPECT_FALSE(build_chunk(in, test::world())->trees);
  // Before the tree models are loaded.
  BuildWorld bare = test::world();
  bare.trees = nullptr;
  EXPECT_FALSE(build_chunk(inputs(fine), bare)->trees);
}

TEST(TreePoints, WinterByHemisphereAndGroupsByBiome) {
  test::ensure_face0_pyramid();
  BuildInputs in = inputs(chunk_key(0, 8, 128, 128));
  in.season = 0.6f;
  // Face 0's centre lies on the equator (y = 0): northern reading.
  const ChunkKey north = chunk_key(0, 8, 128, 128);
  ASSERT_GE(cube::cell_center_dir(north).y, 0.0);
  EXPECT_TRUE(build_chunk(in, test::world())->trees->winter);
  // One row down lies south of the equator: the season reads the other way.
  BuildInputs south = inputs(chunk_key(0, 8, 128, 127));
  ASSERT_LT(cube::cell_center_dir(south.key).y, 0.0);
  south.season = -0.6f;
  EXPECT_TRUE(build_chunk(south, test::world())->trees->winter);
  south.season = 0.6f;
  EXPECT_FALSE(build_chunk(south, test::world())->trees->winter);

  EXPECT_EQ(tree_group(1, 0.84), TreeGroup::Thin);
  EXPECT_EQ(tree_group(1, 0.85), TreeGroup::Common);
  EXPECT_EQ(tree_group(2, 0.6), TreeGroup::Large);
  EXPECT_EQ(tree_group(2, 0.8), TreeGroup::Thin);
  EXPECT_EQ(tree_group(3, 0.75), TreeGroup::Large);
  EXPECT_EQ(tree_group(4, 0.5), TreeGroup::Large);
  EXPECT_EQ(tree_group(4, 0.7), TreeGroup::Thin);
  EXPECT_EQ(tree_group(4, 0.9), TreeGroup::Common);
  EXPECT_EQ(tree_group(5, 0.95), TreeGroup::Large);
  EXPECT_EQ(tree_group(9, 0.99), TreeGroup::Common);
}

}  // namespace
}  // namespace planet
