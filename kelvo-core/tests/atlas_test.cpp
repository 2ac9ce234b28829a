#include <cmath>

#include <gtest/gtest.h>

#include "kelvo/base/file.hpp"
#include "kelvo/core/atlas.hpp"
#include "kelvo/core/tile_format.hpp"
#include "kelvo/testing/env.hpp"
#include "kelvo/testing/temp_dir.hpp"

namespace fs = std::filesystem;

namespace {

atlas::HeightTile flat_tile(std::int16_t h) {
  atlas::HeightTile t;
  t.samples.assign(atlas::TILE_SAMPLES, h);
  t.min = t.max = h;
  return t;
}

void put(const fs::path& path, std::span<const std::uint8_t> bytes) {
  fs::create_directories(path.parent_path());
  ASSERT_TRUE(kelvo::write_file_atomic(path, bytes));
}

TEST(Atlas, TilePathsAndPixels) {
  EXPECT_EQ(atlas::tile_path("assets/atlas", atlas::Layer::Height, {40, 17, 2, 6}),
            fs::path("assets/atlas/height/2/6/40_17.hgt"));
  EXPECT_EQ(atlas::tile_path("", atlas::Layer::Biome, {0, 3, 5, 1}), fs::path("biome/5/1/0_3.bio"));
  {
    kelvo::testing::ScopedEnv e("KELVO_ATLAS_DIR", std::nullopt);
    EXPECT_EQ(atlas::Atlas::from_env().dir(), fs::path("assets/atlas"));
  }
  {
    kelvo::testing::ScopedEnv e("KELVO_ATLAS_DIR", "");
    EXPECT_EQ(atlas::Atlas::from_env().dir(), fs::path(""));
  }
}

TEST(Atlas, SamplesHeightsBiomesAndSlope) {
  kelvo::testing::TempDir tmp;
  // Face 4, tile (32, 32): its sample (i, j) holds 10 i + j, so each pixel is told apart.
  atlas::HeightTile h = flat_tile(0);
  atlas::BiomeTile b;
  b.classes.assign(atlas::TILE_SAMPLES, 3);
  b.weight.assign(atlas::TILE_SAMPLES, 37);
  for (int j = 0; j < 65; ++j)
    for (int i = 0; i < 65; ++i) h.samples[static_cast<std::size_t>(i + 65 * j)] = static_cast<std::int16_t>(10 * i + j);
  b.weight[0] = 100;
  b.classes[0] = 7;
  b.weight[1] = 0;
  put(atlas::tile_path(tmp.path(), atlas::Layer::Height, {32, 32, 4, 6}), tile_format::to_envelope(h));
  put(atlas::tile_path(tmp.path(), atlas::Layer::Biome, {32, 32, 4, 6}), tile_format::to_envelope(b));
  atlas::Atlas a(tmp.path());

  // The face centre reads pixel (2048, 2048): tile (32, 32), sample 0.
  EXPECT_EQ(atlas::sample_height(a, {0, 0, 5}), 0.0f);
  auto [cls, w] = atlas::sample_biome(a, {0, 0, 1});
  EXPECT_EQ(cls, 7);
  EXPECT_EQ(w, 1.0f);
  // Pixel (2049, 2048) is sample 1: weight 0.
  const glm::dvec3 next = cube::face_uv_dir(4, 2049.5 / 4096.0, 2048.5 / 4096.0);
  EXPECT_EQ(atlas::sample_height(a, next), 10.0f);
  EXPECT_EQ(atlas::sample_biome(a, next).second, 0.0f);
  const glm::dvec3 other = cube::face_uv_dir(4, 2050.5 / 4096.0, 2053.5 / 4096.0);
  EXPECT_EQ(atlas::sample_height(a, other), 25.0f);
  EXPECT_EQ(atlas::sample_biome(a, other).second, 0.37f);
  // No interpolation: two points of one pixel read the same sample.
  EXPECT_EQ(atlas::sample_height(a, cube::face_uv_dir(4, 2050.01 / 4096.0, 2053.99 / 4096.0)), 25.0f);

  // Slope: east/west pairs differ by 20 m (two columns), north/south by 2 m.
  const glm::dvec3 mid = cube::face_uv_dir(4, (2048 + 20.5) / 4096.0, (2048 + 20.5) / 4096.0);
  EXPECT_NEAR(atlas::slope_at(a, mid), 20.0 / 4886.49579980971, 1e-6);

  // Outside any tile: nothing, (255, 0), and a slope of 0.
  EXPECT_FALSE(atlas::sample_height(a, {1, 0, 0}));
  EXPECT_EQ(atlas::sample_biome(a, {1, 0, 0}), std::make_pair(std::uint8_t{255}, 0.0f));
  EXPECT_EQ(atlas::slope_at(a, {1, 0, 0}), 0.0f);
  // The edge of a tile next to a missing one: slope 0.
  EXPECT_EQ(atlas::slope_at(a, cube::face_uv_dir(4, 2048.5 / 4096.0, 2060.5 / 4096.0)), 0.0f);
}

TEST(Atlas, MissingTilesAreRememberedAndCacheFlushes) {
  kelvo::testing::TempDir tmp;
  atlas::Atlas a(tmp.path());
  const glm::dvec3 p(1, 0, 0);  // face 0, tile (32, 32)
  EXPECT_FALSE(atlas::sample_height(a, p));
  put(atlas::tile_path(tmp.path(), atlas::Layer::Height, {32, 32, 0, 6}), tile_format::to_envelope(flat_tile(42)));
  // The absence is remembered: the new file is not read.
  EXPECT_FALSE(atlas::sample_height(a, p));
  // A fresh atlas sees it; so does this one once its cache has been dropped.
  EXPECT_EQ(atlas::sample_height(atlas::Atlas(tmp.path()), p), 42.0f);
  std::size_t asked = 1;
  for (std::uint8_t f = 1; f < 6 && asked <= atlas::CACHE_FLUSH_ABOVE; ++f) {
    for (std::uint32_t ty = 0; ty < 64 && asked <= atlas::CACHE_FLUSH_ABOVE; ++ty) {
      for (std::uint32_t tx = 0; tx < 64 && asked <= atlas::CACHE_FLUSH_ABOVE; ++tx) {
        (void)atlas::sample_height(a, cube::cell_center_dir({tx, ty, f, 6}));
        ++asked;
      }
    }
  }
  EXPECT_EQ(a.cached_heights(), atlas::CACHE_FLUSH_ABOVE + 1);
  (void)atlas::sample_height(a, cube::cell_center_dir({0, 0, 0, 6}));  // this miss drops everything first
  EXPECT_EQ(a.cached_heights(), 1u);
  EXPECT_EQ(atlas::sample_height(a, p), 42.0f);
}

TEST(Atlas, BadTilesAreAbsent) {
  kelvo::testing::TempDir tmp;
  atlas::HeightTile short_tile = flat_tile(5);
  short_tile.samples.resize(4158);  // one short of what a sampler may index
  put(atlas::tile_path(tmp.path(), atlas::Layer::Height, {32, 32, 0, 6}), tile_format::to_envelope(short_tile));
  const std::uint8_t junk[] = {1, 2, 3, 4, 5};
  put(atlas::tile_path(tmp.path(), atlas::Layer::Height, {32, 32, 1, 6}), junk);
  put(atlas::tile_path(tmp.path(), atlas::Layer::Biome, {32, 32, 1, 6}), std::span<const std::uint8_t>());
  atlas::Atlas a(tmp.path());
  EXPECT_FALSE(atlas::sample_height(a, {1, 0, 0}));
  EXPECT_FALSE(atlas::sample_height(a, {-1, 0, 0}));
  EXPECT_EQ(atlas::sample_biome(a, {-1, 0, 0}).first, 255);
  // The readers themselves report the failure with the path.
  auto missing = tile_format::read_height_tile(tmp.path() / "nope.hgt");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "read " + (tmp.path() / "nope.hgt").string());
  ASSERT_TRUE(missing.error().cause());
  EXPECT_TRUE(missing.error().cause()->is_not_found());
}

}  // namespace
