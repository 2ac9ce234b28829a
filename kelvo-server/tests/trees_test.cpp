// The server's trees: the placement rule, the index built from the sample
// world's atlas, its cache entry and the proximity query.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <bit>
#include <random>

#include "kelvo/base/file.hpp"
#include "kelvo/core/cache.hpp"
#include "kelvo/core/tile_format.hpp"
#include "kelvo/server/nav/boot.hpp"
#include "kelvo/server/nav/trees.hpp"

#include "economy_test_util.hpp"
#include "nav_sample_world.hpp"

using namespace nav;
namespace fs = std::filesystem;

namespace {

using nav_test::sample;
using nav_test::SampleWorld;

constexpr std::uint64_t kSeed = 517194;

TEST(TreeRule, ProbabilityAndDraws) {
  const std::uint64_t S = tree_seed_hash(kSeed);
  const struct {
    float weight;
    double p;
  } cases[] = {{0.5f, static_cast<double>(0.6f * 0.5f)}, {1.0f, static_cast<double>(0.6f)}, {3.0f, 0.95}, {0.0f, 0.0}};
  for (const auto& c : cases) EXPECT_EQ(tree_probability(c.weight), c.p) << c.weight;
  // Draws are uniform enough that a probability of 0.6 sets about 60 %.
  int hits = 0;
  for (std::uint32_t u = 0; u < 10000; ++u) hits += tree_probability(1.0f) >= tree_draw(NavCell{u, 7, 2}.key(), S);
  EXPECT_NEAR(hits, 6000, 300);
}

// The whole chain on the sample world: trees stand around the spawn, the
// on-the-spot rule and the published index give the same list, the cache
// gives the index back, and a second build does nothing.
TEST(TreeIndex, SampleWorldHasTreesAroundTheSpawnAndComesBackFromTheCache) {
  SampleWorld& w = sample();
  auto nav = nav_test::loaded(w.atlas());
  const Vec3 spawn = w.spawn();
  const std::unordered_set<std::uint64_t> none;
  const auto on_the_spot = trees_near(*nav, spawn, 12.0, none, kSeed);
  ASSERT_FALSE(on_the_spot.empty());

  build_tree_index(*nav, kSeed);
  ASSERT_TRUE(tree_index_ready(*nav));
  const auto index = nav->published_trees();
  const std::uint64_t count = index->count();
  EXPECT_GT(count, 10000u);
  const auto from_index = trees_near(*nav, spawn, 12.0, none, kSeed);
  ASSERT_EQ(from_index.size(), on_the_spot.size());
  for (std::size_t i = 0; i < from_index.size(); ++i) {
    EXPECT_EQ(from_index[i].key, on_the_spot[i].key) << i;
    EXPECT_EQ(from_index[i].centre, on_the_spot[i].centre) << i;
  }
  EXPECT_GE(trees_near(*nav, spawn, 140.0, none, kSeed).size(), 1000u);
  // Nearest first, every hit within the radius and a tree of the rule.
  atlas::Atlas atlas(w.atlas());
  double last = 0.0;
  for (const auto& t : from_index) {
    const double d = sphere::distance(spawn, t.centre);
    EXPECT_LE(d, 12.0);
    EXPECT_GE(d, last);
    last = d;
    EXPECT_TRUE(holds_tree(atlas, *nav, NavCell::from_key(t.key), tree_seed_hash(kSeed)));
  }
  // A second call keeps the published index.
  build_tree_index(*nav, kSeed);
  EXPECT_EQ(nav->published_trees(), index);

  // A new server with the same seed and atlas reads it from the cache.
  auto again = nav_test::loaded(w.atlas());
  build_tree_index(*again, kSeed);
  ASSERT_TRUE(tree_index_ready(*again));
  EXPECT_EQ(again->published_trees()->count(), count);
  EXPECT_TRUE(cache::load("tree_index", tree_index_cache_word(kSeed), cache::world_data_fingerprint(w.atlas())));
  // Another seed, other trees.
  auto other = nav_test::loaded(w.atlas());
  std::vector<std::uint64_t> a, b;
  for (const auto& t : trees_near(*other, spawn, 12.0, none, kSeed)) a.push_back(t.key);
  for (const auto& t : trees_near(*other, spawn, 12.0, none, kSeed + 1)) b.push_back(t.key);
  EXPECT_NE(a, b);
}

TEST(TreeRule, VeinsRiversAndLeaveOutKeepCellsFree) {
  SampleWorld& w = sample();
  auto nav = nav_test::loaded(w.atlas());
  const Vec3 spawn = w.spawn();
  const std::unordered_set<std::uint64_t> none;
  const auto trees = trees_near(*nav, spawn, 6.0, none, kSeed);
  ASSERT_GE(trees.size(), 2u);
  // Left-out keys are never listed.
  const std::unordered_set<std::uint64_t> leave{trees[0].key};
  for (const auto& t : trees_near(*nav, spawn, 6.0, leave, kSeed)) EXPECT_NE(t.key, trees[0].key);
  // Radius 0 lists the point's own cell only at its exact centre.
  const sphere::LocalFrame near = sphere::local_frame(trees[0].centre);
  EXPECT_TRUE(trees_near(*nav, sphere::step_from(trees[0].centre, near, 0.3, 0.0, FINE_CELL_RAD), 0.0, none, kSeed)
                  .empty());
  const auto own = trees_near(*nav, trees[0].centre, 0.0, none, kSeed);
  ASSERT_EQ(own.size(), 1u);
  EXPECT_EQ(own[0].key, trees[0].key);

  // A vein 2.5 game units away removes the tree; one at 2.7 leaves it.
  atlas::Atlas atlas(w.atlas());
  const NavCell cell = NavCell::from_key(trees[0].key);
  const Vec3 c = cell_center(cell, FINE_N);
  const sphere::LocalFrame f = sphere::local_frame(c);
  for (const auto& [gu, stands] : {std::pair{2.5, false}, std::pair{2.7, true}}) {
    auto with_vein = make_nav_data(w.atlas());
    build_river_proximity(*with_vein, w.atlas() / "rivers.riv");
    with_vein->veins.set(VeinIndex::build({sphere::step_from(c, f, 1.0, 0.0, gu / PLANET_RADIUS_GU)}));
    EXPECT_EQ(holds_tree(atlas, *with_vein, cell, tree_seed_hash(kSeed)), stands) << gu;
  }
}

// The placement rule as written, pixel by pixel and cell by cell, every test
// at the cell's own centre: what the build must give bit for bit, whatever it
// proves for whole areas at once. Counts which test ended how many cells.
struct RuleCounts {
  std::uint64_t slope = 0, river = 0, vein = 0;
};
std::vector<std::uint64_t> rule_face(const fs::path& dir, const NavData& nav, std::uint8_t face, RuleCounts& ended) {
  const atlas::Atlas atlas(dir);
  const std::uint64_t S = tree_seed_hash(kSeed);
  std::vector<std::uint64_t> words;
  for (std::uint32_t ty = 0; ty < 64; ++ty) {
    for (std::uint32_t tx = 0; tx < 64; ++tx) {
      const cube::ChunkKey key{tx, ty, face, atlas::SAMPLER_LEVEL};
      const auto biome = atlas.biome_tile(key);
      const auto heights = atlas.height_tile(key);
      if (!biome || !heights) continue;
      for (std::uint32_t j = 0; j < 64; ++j) {
        for (std::uint32_t k = 0; k < 64; ++k) {
          const std::size_t idx = k + atlas::TILE_EDGE * j;
          const float weight = static_cast<float>(biome->weight[idx]) / 100.0f;
          const std::uint8_t cls = biome->classes[idx];
          if (!(weight > 0.02f) || cls == atlas::WATER_CLASS || cls == atlas::NO_BIOME || !(heights->samples[idx] >= 1)) continue;
          for (std::uint32_t c = 0; c < 16; ++c) {
            const NavCell cell{4 * (64 * tx + k) + c % 4, 4 * (64 * ty + j) + c / 4, face};
            if (!(tree_probability(weight) >= tree_draw(cell.key(), S))) continue;
            const Vec3 C = cell_center(cell, FINE_N);
            if (!(static_cast<double>(atlas::slope_at(atlas, C)) <= 0.55)) {
              ++ended.slope;
              continue;
            }
            if (nav.rivers.get()->is_near(C, 0.5, 40.0, 0.0)) {
              ++ended.river;
              continue;
            }
            if (vein_near(nav, C, 0.6)) {
              ++ended.vein;
              continue;
            }
            if (words.empty()) words.assign(tree_index::WORDS_PER_FACE, 0);
            const std::size_t i = cell.u + static_cast<std::size_t>(FINE_N) * cell.v;
            words[i >> 6] |= std::uint64_t{1} << (i & 63);
          }
        }
      }
    }
  }
  return words;
}

// The build's shortcuts against the rule where they are hardest to get
// right: a region around a cube corner (three faces, face edges, the most
// distorted cells), a cliff across a tile edge, a height tile gone from the
// middle, a river of changing width across all three faces and veins strewn
// over the region, on bucket and tile edges alike.
TEST(TreeIndex, BuildGivesTheRuleCellByCellAroundACubeCorner) {
  worldgen::WorldOptions o;
  o.full_levels = 1;
  o.region_radius = 0.012;
  o.spawn_lat_deg = 35.264389682754654;  // the corner of faces +x, +y and +z
  o.spawn_lon_deg = 45.0;
  kelvo::testing::SampleWorld w(o);
  ASSERT_TRUE(w.made()) << w.made().error().chain();
  const fs::path dir = w.atlas();
  const Vec3 corner = w.spawn();

  // The tile holding the corner's +z side loses its heights; its neighbour
  // toward the face centre gets a cliff along the shared edge.
  const sphere::LocalFrame frame = sphere::local_frame(corner);
  const cube::FaceUv at = cube::dir_to_face_uv(sphere::step_from(corner, frame, -0.5, -0.5, 0.004));
  ASSERT_EQ(at.face, 4);
  const cube::ChunkKey gone{cube::cell_index(at.u, 64), cube::cell_index(at.v, 64), 4, 6};
  ASSERT_TRUE(fs::remove(atlas::tile_path(dir, atlas::Layer::Height, gone)));
  ASSERT_GT(gone.x, 0u);
  const cube::ChunkKey steep{gone.x - 1, gone.y, 4, 6};
  auto tile = tile_format::read_height_tile(atlas::tile_path(dir, atlas::Layer::Height, steep));
  ASSERT_TRUE(tile);
  for (std::size_t j = 0; j < atlas::TILE_EDGE; ++j) {
    for (std::size_t k = 16; k < atlas::TILE_EDGE; ++k) {
      if (k % 3 == 0) tile->samples[k + atlas::TILE_EDGE * j] += 3000;
    }
  }
  const fs::path steep_file = atlas::tile_path(dir, atlas::Layer::Height, steep);
  ASSERT_TRUE(kelvo::write_file_atomic(steep_file, tile_format::to_envelope(*tile)));

  auto nav = make_nav_data(dir);
  std::vector<rivers::River> list;
  if (auto read = rivers::read_rivers_file(dir / "rivers.riv")) list = std::move(*read);
  rivers::River across;
  across.width = 60.0f;
  for (int s = -40; s <= 40; ++s) {
    const Vec3 p = sphere::step_from(corner, frame, s * 6.0, 40.0 * std::sin(s * 0.2), 1.0 / PLANET_RADIUS_GU);
    across.points.emplace_back(static_cast<float>(std::asin(p.y)), static_cast<float>(std::atan2(p.x, p.z)));
    across.widths.push_back(static_cast<float>(20 + 10 * (s + 40) % 180));
  }
  list.push_back(across);
  nav->rivers.set(rivers::RiverIndex::build(std::move(list)));
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> spread(-150.0, 150.0);
  std::vector<Vec3> veins;
  for (int i = 0; i < 2000; ++i) {
    veins.push_back(sphere::step_from(corner, frame, spread(rng), spread(rng), 1.0 / PLANET_RADIUS_GU));
  }
  nav->veins.set(VeinIndex::build(std::move(veins)));

  RuleCounts ended;
  std::uint64_t trees = 0;
  for (std::uint8_t face : {0, 2, 4}) {
    const auto built = tree_occupancy_face(dir, *nav, kSeed, face);
    const auto rule = rule_face(dir, *nav, face, ended);
    ASSERT_EQ(built.size(), rule.size()) << int{face};
    for (std::size_t i = 0; i < rule.size(); ++i) {
      ASSERT_EQ(built[i], rule[i]) << "face " << int{face} << " cells " << 64 * (i % 256) << ".." << 64 * (i % 256) + 63
                                   << " of row " << i / 256;
      trees += static_cast<std::uint64_t>(std::popcount(rule[i]));
    }
  }
  // Every test of the rule took its share of cells: about half of what the
  // sample world's land cover here gives (its meadows and glades hold no
  // tree, so fewer cells come as far as the later tests).
  EXPECT_GT(trees, 6000u);
  EXPECT_GT(ended.slope, 50u);
  EXPECT_GT(ended.river, 200u);
  EXPECT_GT(ended.vein, 300u);
}

// A tuned search radius far beyond reason scans a bounded square.
TEST(TreeQuery, AHugeRadiusIsBounded) {
  NavData nav;
  const Vec3 c = server::testing::at(0, 0);
  const auto ids = server::testing::plant(
      nav, {server::testing::offset(c, 0.0, 900.0), server::testing::offset(c, 0.0, 1100.0)});
  const auto hits = trees_near(nav, c, 1e12, {}, kSeed);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].key, ids[0].value);
  EXPECT_TRUE(trees_near(nav, c, std::nan(""), {}, kSeed).empty());
}

}  // namespace
