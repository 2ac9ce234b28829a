// The level-of-detail walk over a store the tests fill by hand.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "kelvo/core/sphere.hpp"
#include "planet/lod.hpp"

namespace planet {
namespace {

bool has(const std::vector<ChunkKey>& v, const ChunkKey& k) { return std::find(v.begin(), v.end(), k) != v.end(); }

struct Walk {
  ChunkStore store;
  PlanetConfig config;
  std::unordered_set<ChunkKey, ChunkKeyHash> previous;
  LodWalk w;

  // A camera `distance` above the direction `focus`.
  Walk& at(const glm::dvec3& focus, double distance) {
    w = LodWalk{};
    w.store = &store;
    w.config = &config;
    w.previous_draw = &previous;
    w.set_camera(focus * (RADIUS + distance), distance);
    return *this;
  }
  void ready(const ChunkKey& k) { store.chunks[k] = ChunkEntry{Ready{}, 0.0f}; }
  void empty(const ChunkKey& k) { store.chunks[k] = ChunkEntry{Empty{}, 0.0f}; }
  void run() { walk_planet(w); }
};

const glm::dvec3 FACE0(1.0, 0.0, 0.0);

TEST(LodWalk, CameraParameters) {
  PlanetConfig c;
  c.lod_factor = 4.0;
  LodWalk w;
  w.config = &c;
  struct Case {
    double distance, scale, falloff;
  } cases[] = {{20.0, 1.8, 1.0}, {40.0, 1.8, 1.0}, {180.0, 4.0, 0.0}, {5000.0, 4.0, 0.0}};
  for (const Case& k : cases) {
    w.set_camera(FACE0 * (RADIUS + k.distance), k.distance);
    EXPECT_DOUBLE_EQ(w.split_scale, k.scale) << k.distance;
    EXPECT_DOUBLE_EQ(w.near_falloff, k.falloff) << k.distance;
    EXPECT_DOUBLE_EQ(w.falloff_radius, std::max(6.0 * k.distance, 120.0));
  }
  // Halfway (110): smoothstep(0.5) = 0.5.
  w.set_camera(FACE0 * (RADIUS + 110.0), 110.0);
  EXPECT_DOUBLE_EQ(w.split_scale, 4.0 * (0.45 + 0.55 * 0.5));
  // Under the sea-level sphere: e clamps to 12,743.
  w.set_camera(FACE0 * 12000.0, 0.0);
  EXPECT_DOUBLE_EQ(w.horizon, std::acos(12742.0 / 12743.0));
  EXPECT_DOUBLE_EQ(w.eye_dir.x, 12000.0 / 12743.0);
}

TEST(LodWalk, EmptyStoreAsksForVisibleRootsAndTheirChildren) {
  Walk t;
  t.at(FACE0, 500.0).run();
  EXPECT_TRUE(t.w.draw.empty());
  EXPECT_TRUE(t.w.visited_ready.empty());
  // Face 0 faces the camera; face 1 is behind the planet.
  EXPECT_TRUE(has(t.w.build, chunk_key(0, 0, 0, 0)));
  EXPECT_FALSE(has(t.w.build, chunk_key(1, 0, 0, 0)));
  // Face 0's root splits, so its children within the horizon are asked for too.
  for (const ChunkKey& c : children(chunk_key(0, 0, 0, 0))) EXPECT_TRUE(has(t.w.build, c));
  EXPECT_FALSE(has(t.w.build, chunk_key(0, 2, 1, 1)));
}

TEST(LodWalk, SplitTestLevelsAndHysteresis) {
  Walk t;
  t.config.min_level = 3;
  t.at(FACE0, 500.0);
  // Below min_level always, at any distance.
  EXPECT_TRUE(should_split(t.w, chunk_key(1, 1, 0, 0)));
  // A chunk whose centre lies between 1 and 1.2 split distances away (no
  // fall-off at this altitude): split only when a child was drawn last frame.
  const ChunkKey k = chunk_key(0, 6, 40, 32);
  const double d = sphere::length(t.w.eye - cube::cell_center_dir(k) * RADIUS);
  t.config.lod_factor = d / chunk_arc(6) / 1.1;
  t.at(FACE0, 500.0);
  EXPECT_FALSE(should_split(t.w, k));
  t.previous.insert(children(k)[2]);
  EXPECT_TRUE(should_split(t.w, k));
  // max_level never splits: the walk draws a ready chunk there.
  t.config.max_level = 6;
  t.config.lod_factor = 1000.0;
  t.at(FACE0, 20.0);
  t.ready(chunk_key(0, 0, 0, 0));
  EXPECT_FALSE(child_covered(t.w, chunk_key(0, 6, 32, 32)));
}

TEST(LodWalk, ParentsStayDrawnUntilAllFourChildrenCanReplaceThem) {
  Walk t;
  const ChunkKey root = chunk_key(0, 0, 0, 0);
  const auto kids = children(root);
  t.ready(root);
  for (int i = 0; i < 3; ++i) t.ready(kids[i]);
  t.at(FACE0, 20000.0).run();
  // Three ready, one building and in view: the root is drawn whole.
  EXPECT_TRUE(has(t.w.draw, root));
  EXPECT_TRUE(has(t.w.build, kids[3]));
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(has(t.w.draw, kids[i]));
  EXPECT_TRUE(has(t.w.visited_ready, root));

  // All four ready: the children replace it.
  t.ready(kids[3]);
  t.at(FACE0, 20000.0).run();
  EXPECT_FALSE(has(t.w.draw, root));
  for (const ChunkKey& c : kids) EXPECT_TRUE(has(t.w.draw, c));

  // An Empty child keeps the parent whole and its children are never asked for.
  t.empty(kids[3]);
  t.at(FACE0, 20000.0).run();
  EXPECT_TRUE(has(t.w.draw, root));
  for (const ChunkKey& g : children(kids[3])) EXPECT_FALSE(has(t.w.build, g));
  EXPECT_TRUE(has(t.w.build, kids[3]));  // only stamped by the driver
}

TEST(LodWalk, ChildrenBeyondTheHorizonNeitherBlockNorGetBuilt) {
  // Face 0 ready down to level 3; the camera low, about 0.15 rad off a
  // level-3 chunk at the face's edge, so its far children lie beyond the
  // horizon limit while it is still in view and splits.
  Walk t;
  for (std::uint8_t l = 0; l <= 3; ++l) {
    for (std::uint32_t y = 0; y < (1u << l); ++y) {
      for (std::uint32_t x = 0; x < (1u << l); ++x) t.ready(chunk_key(0, l, x, y));
    }
  }
  const ChunkKey parent = chunk_key(0, 3, 0, 4);
  const glm::dvec3 focus = sphere::normalise(cube::cell_center_dir(parent) + glm::dvec3(0.0, 0.0, 0.15));
  t.at(focus, 20.0);
  std::vector<ChunkKey> culled, seen;
  for (const ChunkKey& c : children(parent)) {
    const double th = std::acos(std::clamp(sphere::dot(cube::cell_center_dir(c), t.w.eye_dir), -1.0, 1.0));
    (th > HALF_PI / 16.0 * 0.75 + 0.02 + t.w.horizon ? culled : seen).push_back(c);
  }
  ASSERT_FALSE(culled.empty());
  ASSERT_FALSE(seen.empty());
  for (const ChunkKey& c : seen) t.ready(c);
  t.at(focus, 20.0).run();
  EXPECT_FALSE(has(t.w.draw, parent));  // replaced by the children in view
  for (const ChunkKey& c : seen) EXPECT_TRUE(has(t.w.visited_ready, c));
  for (const ChunkKey& c : culled) {
    EXPECT_FALSE(has(t.w.build, c));
    EXPECT_FALSE(has(t.w.draw, c));
  }
}

}  // namespace
}  // namespace planet
