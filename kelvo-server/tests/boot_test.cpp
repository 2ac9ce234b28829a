// The boot work of a server: the world-data fingerprint that keys its cache
// entries, the river proximity cells, the vein table, and the start-territory
// search over the sample world.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <fstream>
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

void write_file(const fs::path& p, std::size_t size) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << std::string(size, 'x');
}

void set_mtime(const fs::path& p, std::int64_t seconds) {
  utimbuf t{static_cast<time_t>(seconds), static_cast<time_t>(seconds)};
  ASSERT_EQ(::utime(p.c_str(), &t), 0);
}

// The fold of the fingerprint, from its published constants.
std::uint64_t fold(const std::vector<std::uint64_t>& parts) {
  std::uint64_t h = 0xCED674AB01D3E567ull;
  for (std::uint64_t x : parts) {
    std::uint64_t z = (h ^ x) + 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    h = z ^ (z >> 31);
  }
  return h;
}

std::uint64_t fnv1a(const std::string& s) {
  std::uint64_t h = 0xCBF29CE484222325ull;
  for (unsigned char c : s) h = (h ^ c) * 0x100000001B3ull;
  return h;
}

TEST(WorldDataFingerprint, PartsOfPlainAtlasFiles) {
  kelvo::testing::TempDir tmp("kelvo-fp");
  const fs::path dir = tmp.path() / "atlas";
  fs::create_directories(dir);
  // Nothing to fingerprint: the cache stays off.
  EXPECT_EQ(nav::world_data_fingerprint(dir), 0u);
  EXPECT_EQ(nav::world_data_fingerprint(tmp.path() / "missing"), 0u);

  // Only the river file: path hash, its size and time, and two empty counts.
  write_file(dir / "rivers.riv", 123);
  set_mtime(dir / "rivers.riv", 1'700'000'000);
  const std::string canon = fs::canonical(dir).string();
  EXPECT_EQ(nav::world_data_fingerprint(dir), fold({fnv1a(canon), 123, 1'700'000'000, 0, 0}));
  // The same directory written another way.
  EXPECT_EQ(nav::world_data_fingerprint(tmp.path() / "." / "atlas" / ".." / "atlas"), nav::world_data_fingerprint(dir));

  // A tile folder joins with its own stamp and entry count.
  write_file(dir / "height" / "6" / "a.tile", 10);
  const std::uint64_t with_height = nav::world_data_fingerprint(dir);
  struct stat st {};
  ASSERT_EQ(::stat((dir / "height").c_str(), &st), 0);
  EXPECT_EQ(with_height, fold({fnv1a(canon), 123, 1'700'000'000, static_cast<std::uint64_t>(st.st_size),
                               static_cast<std::uint64_t>(st.st_mtim.tv_sec), 1, 0}));

  // Touching the river file, or another entry in a tile folder, changes it.
  set_mtime(dir / "rivers.riv", 1'700'000'001);
  const std::uint64_t touched = nav::world_data_fingerprint(dir);
  EXPECT_NE(touched, with_height);
  write_file(dir / "height" / "7" / "b.tile", 10);
  EXPECT_NE(nav::world_data_fingerprint(dir), touched);
}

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
  const std::uint64_t fp = nav::world_data_fingerprint(w.atlas());
  ASSERT_NE(fp, 0u);
  cache::store("river_near", 0, fp, std::vector<std::uint8_t>(12, 0xAB));
  auto data = nav::make_nav_data(w.atlas());
  nav::load_rivers(*data, w.atlas() / "rivers.riv");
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
  EXPECT_TRUE(cache::load("veins", 99, nav::world_data_fingerprint(w.atlas())));

  // The cached list gives the same table; another seed is not served from it.
  server::SharedWorld again{server::World{server::WorldConfig{}}};
  auto data2 = nav::make_nav_data(w.atlas());
  server::generate_vein_table(w.atlas(), *data2, again, 99);
  EXPECT_EQ(again.world.veins.size(), n);
  EXPECT_FALSE(cache::load("veins", 100, nav::world_data_fingerprint(w.atlas())));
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
