/*
 * Writes a small atlas of height and biome tiles to disk before the tests run, and hands out the
 * tree catalogue, meshes and build world they share. A global gtest environment creates the
 * directory, makes it current and fills in the fixed tiles; later calls add more through the same
 * two writers. The writers reach the directory through root(), which holds only between the
 * environment's SetUp and TearDown, so call them from running tests and not from static
 * initialisers.
 */
#include "fixture.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>

#include <glm/geometric.hpp>

#include "kelvo/base/file.hpp"
#include "kelvo/core/tile_format.hpp"
#include "kelvo/testing/temp_dir.hpp"
#include "planet/tiles.hpp"

namespace planet::test {

namespace {

kelvo::testing::TempDir* dir = nullptr;

class AtlasEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    dir = new kelvo::testing::TempDir("kelvo-planet");
    std::filesystem::current_path(dir->path());
    auto flat = [](std::int16_t h, std::uint8_t c) {
      return TileShape{[h](int, int) { return h; }, [c](int, int) { return c; }};
    };
    write_tile(PLATEAU, flat(300, 3));
    for (std::uint32_t y = 31; y <= 33; ++y) {
      for (std::uint32_t x = 31; x <= 33; ++x) write_tile(ChunkKey{x, y, 0, 6}, flat(300, 3));
    }
    write_tile(SEA, flat(-2000, 12));
    // 25 by 25 samples centred on sample 32, the middle of the tile's 0 to 64.
    auto in_square = [](int i, int j) { return i >= 20 && i <= 44 && j >= 20 && j <= 44; };
    write_tile(WATER_SQUARE, TileShape{[=](int i, int j) -> std::int16_t { return in_square(i, j) ? -30 : 50; },
                                      [=](int i, int j) -> std::uint8_t { return in_square(i, j) ? 12 : 3; }});
    // Lake and shore both lie above zero, so only class 12 marks the water here, not the sign of
    // the height.
    auto in_lake = [](int i, int j) { return i >= 28 && i <= 36 && j >= 28 && j <= 36; };
    write_tile(LAKE, TileShape{[=](int i, int j) -> std::int16_t { return in_lake(i, j) ? 300 : 320; },
                              [=](int i, int j) -> std::uint8_t { return in_lake(i, j) ? 12 : 3; }});
    write_tile(FACE_EDGE, flat(100, 3));
    write_tile(ChunkKey{62, 32, 4, 6}, flat(140, 3));
    // The coarse coast: its own tile steps from sea to land between columns
    // 31 and 32 and from grassland to class 6 at column 40; the level-3
    // tiles below put the coast a quarter of a coarse cell further east in
    // each band of 16 rows, and the class border half a cell past column 40.
    write_tile(COARSE_COAST, TileShape{[](int i, int) -> std::int16_t { return i <= 31 ? -100 : 50; },
                                      [](int i, int) -> std::uint8_t { return i <= 31 ? 12 : (i >= 40 ? 6 : 3); }});
    // Level 3 has 8 tiles a side, of which the level-1 tile covers 0 to 3; index 4 adds the row
    // and column just past its border.
    for (std::uint32_t y = 0; y <= 4; ++y) {
      for (std::uint32_t x = 0; x <= 4; ++x) {
        // Sample indices across the face. The step is 64, not 65, because sample 64 of one tile is
        // sample 0 of the next, so both get the same value.
        const int gx = static_cast<int>(64 * x), gy = static_cast<int>(64 * y);
        // One coarse column is 4 fine ones, so coarse column 31 is fine 124. Row 130 is in band
        // 130 / 64 = 2, with sea up to column 126; the cap keeps rows from 256 on in band 3.
        auto sea = [=](int i, int j) { return gx + i <= 124 + std::min((gy + j) / 64, 3); };
        write_tile(ChunkKey{x, y, 3, 3},
                   TileShape{[=](int i, int j) -> std::int16_t { return sea(i, j) ? -100 : 50; },
                             [=](int i, int j) -> std::uint8_t { return sea(i, j) ? 12 : (gx + i >= 162 ? 6 : 3); }});
      }
    }
  }
  void TearDown() override {
    // Steps out first, so that the process no longer stands in the directory when its owner is
    // destroyed.
    std::filesystem::current_path("/");
    delete dir;
    dir = nullptr;
  }
};

// The initialiser runs before main, so the environment is known before the tests start. gtest
// takes ownership of it and deletes it.
const auto* registered = ::testing::AddGlobalTestEnvironment(new AtlasEnvironment);

}  // namespace

