/*
 * Tests the mapping between directions and the six faces of a cube, the cells of a face grid and
 * the 64-bit keys packed from them. Expected values worked out by hand fix the conventions first:
 * which face wins a tie, which way u and v run, and what odd input gives. A round trip then goes
 * from key to direction and back to the same key, and the last test covers clamping and bit
 * masking.
 */
#include <cmath>

#include <gtest/gtest.h>

#include <glm/geometric.hpp>

#include "kelvo/core/cube.hpp"
#include "kelvo/core/sphere.hpp"

namespace {

struct FaceCase {
  glm::dvec3 dir;
  int face;
  double u, v;
};

TEST(Cube, FaceChoiceAndCoordinates) {
  // The mapping is linear in angle: a ratio of 0.5 gives (atan(0.5) / (pi / 4) + 1) / 2 = 0.79517,
  // where a flat projection would give 0.75.
  const double k = 0.7951672353008665;
  const FaceCase cases[] = {
      {{1, 0, 0}, 0, 0.5, 0.5},  {{0, -1, 0}, 3, 0.5, 0.5}, {{0, 0, -3}, 5, 0.5, 0.5},
      {{1, 1, 2}, 4, k, k},      {{2, 1, -1}, 0, k, k},     {{1, 1, 1}, 0, 0.0, 1.0},
      {{-1, 0, 0}, 1, 0.5, 0.5}, {{0, 1, 0}, 2, 0.5, 0.5},  {{0, 0, 1}, 4, 0.5, 0.5},
  };
  for (const auto& c : cases) {
    auto f = cube::dir_to_face_uv(c.dir);
    EXPECT_EQ(f.face, c.face) << c.dir.x << "," << c.dir.y << "," << c.dir.z;
    EXPECT_NEAR(f.u, c.u, 1e-15);
    EXPECT_NEAR(f.v, c.v, 1e-15);
  }
  // Ties go to x before y before z.
  EXPECT_EQ(cube::dir_to_face_uv({1, 1, 0}).face, 0);
  EXPECT_EQ(cube::dir_to_face_uv({0, 1, 1}).face, 2);
  EXPECT_EQ(cube::dir_to_face_uv({-1, 1, 1}).face, 1);
  // The zero direction: face 1, coordinates not numbers.
  auto z = cube::dir_to_face_uv({0, 0, 0});
  EXPECT_EQ(z.face, 1);
  EXPECT_TRUE(std::isnan(z.u));
  EXPECT_TRUE(std::isnan(z.v));
}

TEST(Cube, CellCentres) {
  for (std::uint8_t f = 0; f < 6; ++f) {
    auto d = cube::cell_center_dir({0, 0, f, 0});
    EXPECT_NEAR(glm::length(d - cube::FACES[f].n), 0.0, 1e-15);
  }
  // Cell 1 of 2 in u is centred at 0.75 and cell 0 in v at 0.25, so they lie 22.5 degrees to
  // either side of the normal, and tan(22.5 degrees) = 0.41421.
  auto d = cube::cell_center_dir({1, 0, 4, 1});
  auto e = sphere::normalise({0.41421356237309503, -0.41421356237309503, 1});
  EXPECT_NEAR(d.x, e.x, 1e-15);
  EXPECT_NEAR(d.y, e.y, 1e-15);
  EXPECT_NEAR(d.z, e.z, 1e-15);
  // Only the low five bits of the level count.
  auto a = cube::cell_center_dir({3, 5, 2, 3});
  auto b = cube::cell_center_dir({3, 5, 2, 35});
  EXPECT_EQ(a, b);

  auto lo = cube::pixel_key_dir(cube::pack_key(4, 8191, 8191));
  auto hi = cube::pixel_key_dir(cube::pack_key(4, 8192, 8192));
  EXPECT_LT(lo.x, 0);
  EXPECT_LT(lo.y, 0);
  EXPECT_GT(hi.x, 0);
  EXPECT_GT(hi.y, 0);
  EXPECT_GT(lo.z, 0.999999);
  // A face beyond the table: no number, never a read past it.
  EXPECT_TRUE(std::isnan(cube::pixel_key_dir(cube::pack_key(9, 1, 1)).x));
  EXPECT_TRUE(std::isnan(cube::cell_center_dir({0, 0, 6, 0}).y));
}

TEST(Cube, RoundTripsThroughEveryFace) {
  for (std::uint8_t f = 0; f < 6; ++f) {
    for (std::uint8_t level : {0, 1, 3, 6, 10}) {
      const std::uint32_t n = 1u << level;
      for (std::uint32_t x : {0u, n / 3, n - 1}) {
        for (std::uint32_t y : {0u, n / 2, n - 1}) {
          cube::ChunkKey key{x, y, f, level};
          auto uv = cube::dir_to_face_uv(cube::cell_center_dir(key));
          EXPECT_EQ(uv.face, f);
          EXPECT_EQ(cube::cell_index(uv.u, n), x);
          EXPECT_EQ(cube::cell_index(uv.v, n), y);
        }
      }
    }
    // Packed keys come back as the same key on the 16,384 grid.
    for (std::uint32_t iu : {0u, 1u, 8191u, 16383u}) {
      // The two coordinates differ, as 1 pairs with 16382, so a swap of u and v shows.
      std::uint64_t key = cube::pack_key(f, iu, 16383 - iu);
      EXPECT_EQ(cube::cell_key(cube::pixel_key_dir(key), 16384), key);
    }
  }
}

TEST(Cube, CellIndexSaturates) {
  EXPECT_EQ(cube::cell_index(1.0, 4096), 4095u);
  EXPECT_EQ(cube::cell_index(0.0, 4096), 0u);
  EXPECT_EQ(cube::cell_index(-0.3, 4096), 0u);
  // Converting NaN or 1e300 straight to an integer is undefined in C++, so the clamp has to come
  // first.
  EXPECT_EQ(cube::cell_index(std::nan(""), 4096), 0u);
  EXPECT_EQ(cube::cell_index(1e300, 4096), 4095u);
  EXPECT_EQ(cube::cell_index(0.99999, 512), 511u);
  auto c = cube::unpack_key(cube::pack_key(5, 0xABCDEF, 0x123456) | (0xFFull << 56));
  EXPECT_EQ(c, (cube::Cell{5, 0xABCDEF, 0x123456}));
}

}  // namespace
