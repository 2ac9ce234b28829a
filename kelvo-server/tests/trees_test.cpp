// The server's trees: the placement rule, the index built from the sample
// world's atlas, its cache entry and the proximity query.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "kelvo/core/cache.hpp"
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
  EXPECT_TRUE(cache::load("tree_index", kSeed, cache::world_data_fingerprint(w.atlas())));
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
    load_rivers(*with_vein, w.atlas() / "rivers.riv");
    with_vein->veins.set(VeinIndex::build({sphere::step_from(c, f, 1.0, 0.0, gu / PLANET_RADIUS_GU)}));
    EXPECT_EQ(holds_tree(atlas, *with_vein, cell, tree_seed_hash(kSeed)), stands) << gu;
  }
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
