// Models stood on the planet: the heading's frame at a few directions, the
// height under a model (sea level where the ground is lower or unknown), and
// a long model's ends following a sloping ground, its lean capped.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include <glm/geometric.hpp>

#include "composite/site.hpp"

namespace game::composite {
namespace {

// One level-0 chunk per cube face covers the whole planet, so a height is known in every
// direction.
planet::TerrainHeights flat(float h) {
  planet::TerrainHeights t;
  for (std::uint8_t face = 0; face < 6; ++face) {
    t.grids.emplace(planet::chunk_key(face, 0, 0, 0), std::vector<float>(planet::SAMPLES, h));
  }
  return t;
}

// A finest-level chunk whose ground rises `per_cell` every grid column
// (about 0.3 units), over a flat 10 elsewhere.
planet::TerrainHeights ramp(const planet::ChunkKey& key, float per_cell) {
  // The flat ground stays underneath, so a lookup that leaves the ramp's chunk still finds a
  // height.
  planet::TerrainHeights t = flat(10.0f);
  std::vector<float> grid(planet::SAMPLES);
  for (std::size_t r = 0; r < planet::GRID; ++r) {
    // The height depends on the column alone: at 0.01 per cell, column 32 lies at 10.32.
    for (std::size_t c = 0; c < planet::GRID; ++c) grid[r * planet::GRID + c] = 10.0f + per_cell * static_cast<float>(c);
  }
  // Added beside the face's level-0 chunk, not in its place; the ramp shows only because lookups
  // prefer the finer chunk.
  t.grids.emplace(key, std::move(grid));
  return t;
}

// Turns a model axis into world space: +Y is up, +Z the way the model faces, +X its long side.
glm::vec3 axis(const engine::Transform& t, glm::vec3 local) { return t.rotation * local; }

TEST(SiteTransform, UpAlongTheVerticalAndFacingAlongTheHeading) {
  const float quarter = std::numbers::pi_v<float> / 2.0f;
  struct Case {
    const char* what;
    glm::dvec3 dir;
    float yaw;
    glm::vec3 facing;
  };
  // The first direction has length 2, so the input need not be normalised. Its facing is world Y
  // crossed with the direction, Y × Z = X. At the pole that product is zero, so another reference
  // is needed; +Z is X × Y.
  const Case cases[] = {
      {"heading 0 at the equator", {0, 0, 2}, 0.0f, {1, 0, 0}},
      {"a quarter turn toward the second axis", {0, 0, 1}, quarter, {0, 1, 0}},
      {"at the pole the reference axis changes", {0, 1, 0}, 0.0f, {0, 0, 1}},
  };
  const planet::TerrainHeights none;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const engine::Transform t = site_transform(c.dir, c.yaw, none, 0.0f);
    const glm::vec3 u = glm::normalize(glm::vec3(c.dir));
    EXPECT_NEAR(glm::length(axis(t, {0, 1, 0}) - u), 0.0f, 1e-5f);
    EXPECT_NEAR(glm::length(axis(t, {0, 0, 1}) - c.facing), 0.0f, 1e-5f);
    // Looser than the axis checks, since floats are much coarser at the planet's radius than near
    // 1.
    EXPECT_NEAR(glm::length(t.translation - u * PLANET_RADIUS), 0.0f, 1e-2f) << "sea level without terrain";
    EXPECT_EQ(t.scale, glm::vec3(1.0f));
  }
}

TEST(SiteTransform, StandsOnTheGroundButNeverBelowSeaLevel) {
  struct Case {
    float ground;
    float radius;
  };
  for (const Case c : {Case{35.0f, PLANET_RADIUS + 35.0f}, Case{-20.0f, PLANET_RADIUS}}) {
    SCOPED_TRACE(c.ground);
    const planet::TerrainHeights t = flat(c.ground);
    // A half length of 0 is a model standing on one point; the other has ends to follow the
    // ground. Level ground must give both the same height.
    for (const float half : {0.0f, 1.175f}) {
      const engine::Transform s = site_transform({0.3, 0.4, 0.8}, 0.7f, t, half);
      EXPECT_NEAR(glm::length(s.translation), c.radius, 1e-2f);
      EXPECT_NEAR(glm::dot(axis(s, {1, 0, 0}), glm::normalize(s.translation)), 0.0f, 1e-5f) << "level ground: no lean";
    }
  }
}

TEST(SiteTransform, ALongModelsEndsFollowTheSlopeUpToTheCap) {
  const planet::ChunkKey key = planet::chunk_key(2, 10, 300, 700);
  // With cells of about 0.3, a half length of 1.175 reaches nearly four columns to either side, so
  // the two ends stand on different heights.
  const glm::dvec3 dir = planet::grid_dir(key, 32.0, 32.0);
  const float half = 1.175f;
  struct Case {
    const char* what;
    float per_cell;
    bool capped;
  };
  const Case cases[] = {
      {"a gentle slope: the ends on the ground", 0.01f, false},
      {"a steep slope: the lean stops at the cap", 1.0f, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const planet::TerrainHeights t = ramp(key, c.per_cell);
    // Turning the long side against the slope changes the size and sign of the lean.
    for (const float yaw : {0.0f, 0.8f, 2.0f}) {
      SCOPED_TRACE(yaw);
      const engine::Transform s = site_transform(dir, yaw, t, half);
      const glm::vec3 up = glm::normalize(glm::vec3(dir));
      const glm::vec3 x = axis(s, {1, 0, 0});
      if (c.capped) {
        // The arcsine of the long side's share along up is its angle from level; the sign depends
        // on the heading, so only the size is compared.
        EXPECT_NEAR(std::abs(std::asin(glm::dot(x, up))), MAX_SITE_TILT, 1e-3f);
        // Once capped, the lean no longer follows the slope, so the ends are not expected on the
        // ground.
        continue;
      }
      for (const float end : {-half, half}) {
        const glm::vec3 p = s.translation + x * end;
        // Looked up under the end itself, not under the model's centre, because the two heights
        // differ on a slope.
        const float ground = *t.height_at(glm::dvec3(glm::normalize(p)));
        EXPECT_NEAR(glm::length(p), PLANET_RADIUS + ground, 2e-3f) << "end " << end;
      }
    }
  }
}

}  // namespace
}  // namespace game::composite