void write_tile(const ChunkKey& key, const TileShape& shape) {
  atlas::HeightTile h;
  atlas::BiomeTile b;
  h.samples.resize(atlas::TILE_SAMPLES);
  b.classes.resize(atlas::TILE_SAMPLES);
  b.weight.assign(atlas::TILE_SAMPLES, shape.weight);
  // Start at the opposite extremes, so that the first sample sets both.
  h.min = INT16_MAX;
  h.max = INT16_MIN;
  for (int j = 0; j < 65; ++j) {
    for (int i = 0; i < 65; ++i) {
      const std::size_t k = static_cast<std::size_t>(i + 65 * j);
      h.samples[k] = shape.height(i, j);
      b.classes[k] = shape.biome(i, j);
      h.min = std::min(h.min, h.samples[k]);
      h.max = std::max(h.max, h.samples[k]);
    }
  }
  const auto hp = root() / atlas_tile_path("height", key, "hgt");
  const auto bp = root() / atlas_tile_path("biome", key, "bio");
  std::filesystem::create_directories(hp.parent_path());
  std::filesystem::create_directories(bp.parent_path());
  // A failed ASSERT leaves only this function: the biome file is then not written, and the caller
  // carries on.
  ASSERT_TRUE(kelvo::write_file_atomic(hp, tile_format::to_envelope(h), {.sync = false}));
  ASSERT_TRUE(kelvo::write_file_atomic(bp, tile_format::to_envelope(b), {.sync = false}));
}

void write_flat_tile(const ChunkKey& key, std::int16_t height, std::uint8_t biome) {
  static std::map<std::pair<std::int16_t, std::uint8_t>, std::pair<std::vector<std::uint8_t>, std::vector<std::uint8_t>>> made;
  // A new key gets an empty pair, which the next test takes as not yet encoded. The weight is
  // fixed at 100 and so is not part of the key.
  auto& bytes = made[{height, biome}];
  if (bytes.first.empty()) {
    atlas::HeightTile h;
    h.samples.assign(atlas::TILE_SAMPLES, height);
    h.min = h.max = height;
    atlas::BiomeTile b;
    b.classes.assign(atlas::TILE_SAMPLES, biome);
    b.weight.assign(atlas::TILE_SAMPLES, 100);
    bytes = {tile_format::to_envelope(h), tile_format::to_envelope(b)};
  }
  const auto hp = root() / atlas_tile_path("height", key, "hgt");
  const auto bp = root() / atlas_tile_path("biome", key, "bio");
  std::filesystem::create_directories(hp.parent_path());
  std::filesystem::create_directories(bp.parent_path());
  ASSERT_TRUE(kelvo::write_file_atomic(hp, bytes.first, {.sync = false}));
  ASSERT_TRUE(kelvo::write_file_atomic(bp, bytes.second, {.sync = false}));
}

void ensure_face0_pyramid() {
  static bool done = false;
  if (done) return;
  done = true;
  const glm::dvec3 centre(1.0, 0.0, 0.0);
  // Largest angle in radians from the face's centre, indexed by level. No angle exceeds pi, so 4.0
  // keeps every tile; entry 0 is unused, as SetUp writes level 0.
  const double reach[] = {4.0, 4.0, 4.0, 0.9, 0.6, 0.42, 0.22};
  for (std::uint8_t level = 1; level <= 6; ++level) {
    const std::uint32_t n = 1u << level;
    for (std::uint32_t y = 0; y < n; ++y) {
      for (std::uint32_t x = 0; x < n; ++x) {
        const ChunkKey k{x, y, 0, level};
        // Rounding can push the dot product just past 1, where acos gives NaN and the comparison
        // would drop the tile.
        if (std::acos(std::clamp(glm::dot(cube::cell_center_dir(k), centre), -1.0, 1.0)) <= reach[level]) {
          write_flat_tile(k, 300, 3);
        }
      }
    }
  }
}

const std::filesystem::path& root() { return dir->path(); }

const TreeCatalogue& catalogue() {
  static const TreeCatalogue c = [] {
    TreeCatalogue t;
    // The lists below hold indices into this vector, so its order matters: the first flag is set
    // only on thin model 4, the second only on large models 3 and 6.
    t.models = {{}, {}, {}, {false, true}, {true, false}, {}, {false, true}};
    t.common = {0, 1, 2};
    t.large = {3};
    t.thin = {4};
    t.dead = {5};
    t.large_dead = {6};
    return t;
  }();
  return c;
}

TreeModelMeshes stand_in_models(engine::Assets<engine::render::Mesh>& meshes) {
  TreeModelMeshes m;
  for (std::size_t i = 0; i < catalogue().models.size(); ++i) {
    m.meshes.push_back(meshes.add(engine::render::Mesh::cube(0.5f)));
    m.cards.push_back(meshes.add(engine::render::Mesh::quad({0.5f, 0.5f})));
    // Centre and half extents: the box runs from 0 to 1 in height, standing on the origin.
    m.bounds.push_back(engine::render::Aabb{{0.0f, 0.5f, 0.0f}, {0.5f, 0.5f, 0.5f}});
  }
  return m;
}

// The pointers lead to shared objects, so trees felled or cleared by one test still show in the
// worlds of later ones.
BuildWorld world() {
  BuildWorld w;
  w.trees = &catalogue();
  w.atlas = &atlas_sampler();
  w.felled = &FELLED_TREES;
  w.cleared = &CLEARED_TREES;
  return w;
}

}  // namespace planet::test
