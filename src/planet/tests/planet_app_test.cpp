// The planet plugin in a headless app over the fixture's face-0 plateau: the
// first view is built, refined and shown, the heights answer, stand-in trees
// grow on the fine chunks, and at most as many builds run as the pool has
// threads.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "fixture.hpp"
#include "kelvo/engine/asset.hpp"
#include "kelvo/engine/render/components.hpp"
#include "planet/plugin.hpp"
#include "planet/task.hpp"

namespace planet {
namespace {

using namespace std::chrono_literals;

struct PlanetApp {
  engine::App app;
  explicit PlanetApp(std::size_t threads, bool stand_in_trees) {
    test::ensure_face0_pyramid();
    app.add_plugins(engine::TaskPoolPlugin{threads, 1}, engine::TransformPlugin{}, engine::VisibilityPlugin{},
                    engine::AssetPlugin{});
    app.insert_resource(net::Settings{});
    camera::OrbitCam cam;
    cam.lat = test::FACE0_LAT;
    cam.lon = test::FACE0_LON;
    cam.distance = cam.target_distance = 100.0;
    app.insert_resource(cam);
    app.insert_resource(WorldSource{[] { return test::world(); }});
    app.init_asset<engine::render::Mesh>();
    if (stand_in_trees) {
      // The model meshes are in before the first build can place a tree.
      app.insert_resource(test::stand_in_models(*app.world().resource_untracked<engine::Assets<engine::render::Mesh>>()));
      app.insert_resource(materials::TreeMaterialHandle{});
    }
    app.add_plugins(materials::GrassPlugin{}, materials::RiversPlugin{}, PlanetPlugin{}, materials::OceanPlugin{});
  }
  const DebugStats& stats() { return *app.world().resource<DebugStats>(); }
  // Frames until nothing is building and the view asks for nothing new (a
  // generous wall-clock bound, not a frame count).
  bool settle() {
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    int quiet = 0;
    while (std::chrono::steady_clock::now() < deadline) {
      const std::uint64_t loaded = stats().loaded;
      app.update(16ms);
      if (stats().building == 0 && stats().loaded == loaded && app.world().resource<PendingTreeLayers>()->layers.empty()) {
        if (++quiet >= 2) return true;
      } else {
        quiet = 0;
        std::this_thread::sleep_for(1ms);
      }
    }
    return false;
  }
};

TEST(PlanetApp, FirstViewIsBuiltRefinedAndShown) {
  PlanetApp p(3, false);
  EXPECT_TRUE(p.app.world().contains_resource<TerrainMaterial>() == false);
  p.app.update(16ms);
  ASSERT_TRUE(p.app.world().contains_resource<TerrainMaterial>());
  EXPECT_GT(p.stats().building, 0u);
  EXPECT_EQ(p.stats().drawn, 0u);
  ASSERT_TRUE(p.settle());
  const ChunkStore& store = *p.app.world().resource<ChunkStore>();
  const RenderSet& drawn = *p.app.world().resource<RenderSet>();
  EXPECT_GT(drawn.keys.size(), 6u);
  int deepest = 0;
  for (const ChunkKey& k : drawn.keys) {
    ASSERT_TRUE(store.ready(k));
    deepest = std::max<int>(deepest, k.level);
    // Drawn chunks are shown, the rest hidden.
    const Ready& r = std::get<Ready>(store.chunks.at(k).state);
    EXPECT_EQ(*p.app.world().get<engine::Visibility>(r.terrain), engine::Visibility::Visible);
  }
  EXPECT_GE(deepest, 8);
  for (const auto& [k, e] : store.chunks) {
    if (const Ready* r = std::get_if<Ready>(&e.state); r && !drawn.keys.contains(k)) {
      EXPECT_EQ(*p.app.world().get<engine::Visibility>(r->terrain), engine::Visibility::Hidden);
    }
  }
  // Heights answer under the camera: 300 m x 7 / 500.
  const TerrainHeights& heights = *p.app.world().resource<TerrainHeights>();
  const auto h = heights.height_at(glm::dvec3(1.0, 0.0, 0.0));
  ASSERT_TRUE(h);
  EXPECT_NEAR(*h, 4.2f, 0.6f);
  const glm::vec3 n = heights.ground_normal(glm::dvec3(1.0, 0.0, 0.0));
  EXPECT_NEAR(n.x, 1.0f, 1e-3f);
  // A settled view asks for nothing more.
  const std::uint64_t before = p.stats().loaded;
  p.app.update(16ms);
  EXPECT_EQ(p.stats().loaded, before);
}

TEST(PlanetApp, EmptyChunksAreOnlyStampedUntilEvicted) {
  PlanetApp p(1, false);
  const ChunkKey root = chunk_key(0, 0, 0, 0);
  p.app.world().resource_untracked<ChunkStore>()->chunks[root] = ChunkEntry{Empty{}, 0.0f};
  p.app.update(16ms);
  p.app.update(16ms);
  const ChunkStore& store = *p.app.world().resource<ChunkStore>();
  ASSERT_TRUE(std::holds_alternative<Empty>(store.chunks.at(root).state));
  EXPECT_FLOAT_EQ(store.chunks.at(root).last_seen, 0.032f);
  EXPECT_EQ(p.stats().drawn, 0u);
  EXPECT_EQ(p.stats().loaded, 5u);  // its four children were asked for
}

TEST(PlanetApp, BuildsNeverOutnumberThePoolsThreads) {
  build_counters().peak = 0;
  PlanetApp p(2, false);
  p.app.update(16ms);
  EXPECT_GT(p.stats().building, 2u);  // many asked for at once
  ASSERT_TRUE(p.settle());
  EXPECT_LE(build_counters().peak.load(), 2);
  EXPECT_GE(build_counters().peak.load(), 1);
}

TEST(PlanetApp, ForestsOfTheFirstViewAppearWhenTheModelsCameFirst) {
  PlanetApp p(3, true);
  ASSERT_TRUE(p.settle());
  const std::size_t roots = p.app.world().query<const TreeChunkRoot&>().count();
  const std::size_t trees = p.app.world().query<const Tree&>().count();
  EXPECT_GT(roots, 0u);
  EXPECT_GT(trees, 100u);
  // Every tree layer belongs to a fine chunk that is ready.
  for (const auto& [k, e] : p.app.world().resource<ChunkStore>()->chunks) {
    if (const Ready* r = std::get_if<Ready>(&e.state); r && r->trees) {
      EXPECT_GE(k.level, 8);
    }
  }
}

TEST(PlanetApp, ModelsThatComeAfterTheFirstBuildsLeaveThoseChunksBare) {
  PlanetApp p(3, false);
  // The catalogue is set (the builds place trees) but no model mesh exists:
  // every layer of the first view is dropped.
  p.app.insert_resource(materials::TreeMaterialHandle{});
  p.app.insert_resource(TreeModelMeshes{});
  ASSERT_TRUE(p.settle());
  EXPECT_EQ(p.app.world().query<const TreeChunkRoot&>().count(), 0u);
  // Meshes arriving now change nothing for the chunks already built.
  p.app.insert_resource(test::stand_in_models(*p.app.world().resource_untracked<engine::Assets<engine::render::Mesh>>()));
  ASSERT_TRUE(p.settle());
  EXPECT_EQ(p.app.world().query<const Tree&>().count(), 0u);
}

}  // namespace
}  // namespace planet
