// The boot work of a server: the river proximity cells, the vein table, and
// the start-territory search over the sample world.

#include <gtest/gtest.h>

#include <numbers>

#include "kelvo/core/cache.hpp"
#include "kelvo/server/boot.hpp"
#include "kelvo/server/nav/boot.hpp"
#include "kelvo/server/nav/cell.hpp"
#include "kelvo/server/territory.hpp"
#include "kelvo/testing/env.hpp"
#include "kelvo/testing/temp_dir.hpp"
#include "nav_sample_world.hpp"
#include "world_test_util.hpp"

namespace {

namespace fs = std::filesystem;
using server::Vec3;

TEST(RiverProximity, CellsOnAndBesideEveryRiver) {
  // No river: no cell.
  EXPECT_TRUE(nav::river_near_cells(rivers::RiverIndex::build({})).empty());

  // Each end of a segment marks its cell and the eight around it.
  rivers::River short_one;
  short_one.width = 10.0f;
  short_one.points = {{0.1f, 0.2f}, {0.1f, 0.2001f}};
  const auto index = rivers::RiverIndex::build({short_one});
  ASSERT_EQ(index.lines().size(), 1u);
  ASSERT_EQ(index.lines()[0].points.size(), 2u);
  const auto cells = nav::river_near_cells(index);
  for (const Vec3& p : index.lines()[0].points) {
    const sphere::LocalFrame frame = sphere::local_frame(p);
    for (int j = -1; j <= 1; ++j)
      for (int k = -1; k <= 1; ++k)
        EXPECT_TRUE(cells.contains(nav::cell_of(sphere::step_from(p, frame, j, k, std::numbers::pi / 4096.0), 2048).key()));
  }
  EXPECT_LE(cells.size(), 18u);

  // A long river leaves no gap: consecutive samples' cells touch.
  rivers::River flowing;
  flowing.width = 10.0f;
  flowing.points = {{0.1f, 0.2f}, {0.1f, 0.25f}};
  const auto along = nav::river_near_cells(rivers::RiverIndex::build({flowing}));
  const auto line = rivers::RiverIndex::build({flowing}).lines()[0];
  for (double t = 0.0; t <= 1.0; t += 0.001) {
    EXPECT_TRUE(along.contains(nav::cell_of(sphere::along_chord(line.points[0], line.points[1], t), 2048).key()));
  }
}

// A cache entry of the river cells that is not whole words is computed again.
TEST(RiverProximity, DamagedCacheEntryIsComputedAgain) {
  nav_test::SampleWorld& w = nav_test::sample();
  const std::uint64_t fp = cache::world_data_fingerprint(w.atlas());
  ASSERT_NE(fp, 0u);
  cache::store("river_near", 0, fp, std::vector<std::uint8_t>(12, 0xAB));
  auto data = nav::make_nav_data(w.atlas());
  nav::build_river_proximity(*data, w.atlas() / "rivers.riv");
  ASSERT_TRUE(data->river_near.is_set());
  EXPECT_FALSE(data->river_near.get()->empty());
  auto stored = cache::load("river_near", 0, fp);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->size(), data->river_near.get()->size() * 8);
}

TEST(VeinTable, GeneratedOnceThenReadFromTheCache) {
  nav_test::SampleWorld& w = nav_test::sample();
  server::SharedWorld world{server::World{server::WorldConfig{}}};
  auto data = nav::make_nav_data(w.atlas());
  server::generate_vein_table(w.atlas(), *data, world, 99);
  ASSERT_TRUE(data->veins.is_set());
  const std::size_t n = world.world.veins.size();
  EXPECT_EQ(data->veins.get()->positions.size(), n);
  EXPECT_TRUE(cache::load("veins", 99, cache::world_data_fingerprint(w.atlas())));

  // The cached list gives the same table; another seed is not served from it.
  server::SharedWorld again{server::World{server::WorldConfig{}}};
  auto data2 = nav::make_nav_data(w.atlas());
  server::generate_vein_table(w.atlas(), *data2, again, 99);
  EXPECT_EQ(again.world.veins.size(), n);
  EXPECT_FALSE(cache::load("veins", 100, cache::world_data_fingerprint(w.atlas())));
}

// Start territories over the sample world: the spawn centre itself when it
// passes, else the first ring site; the check's verdicts name the first
// failed test.
TEST(StartTerritory, SearchAndSiteCheck) {
  nav_test::SampleWorld& w = nav_test::sample();
  auto data = nav_test::loaded(w.atlas());
  server::SiteRules rules;
  rules.spawn = server::SpawnRegion{42.5, 12.5, 700.0, 0.9f};
  const Vec3 spawn = server::lat_lon_dir(42.5, 12.5);

  const auto first = server::find_start_site(*data, rules, {});
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(server::start_site_check(*data, rules, {}, *first), server::SITE_SUITABLE);
  // Another territory's centre keeps sites 560 units away.
  EXPECT_EQ(server::start_site_check(*data, rules, {*first}, *first), 7);
  const auto second = server::find_start_site(*data, rules, {*first});
  ASSERT_TRUE(second.has_value());
  EXPECT_GE(std::acos(std::clamp(glm::dot(*first, *second), -1.0, 1.0)) * 12742.0, 560.0);

  // The spawn centre of the sample world is good land: it is the site.
  EXPECT_LT(std::acos(std::clamp(glm::dot(*first, spawn), -1.0, 1.0)) * 12742.0, 1e-6);
  // Far from the level-6 region no tile answers: no usable biome.
  EXPECT_EQ(server::start_site_check(*data, rules, {}, server::lat_lon_dir(-30.0, 100.0)), 2);
}

TEST(StartTerritory, SearchRings) {
  struct Case {
    int ring;
    double spawn_radius;
    double radius;
    std::uint32_t candidates;
  };
  const Case cases[] = {
      {1, 0.0, 0.0, 8},          // all eight at the centre, already refused
      {2, 0.0, 260.0, 8},
      {1, 260.0, 260.0, 8},      // ceil(260 x 2 pi / 280) = 6, raised to 8
      {1, 5000.0, 260.0, 8},
      {11, 700.0, 2860.0, 65},
      {87, 700.0, 22620.0, 508},
      {88, 700.0, 22880.0, 512},  // 514 candidates cut to 512
      {400, 700.0, 104'000.0, 512},
  };
  for (const Case& c : cases) {
    const auto r = server::search_ring(c.ring, c.spawn_radius);
    EXPECT_DOUBLE_EQ(r.radius, c.radius) << "ring " << c.ring;
    EXPECT_EQ(r.candidates, c.candidates) << "ring " << c.ring;
  }
}

}  // namespace
