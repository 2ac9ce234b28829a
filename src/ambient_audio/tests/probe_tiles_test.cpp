// The probe tile cache: where a direction falls in its level-5 tile, loads
// that start once and answer from the next collection on, tiles that count as
// missing, and the bound of 128 by least recent use.

#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>
#include <thread>

#include "ambient_audio/probes.hpp"
#include "probe_world.hpp"

namespace ambient_audio::probes {
namespace {

using testing::Ground;
using testing::ProbeWorld;
using testing::tile_key;

TEST(ProbeTiles, WhereAFaceCoordinateFallsInItsTile) {
  struct Row {
    double u, v;
    std::uint32_t x, y, column, row;
  };
  const Row rows[] = {
      {1.0, 1.0, 31, 31, 64, 64},            // the far edge belongs to the last tile, as its last sample
      {5.0 / 32, 9.0 / 32, 5, 9, 0, 0},      // a tile's first edge is its first sample
      {0.0, 0.0, 0, 0, 0, 0},
      {(5.0 + 0.5 / 64) / 32, 0.0, 5, 0, 1, 0},   // half a step rounds away from zero
      {(5.0 + 0.49 / 64) / 32, 0.0, 5, 0, 0, 0},
      {(5.0 + 63.6 / 64) / 32, 0.0, 5, 0, 64, 0},  // the tile's other edge is its sample 64
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(::testing::Message() << r.u << ", " << r.v);
    const TileSpot s = tile_spot(cube::FaceUv{3, r.u, r.v});
    EXPECT_EQ(s.key, (cube::ChunkKey{r.x, r.y, 3, 5}));
    EXPECT_EQ(s.column, r.column);
    EXPECT_EQ(s.row, r.row);
  }
  // A direction on a face's edge: u exactly 1 there.
  const glm::dvec3 edge = glm::normalize(glm::dvec3(1.0, 0.25, -1.0));
  ASSERT_EQ(cube::dir_to_face_uv(edge).u, 1.0);
  const TileSpot s = tile_spot(edge);
  EXPECT_EQ(s.key.face, 0);
  EXPECT_EQ(s.key.x, 31u);
  EXPECT_EQ(s.column, 64u);
}

TEST(ProbeTiles, ALoadStartsOnceAndAnswersFromTheNextCollection) {
  ProbeWorld world;
  const cube::ChunkKey key = tile_key(2, 17, 9);
  world.write_tile(key, testing::make_tile(key, [](const glm::dvec3&) { return Ground{-40, 12, 70}; }));
  ASSERT_TRUE(std::filesystem::exists(world.folder() / "assets/atlas/height/2/5/17_9.hgt"));
  ASSERT_TRUE(std::filesystem::exists(world.folder() / "assets/atlas/biome/2/5/17_9.bio"));
  const glm::dvec3 at = testing::sample_dir(key, 20, 30);
  ProbeTileCache& cache = world.cache;

  EXPECT_FALSE(sample_tile(at, cache, world.pool));
  ASSERT_EQ(cache.pending.size(), 1u);
  EXPECT_TRUE(cache.pending.contains(key));
  // The load has finished (the pool runs it at once), but only a collection
  // makes it visible.
  EXPECT_FALSE(sample_tile(at, cache, world.pool));
  EXPECT_EQ(cache.pending.size(), 1u);
  EXPECT_TRUE(cache.tiles.empty());

  cache.clock = 7;
  collect(cache);
  EXPECT_TRUE(cache.pending.empty());
  ASSERT_TRUE(cache.tiles.contains(key));
  EXPECT_EQ(cache.tiles.at(key).last_used, 7u);
  cache.clock = 9;
  EXPECT_EQ(sample_tile(at, cache, world.pool), (TileSample{-40.0f, 12, 70}));
  EXPECT_EQ(cache.tiles.at(key).last_used, 9u);
  EXPECT_TRUE(cache.pending.empty());
}

// What a key finds on disk, and whether its tile is then known missing: such
// a key answers nothing and is not asked for again while it is remembered.
TEST(ProbeTiles, KeysThatEndKnownMissing) {
  const cube::ChunkKey key = tile_key(4, 3, 28);
  const ProbeTile whole = testing::make_tile(key, [](const glm::dvec3&) { return Ground{5, 6, 0}; });
  ProbeTile short_height = whole;
  short_height.height.samples.pop_back();
  ProbeTile short_weights = whole;
  short_weights.biome.weight.resize(64 * 65);
  enum class Files { Both, HeightOnly, BiomeOnly, None, Garbage };
  struct Row {
    const char* what;
    Files files;
    const ProbeTile* tile;
    bool missing;
  };
  const Row rows[] = {
      {"both files", Files::Both, &whole, false},
      {"no biome file", Files::HeightOnly, &whole, true},
      {"no height file", Files::BiomeOnly, &whole, true},
      {"no files", Files::None, &whole, true},
      {"not an envelope", Files::Garbage, &whole, true},
      {"a height sample short", Files::Both, &short_height, true},
      {"a row of weights short", Files::Both, &short_weights, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    ProbeWorld world;
    if (r.files == Files::Both || r.files == Files::HeightOnly) world.write(atlas::Layer::Height, key, r.tile->height);
    if (r.files == Files::Both || r.files == Files::BiomeOnly) world.write(atlas::Layer::Biome, key, r.tile->biome);
    if (r.files == Files::Garbage) {
      for (atlas::Layer layer : {atlas::Layer::Height, atlas::Layer::Biome}) {
        const auto path = atlas::tile_path(world.folder() / PROBE_ATLAS_DIR, layer, key);
        std::filesystem::create_directories(path.parent_path());
        ASSERT_TRUE(kelvo::write_file_atomic(path, std::string_view("not zstd")));
      }
    }
    const glm::dvec3 at = cube::cell_center_dir(key);
    EXPECT_FALSE(sample_tile(at, world.cache, world.pool));
    collect(world.cache);
    ASSERT_TRUE(world.cache.tiles.contains(key));
    EXPECT_EQ(world.cache.tiles.at(key).tile == nullptr, r.missing);
    EXPECT_EQ(sample_tile(at, world.cache, world.pool).has_value(), !r.missing);
    EXPECT_TRUE(world.cache.pending.empty()) << "a known key is not loaded again";
  }
}

TEST(ProbeTiles, ALoadThatThrowsCountsAsMissing) {
  ProbeTileCache cache;
  const engine::AsyncComputeTaskPool pool{engine::TaskPool::RunInline{}};
  const cube::ChunkKey key = tile_key(1, 0, 0);
  cache.pending.emplace(key, pool.spawn([]() -> std::optional<ProbeTile> { throw std::runtime_error("disk gone"); }));
  collect(cache);
  ASSERT_TRUE(cache.tiles.contains(key));
  EXPECT_FALSE(cache.tiles.at(key).tile);
  EXPECT_TRUE(cache.pending.empty());
}

TEST(ProbeTiles, LoadsStillRunningStayPending) {
  ProbeTileCache cache;
  const engine::AsyncComputeTaskPool pool("probe-test", 1);
  std::mutex gate;
  std::unique_lock hold(gate);
  const cube::ChunkKey key = tile_key(0, 1, 1);
  cache.pending.emplace(key, pool.spawn([&]() -> std::optional<ProbeTile> {
    std::lock_guard wait(gate);
    return std::nullopt;
  }));
  collect(cache);
  EXPECT_TRUE(cache.tiles.empty());
  EXPECT_EQ(cache.pending.size(), 1u);
  hold.unlock();
  while (!cache.pending.at(key).is_finished()) std::this_thread::yield();
  collect(cache);
  EXPECT_TRUE(cache.pending.empty());
  EXPECT_TRUE(cache.tiles.contains(key));
}

TEST(ProbeTiles, TheLeastRecentlyUsedLeaveBeyond128AndComeBackWhenAskedFor) {
  for (std::size_t count : {128u, 130u}) {
    SCOPED_TRACE(count);
    ProbeTileCache cache;
    // Stamps run backwards along x, so the last two keys are the oldest.
    for (std::uint32_t i = 0; i < count; ++i)
      cache.tiles[tile_key(5, i % 32, i / 32)] = CachedTile{nullptr, 1000 - i};
    evict(cache);
    EXPECT_EQ(cache.tiles.size(), 128u);
    for (std::uint32_t i = 0; i < count; ++i)
      EXPECT_EQ(cache.tiles.contains(tile_key(5, i % 32, i / 32)), i < 128) << i;
  }

  ProbeWorld world;
  const cube::ChunkKey key = tile_key(5, 0, 0);
  world.write_tile(key, testing::make_tile(key, [](const glm::dvec3&) { return Ground{1, 2, 3}; }));
  const glm::dvec3 at = cube::cell_center_dir(key);
  sample_tile(at, world.cache, world.pool);
  collect(world.cache);
  ASSERT_TRUE(sample_tile(at, world.cache, world.pool));
  // 128 newer tiles push it out.
  for (std::uint32_t i = 1; i <= 128; ++i) world.cache.tiles[tile_key(5, i % 32, i / 32)] = CachedTile{nullptr, 10};
  evict(world.cache);
  ASSERT_FALSE(world.cache.tiles.contains(key));
  EXPECT_FALSE(sample_tile(at, world.cache, world.pool));
  EXPECT_TRUE(world.cache.pending.contains(key)) << "an evicted tile is loaded again";
}

}  // namespace
}  // namespace ambient_audio::probes
