// Keys, helpers, processed tiles and chunk sampling over the fixture atlas.

#include <gtest/gtest.h>

#include <cmath>

#include <glm/geometric.hpp>

#include "fixture.hpp"
#include "planet/helpers.hpp"
#include "planet/sampling.hpp"
#include "planet/tiles.hpp"

namespace planet {
namespace {

using test::write_tile;

TEST(ChunkKeys, ChildrenAndArcs) {
  const auto c = children(chunk_key(3, 2, 1, 2));
  EXPECT_EQ(c[0], chunk_key(3, 3, 2, 4));
  EXPECT_EQ(c[1], chunk_key(3, 3, 3, 4));
  EXPECT_EQ(c[2], chunk_key(3, 3, 2, 5));
  EXPECT_EQ(c[3], chunk_key(3, 3, 3, 5));
  EXPECT_DOUBLE_EQ(chunk_arc(0), HALF_PI * 12742.0);
  EXPECT_DOUBLE_EQ(chunk_arc(5), HALF_PI / 32.0 * 12742.0);
  EXPECT_EQ(atlas_tile_path("height", chunk_key(2, 6, 10, 37), "hgt"), "assets/atlas/height/2/6/10_37.hgt");
  EXPECT_EQ(tile_key(chunk_key(2, 9, 81, 300)), chunk_key(2, 6, 10, 37));
  EXPECT_EQ(tile_key(chunk_key(2, 5, 3, 4)), chunk_key(2, 5, 3, 4));
}

TEST(PlanetHelpers, ValueNoiseIsTheLatticeHashAtIntegersAndContinuous) {
  EXPECT_EQ(value_noise3({0.0f, 0.0f, 0.0f}), 0.0f);
  for (glm::vec3 p : {glm::vec3(3, -7, 12), glm::vec3(-1, 0, 5), glm::vec3(100, 200, -300)}) {
    EXPECT_EQ(value_noise3(p), lattice_hash(p));
    EXPECT_GE(value_noise3(p + glm::vec3(0.37f, 0.5f, 0.91f)), 0.0f);
    EXPECT_LT(value_noise3(p + glm::vec3(0.37f, 0.5f, 0.91f)), 1.0f);
  }
  // Across a cell border the value does not jump.
  const glm::vec3 border(4.0f, 2.5f, -1.25f);
  EXPECT_NEAR(value_noise3(border - glm::vec3(1e-4f, 0, 0)), value_noise3(border + glm::vec3(1e-4f, 0, 0)), 1e-3f);
}

TEST(PlanetHelpers, NearestOnPolyline) {
  const glm::dvec3 a(0, 0, 1), b = glm::normalize(glm::dvec3(0.001, 0, 1)), c = glm::normalize(glm::dvec3(0.002, 0, 1));
  const std::vector<glm::dvec3> one{a};
  EXPECT_FALSE(nearest_on_polyline(one, a, 1e9).found);
  const std::vector<glm::dvec3> line{a, b, c};
  // On the vertex both segments share, the first wins with t = 1.
  const PolylineHit hit = nearest_on_polyline(line, b, 10.0);
  ASSERT_TRUE(hit.found);
  EXPECT_DOUBLE_EQ(hit.t, 1.0);
  EXPECT_NEAR(hit.distance, 0.0, 1e-9);
  EXPECT_NEAR(glm::length(hit.direction), 1.0, 1e-12);
  EXPECT_FALSE(nearest_on_polyline(line, b, 0.0).found);
  // A segment of zero length has no direction.
  const std::vector<glm::dvec3> point_twice{a, a};
  const PolylineHit flat = nearest_on_polyline(point_twice, b, 100.0);
  ASSERT_TRUE(flat.found);
  EXPECT_EQ(flat.direction, glm::dvec3(0.0));
}

TEST(PlanetHelpers, RiversForChunkKeepsThoseWithinTheLimit) {
  const ChunkKey k = chunk_key(4, 5, 16, 16);
  const double e = chunk_arc(5);
  const double limit = 2.0 * e / 64.0 + 0.75 * e + 4.0;
  const glm::dvec3 c = cube::cell_center_dir(k);
  // Two short rivers along the v axis of face 4 at a distance just inside and
  // just outside the limit (along u) from the chunk centre.
  auto river_at = [&](double offset) {
    const glm::dvec3 side = glm::dvec3(1, 0, 0);
    const glm::dvec3 p = glm::normalize(c * RADIUS + side * offset);
    const glm::dvec3 q = glm::normalize(p * RADIUS + glm::dvec3(0, 1, 0) * 0.5);
    rivers::River r;
    r.width = 10.0f;
    for (const glm::dvec3& d : {p, q}) {
      r.points.emplace_back(static_cast<float>(std::asin(d.y)), static_cast<float>(std::atan2(d.x, d.z)));
    }
    return r;
  };
  const auto index = rivers::ClientRiverIndex::build({river_at(limit - 1.0), river_at(limit + 1.0)});
  EXPECT_EQ(rivers_for_chunk(index, k, 2.0), (std::vector<std::uint32_t>{0}));
  EXPECT_TRUE(rivers_for_chunk(index, chunk_key(4, 4, 8, 8), 2.0).empty());
}

TEST(ProcessedTiles, SeaLevelCleanupAndUnderwaterSmoothing) {
  // Water between 0 and 4 m becomes -0.5; afterwards nothing under water lies
  // above -0.5, and land never below 1 m.
  const ChunkKey k = chunk_key(5, 6, 10, 10);
  write_tile(k, test::TileShape{[](int i, int) -> std::int16_t { return i < 30 ? static_cast<std::int16_t>(i % 4) : 0; },
                               [](int i, int) -> std::uint8_t { return i < 30 ? 12 : 3; }});
  auto t = process_tile(k, nullptr);
  ASSERT_TRUE(t);
  for (std::size_t n = 0; n < SAMPLES; ++n) {
    if (t->biome[n] == 12) {
      EXPECT_LE(t->heights[n], -0.5f) << n;
    } else {
      EXPECT_GE(t->heights[n], 1.0f) << n;
    }
  }
  EXPECT_FALSE(process_tile(chunk_key(5, 6, 50, 50), nullptr));  // no files
}

TEST(ProcessedTiles, LakesAreLevelledAndTheirShoresBlended) {
  auto t = process_tile(test::LAKE, nullptr);
  ASSERT_TRUE(t);
  // Lake samples keep their level; the water level spreads to the land.
  EXPECT_FLOAT_EQ(t->lake_level[32 + 65 * 32], 300.0f);
  EXPECT_FLOAT_EQ(t->shore_level[38 + 65 * 32], 300.0f);
  // Two samples from the lake (i = 38 against the lake edge at 36), the 320 m
  // shore is pulled towards 301.5 m with weight 0.9 x smoothstep(2/3).
  const float s = 0.9f * (4.0f / 9.0f) * (3.0f - 2.0f * 2.0f / 3.0f);
  EXPECT_NEAR(t->heights[38 + 65 * 32], 301.5f * s + 320.0f * (1.0f - s), 0.01f);
  // Seven or more steps from the lake: its level is known, but no pull.
  EXPECT_FLOAT_EQ(t->shore_level[0], 300.0f);
  EXPECT_FLOAT_EQ(t->heights[0], 320.0f);
  EXPECT_FLOAT_EQ(t->heights[43 + 65 * 32], 320.0f);
  // Sea coasts (level 0) are never blended.
  auto sq = process_tile(test::WATER_SQUARE, nullptr);
  ASSERT_TRUE(sq);
  EXPECT_FLOAT_EQ(sq->heights[18 + 65 * 32], 50.0f);
  EXPECT_FLOAT_EQ(sq->shore_level[18 + 65 * 32], 0.0f);
}

TEST(ProcessedTiles, BordersComeFromTheSameFaceOnly) {
  // The face-edge tile (100 m) has its neighbour on its face at 140 m on the
  // left and the face boundary on its right: smoothing pulls its left edge up
  // and leaves its right edge alone.
  auto t = process_tile(test::FACE_EDGE, nullptr);
  ASSERT_TRUE(t);
  EXPECT_GT(t->heights[0 + 65 * 32], 100.5f);
  EXPECT_FLOAT_EQ(t->heights[64 + 65 * 32], 100.0f);
  EXPECT_FLOAT_EQ(t->relief, 0.0f);
  // A level-0 tile has no neighbours: its borders repeat its edges, so a flat
  // tile stays flat to the edge.
  auto p = process_tile(test::PLATEAU, nullptr);
  ASSERT_TRUE(p);
  EXPECT_FLOAT_EQ(p->heights[0], 300.0f);
  EXPECT_FLOAT_EQ(p->heights[64 + 65 * 64], 300.0f);
}

TEST(ProcessedTiles, IsolatedWaterAlongARiverBecomesARiverPixel) {
  // Tile (face 4, level 6, 40, 40): land at 200 m with three single water
  // pixels at 200 m and a 7 x 7 lake; a river passes over the first pixel and
  // the lake, the second pixel lies far from it.
  const ChunkKey k = chunk_key(4, 6, 40, 40);
  auto water = [](int i, int j) {
    return (i == 10 && j == 32) || (i == 54 && j == 10) || (i >= 28 && i <= 34 && j >= 28 && j <= 34);
  };
  write_tile(k, test::TileShape{[](int, int) -> std::int16_t { return 200; },
                               [=](int i, int j) -> std::uint8_t { return water(i, j) ? 12 : 3; }});
  auto sample_dir = [&](int i, int j) { return grid_dir(k, i, j); };
  rivers::River r;
  r.width = 20.0f;
  for (int i : {4, 10, 20, 31, 40}) {
    const glm::dvec3 d = sample_dir(i, 32);
    r.points.emplace_back(static_cast<float>(std::asin(d.y)), static_cast<float>(std::atan2(d.x, d.z)));
  }
  const auto index = rivers::ClientRiverIndex::build({r});
  auto t = process_tile(k, &index);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->biome[10 + 65 * 32], RIVER_CLASS);
  EXPECT_EQ(t->biome[54 + 65 * 10], WATER_CLASS);
  EXPECT_EQ(t->biome[31 + 65 * 31], WATER_CLASS);
  auto without = process_tile(k, nullptr);
  EXPECT_EQ(without->biome[10 + 65 * 32], WATER_CLASS);
}

TEST(ProcessedTiles, TheCacheEmptiesItselfPastItsBound) {
  // Level-5 tiles of face 3, all alike.
  const test::TileShape flat{[](int, int) -> std::int16_t { return 10; }, [](int, int) -> std::uint8_t { return 3; }};
  std::size_t max_seen = 0;
  bool emptied = false;
  for (std::uint32_t n = 0; n < 400; ++n) {
    const ChunkKey k = chunk_key(3, 5, n % 32, n / 32);
    write_tile(k, flat);
    const std::size_t before = tile_cache_size();
    ASSERT_TRUE(processed_tile(k, nullptr));
    const std::size_t after = tile_cache_size();
    if (before > TILE_CACHE_FLUSH_ABOVE) {
      EXPECT_EQ(after, 1u);
      emptied = true;
    } else {
      EXPECT_EQ(after, before + 1);
    }
    max_seen = std::max(max_seen, after);
    // A hit neither reads nor inserts.
    EXPECT_EQ(processed_tile(k, nullptr), processed_tile(k, nullptr));
    EXPECT_EQ(tile_cache_size(), after);
  }
  EXPECT_TRUE(emptied);
  EXPECT_EQ(max_seen, TILE_CACHE_FLUSH_ABOVE + 1);
  // A tile that cannot be loaded is not cached.
  const std::size_t before = tile_cache_size();
  EXPECT_FALSE(processed_tile(chunk_key(3, 6, 63, 63), nullptr));
  EXPECT_EQ(tile_cache_size(), before);
}

TEST(ChunkSampling, CoarseLevelsInterpolateWithoutNoise) {
  auto s = sample_chunk(test::PLATEAU, 40.0f, nullptr);
  ASSERT_TRUE(s);
  for (std::size_t k = 0; k < SAMPLES; ++k) {
    EXPECT_FLOAT_EQ(s->height[k], 300.0f);
    EXPECT_EQ(s->biome[k], 3);
    EXPECT_TRUE(std::isinf(s->water_level[k]));
    EXPECT_EQ(s->river[k], 0.0f);
    EXPECT_EQ(s->color[k].w, 1.0f);
  }
  auto sea = sample_chunk(test::SEA, 40.0f, nullptr);
  ASSERT_TRUE(sea);
  EXPECT_EQ(sea->biome[2112], WATER_CLASS);
  EXPECT_EQ(sea->water_level[2112], 0.0f);
  EXPECT_GT(sea->coast[2112], 0.9f);
  EXPECT_FALSE(sample_chunk(chunk_key(5, 0, 0, 0), 40.0f, nullptr));
}

TEST(ChunkSampling, CoarseCoastsAndBordersRunWhereTheFinerLevelsPutThem) {
  // The coast's zero, linear between columns 31 and 32, lies where the
  // level-3 samples put it in each band of rows, not half-way as the coarse
  // samples alone would draw it.
  auto s = sample_chunk(test::COARSE_COAST, 40.0f, nullptr);
  ASSERT_TRUE(s);
  struct Band {
    int row;
    double coast;  // columns of the level-1 grid
  };
  for (const Band& b : {Band{8, 31.125}, Band{24, 31.375}, Band{40, 31.625}, Band{56, 31.875}}) {
    const float w = s->coast[static_cast<std::size_t>(31 + 65 * b.row)];
    const float d = s->coast[static_cast<std::size_t>(32 + 65 * b.row)];
    ASSERT_GT(w, 0.0f) << b.row;
    ASSERT_LT(d, 0.0f) << b.row;
    EXPECT_NEAR(31.0 + w / (w - d), b.coast, 0.1) << b.row;
    EXPECT_FLOAT_EQ(s->coast[static_cast<std::size_t>(20 + 65 * b.row)], 1.0f);
    EXPECT_FLOAT_EQ(s->coast[static_cast<std::size_t>(36 + 65 * b.row)], -1.0f);
  }
  // The class border half a cell past column 40: vertex 40 mixes the two
  // colours (3/16 of class 6), its neighbours away from it hold one each.
  const glm::vec3 grass = srgb_to_linear(84, 126, 56), other = srgb_to_linear(148, 158, 88);
  auto red = [&](int i) { return s->color[static_cast<std::size_t>(i + 65 * 30)].x; };
  EXPECT_NEAR(red(38), grass.x, 0.05f * grass.x);
  EXPECT_NEAR(red(43), other.x, 0.05f * other.x);
  EXPECT_NEAR(red(40), (13.0f * grass.x + 3.0f * other.x) / 16.0f, 0.05f * other.x);

  // Without the finer tiles (the sea's face has level 0 only) the coarse
  // samples stand alone, as before.
  auto sea = sample_chunk(test::SEA, 40.0f, nullptr);
  ASSERT_TRUE(sea);
  EXPECT_GT(sea->coast[0], 0.9f);
}

TEST(ChunkSampling, NeighboursAgreeOnTheirSharedEdge) {
  // Level 7 and level 9 chunks of the water-square tile, left and right of a
  // shared column, noise included.
  for (std::uint8_t level : {std::uint8_t{7}, std::uint8_t{9}}) {
    const std::uint32_t s = 1u << (level - 6);
    const ChunkKey left = chunk_key(4, level, 32 * s, 32 * s + s / 2);
    const ChunkKey right = chunk_key(4, level, 32 * s + 1, 32 * s + s / 2);
    auto a = sample_chunk(left, 40.0f, nullptr);
    auto b = sample_chunk(right, 40.0f, nullptr);
    ASSERT_TRUE(a && b);
    for (int j = 0; j <= 64; ++j) {
      EXPECT_FLOAT_EQ(a->height[64 + 65 * j], b->height[0 + 65 * j]) << int(level) << " " << j;
    }
  }
}

TEST(ChunkSampling, ColoursFollowTheBiomeAndTheirDetailStrength) {
  // A water cell with coast >= 0.85 at or above sea level: e = -17.5.
  ProcessedTile tile;
  tile.biome.fill(WATER_CLASS);
  ColorInputs in;
  in.height = 5.0f;
  in.coast = 0.9f;
  const glm::vec4 c = biome_color(tile, 3, 3, in);
  const float shelf = 17.5f / 140.0f, deep = std::sqrt(17.5f / 3500.0f);
  const glm::vec3 expected = deep * srgb_to_linear(22, 34, 50) +
                             (1.0f - deep) * (shelf * srgb_to_linear(64, 88, 92) + (1.0f - shelf) * srgb_to_linear(186, 172, 132));
  EXPECT_NEAR(c.x, expected.x, 1e-6f);
  EXPECT_NEAR(c.z, expected.z, 1e-6f);
  EXPECT_EQ(c.w, 1.0f);

  // Snow: at sea level near the poles (above ~76 degrees), from 3,700 m on the equator.
  tile.biome.fill(3);
  ColorInputs polar;
  polar.height = 10.0f;
  polar.latitude = 89.0f * 3.14159265f / 180.0f;
  EXPECT_NEAR(biome_color(tile, 0, 0, polar).x, srgb_to_linear(238, 242, 246).x, 1e-4f);
  polar.latitude = 70.0f * 3.14159265f / 180.0f;
  EXPECT_NEAR(biome_color(tile, 0, 0, polar).x, srgb_to_linear(84, 126, 56).x, 1e-4f);
  ColorInputs equator;
  equator.height = 3650.0f;
  EXPECT_LT(biome_color(tile, 0, 0, equator).x, srgb_to_linear(238, 242, 246).x * 0.9f);
  equator.height = 4100.0f;
  EXPECT_NEAR(biome_color(tile, 0, 0, equator).x, srgb_to_linear(238, 242, 246).x, 1e-4f);

  // Colour noise at 0.35 of its strength on coarse levels.
  ColorInputs noisy;
  noisy.height = 100.0f;
  noisy.nv = 1.0f;
  noisy.detail = 0.35f;
  const glm::vec3 base = srgb_to_linear(84, 126, 56);
  EXPECT_NEAR(biome_color(tile, 0, 0, noisy).y, base.y * (1.0f + 0.08f * 0.35f), 1e-6f);
  EXPECT_EQ(grass_of_biome(6), 1.0f);
  EXPECT_EQ(sand_of_biome(11), 1.0f);
  EXPECT_EQ(sand_of_biome(7), 0.0f);
}

}  // namespace
}  // namespace planet
