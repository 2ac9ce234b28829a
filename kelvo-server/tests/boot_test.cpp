// The boot work of a server: the river proximity cells, the vein table, and
// the start-territory search over the sample world.

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <limits>
#include <numbers>
#include <thread>

#include "kelvo/core/cache.hpp"
#include "kelvo/server/boot.hpp"
#include "kelvo/server/nav/boot.hpp"
#include "kelvo/server/nav/cell.hpp"
#include "kelvo/server/territory.hpp"
#include "kelvo/testing/env.hpp"
#include "kelvo/testing/log_capture.hpp"
#include "kelvo/testing/sample_world.hpp"
#include "kelvo/testing/temp_dir.hpp"
#include "file_faults.hpp"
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

// A rivers file or an atlas tile the system refused to read (a failing
// device, a refused right) gave a vein list without those rivers or that
// ground, and the cache kept it: every later start read it back, and the
// trees, which keep clear of the veins, were cached over it too. Such a list
// serves its own run only; the next start generates the whole list again.
TEST(VeinTable, AListGeneratedOverRefusedWorldDataServesItsRunOnly) {
  // The navigation sample has no ground a vein stands on.
  kelvo::testing::SampleWorld w(kelvo::testing::vein_world_options());
  ASSERT_TRUE(w.made()) << w.made().error().chain();
  const std::uint64_t B = cache::world_data_fingerprint(w.atlas());
  constexpr std::uint64_t SEED = 4242;
  auto table = [&](nav::NavData& nav) {
    server::SharedWorld world{server::World{server::WorldConfig{}}};
    server::generate_vein_table(w.atlas(), nav, world, SEED);
    return world.world.veins.size();
  };
  std::size_t whole = 0;
  {
    kelvo::testing::ScopedEnv off("KELVO_NO_CACHE", "1");
    whole = table(*nav::make_nav_data(w.atlas()));
  }
  ASSERT_GT(whole, 0u);
  for (const char* refused : {"rivers.riv", "/height/", "/biome/"}) {
    SCOPED_TRACE(refused);
    kelvo::testing::TempDir cache_dir("kelvo-veins-cache");
    kelvo::testing::ScopedEnv cache_env("KELVO_CACHE_DIR", cache_dir.path().string());
    {
      server::testing::FileFaults faults(w.atlas(), {{server::testing::FileCall::Open, EIO, 0, refused}});
      kelvo::testing::LogCapture log("kelvo_server");
      auto nav = nav::make_nav_data(w.atlas());
      EXPECT_NE(table(*nav), whole) << "the run has the list it could make";
      EXPECT_GT(faults.failed(), 0);
      EXPECT_FALSE(cache::load("veins", SEED, B));
      EXPECT_EQ(log.count("warning vene: la lista non va nella cache: "), 1u) << log.text();
      EXPECT_FALSE(nav->world_data_seen()) << "what is built over these veins is not cached either";
    }
    auto nav = nav::make_nav_data(w.atlas());
    EXPECT_EQ(table(*nav), whole);
    EXPECT_TRUE(nav->world_data_seen());
    EXPECT_TRUE(cache::load("veins", SEED, B)) << "the whole list is cached";
  }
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

// Worlds for the searches below, with the sites players joining one after
// another got in them, as the search found them before it remembered
// anything (saved worlds hold these): the sample world's spawn as the game
// sets it, a spawn radius of 0 (a first ring on the centre), a wide radius
// with a low land fraction, and a spawn off the centre. Each list ends where
// the world has no more room.
struct SearchWorld {
  server::SpawnRegion spawn;
  std::vector<Vec3> sites;
};
const SearchWorld kSearchWorlds[] = {
    {{42.5, 12.5, 700.0, 0.9f},
     {{0.15957602214449587, 0.67559020761566024, 0.71980092006774232},
      {0.20397630758643237, 0.69937570251999071, 0.68503086986505546},
      {0.098931242587686027, 0.67924425877061478, 0.72721375548542444},
      {0.20949261363618604, 0.64611781823057057, 0.73392411719253858},
      {0.12410055593231972, 0.71314111908502087, 0.68994840117754708}}},
    {{42.5, 12.5, 0.0, 0.9f},
     {{0.15957602214449587, 0.67559020761566024, 0.71980092006774232},
      {0.11770352721056618, 0.71127897262280448, 0.69298492248160737},
      {0.2036697983837388, 0.69805249314733908, 0.68647019602974124},
      {0.10042810502055256, 0.68013905020455134, 0.72617151425047766},
      {0.2091946585865839, 0.6457954152062475, 0.73429277302546914}}},
    {{42.5, 12.5, 5000.0, 0.5f},
     {{0.15957602214449587, 0.67559020761566024, 0.71980092006774232},
      {0.21679698554020257, 0.65436751349903621, 0.72443234628070685},
      {0.20397630758643237, 0.69937570251999071, 0.68503086986505546},
      {0.12704490758004242, 0.71561284482618126, 0.68684630579028261},
      {0.098931242587686027, 0.67924425877061478, 0.72721375548542444},
      {0.15113990051330342, 0.63102511863032451, 0.76089685906199778}}},
    {{43.0, 11.0, 300.0, 0.7f},
     {{0.12978724766968069, 0.6957643669337924, 0.70644689541928629},
      {0.11348808212862638, 0.66127510604371564, 0.741509062211406},
      {0.17040021492081403, 0.65942876035590703, 0.73220043483353114},
      {0.19573142004990013, 0.69134660040374174, 0.69550635461902055},
      {0.21419546869759859, 0.65407356915181725, 0.72547092796777113},
      {0.1439444965723827, 0.63486141553539499, 0.75909878472496439}}},
};

::testing::Message describe(const server::SpawnRegion& s) {
  return ::testing::Message() << "spawn " << s.spawn_lat << " " << s.spawn_lon << " radius " << s.spawn_radius
                              << " land " << s.min_land_fraction;
}

void expect_site(const std::optional<Vec3>& got, const Vec3& want, std::size_t player) {
  ASSERT_TRUE(got.has_value()) << "player " << player;
  EXPECT_NEAR(got->x, want.x, 1e-12) << "player " << player;
  EXPECT_NEAR(got->y, want.y, 1e-12) << "player " << player;
  EXPECT_NEAR(got->z, want.z, 1e-12) << "player " << player;
}

// The full search, each player's kept 560 units from those before.
TEST(StartTerritory, FullSearchFindsTheRecordedSites) {
  nav_test::SampleWorld& w = nav_test::sample();
  auto data = nav_test::loaded(w.atlas());
  for (const SearchWorld& world : kSearchWorlds) {
    SCOPED_TRACE(describe(world.spawn));
    server::SiteRules rules;
    rules.spawn = world.spawn;
    std::vector<Vec3> centres;
    for (const Vec3& want : world.sites) {
      ASSERT_NO_FATAL_FAILURE(expect_site(server::find_start_site(*data, rules, centres), want, centres.size()));
      centres.push_back(want);
    }
    EXPECT_FALSE(server::find_start_site(*data, rules, centres)) << "no room left";
  }
}

// Through the memo the search answers the same, player after player until
// the world is full, and once full stays full; one memo serves worlds of
// other rules by starting over.
TEST(StartTerritory, RememberedSearchFindsTheSameSites) {
  nav_test::SampleWorld& w = nav_test::sample();
  auto data = nav_test::loaded(w.atlas());
  server::StartSiteMemo memo;
  // The first world again at the end: the memo, made for another, starts over.
  std::vector<SearchWorld> worlds(std::begin(kSearchWorlds), std::end(kSearchWorlds));
  worlds.push_back(kSearchWorlds[0]);
  for (const SearchWorld& world : worlds) {
    SCOPED_TRACE(describe(world.spawn));
    server::SiteRules rules;
    rules.spawn = world.spawn;
    std::vector<Vec3> centres;
    for (const Vec3& want : world.sites) {
      const auto got = server::find_start_site(*data, rules, centres, memo);
      ASSERT_NO_FATAL_FAILURE(expect_site(got, want, centres.size()));
      centres.push_back(*got);
    }
    // No room: the first failing search tries every ring, and so do none after it.
    EXPECT_FALSE(server::find_start_site(*data, rules, centres, memo));
    EXPECT_TRUE(memo.exhausted());
    EXPECT_FALSE(server::find_start_site(*data, rules, centres, memo));
    // The remembered ground answers hold whatever the centres: with the first
    // territory gone its site is the answer again.
    centres.erase(centres.begin());
    ASSERT_NO_FATAL_FAILURE(expect_site(server::find_start_site(*data, rules, centres, memo), world.sites.front(), 0));
  }
}

// Before the river index is published the river test may begin to apply
// mid-search: the search runs in full and learns nothing.
TEST(StartTerritory, NoMemoBeforeTheRivers) {
  nav_test::SampleWorld& w = nav_test::sample();
  auto data = nav::make_nav_data(w.atlas());
  ASSERT_FALSE(data->rivers.is_set());
  server::SiteRules rules;
  rules.spawn = kSearchWorlds[0].spawn;
  server::StartSiteMemo memo;
  const auto plain = server::find_start_site(*data, rules, {});
  const auto remembered = server::find_start_site(*data, rules, {}, memo);
  ASSERT_TRUE(plain && remembered);
  EXPECT_EQ(*remembered, *plain);
  EXPECT_TRUE(memo.ground_ok().empty());
}

// The zone-assign body over a filling world: each player gets the site the
// full search gives after the players before; those who find no room get
// nothing.
TEST(StartTerritory, AssignmentsFillTheWorldInOrder) {
  nav_test::SampleWorld& w = nav_test::sample();
  auto data = nav_test::loaded(w.atlas());
  const std::vector<Vec3>& expected = kSearchWorlds[0].sites;

  server::WorldConfig config;
  config.spawn_region = kSearchWorlds[0].spawn;
  server::SharedWorld world{server::World{config}};
  std::vector<server::PlayerId> players;
  for (std::size_t i = 0; i <= expected.size() + 1; ++i) {
    server::PlayerId id{};
    id[0] = static_cast<std::uint8_t>(i + 1);
    players.push_back(id);
    server::assign_start_territory(*data, world, id);
  }
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto zone = world.world.home_zone(players[i]);
    ASSERT_TRUE(zone) << "player " << i;
    EXPECT_LT(glm::length(zone->centre - expected[i]), 1e-12) << "player " << i;
    EXPECT_EQ(zone->radius, server::START_TERRITORY_RADIUS);
  }
  EXPECT_FALSE(world.world.home_zone(players[expected.size()]));
  EXPECT_FALSE(world.world.home_zone(players[expected.size() + 1]));
  EXPECT_EQ(world.world.home_zones.size(), expected.size());
  ASSERT_TRUE(data->start_sites);
  EXPECT_TRUE(data->start_sites->exhausted());
}

// The same world filled through the queue: the players of a burst share one
// thread, a player who comes after it has ended gets a new one, and either
// way the searches run in the order asked, so each player gets the site the
// full search gives after the players before.
TEST(StartTerritory, QueuedAssignmentsFillTheWorldInTheOrderAsked) {
  nav_test::SampleWorld& w = nav_test::sample();
  auto data = nav_test::loaded(w.atlas());
  const std::vector<Vec3>& expected = kSearchWorlds[0].sites;
  ASSERT_GE(expected.size(), 2u);

  server::WorldConfig config;
  config.spawn_region = kSearchWorlds[0].spawn;
  auto world = std::make_shared<server::SharedWorld>(server::World{config});
  std::vector<server::PlayerId> players;
  for (std::size_t i = 0; i <= expected.size() + 1; ++i) {
    server::PlayerId id{};
    id[0] = static_cast<std::uint8_t>(i + 1);
    players.push_back(id);
  }
  server::ThreadGroup threads;
  server::ZoneAssignQueue queue;
  const auto wait_idle = [&] {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!queue.idle() && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return queue.idle();
  };
  // A burst of all but the last player with room, then the rest once the
  // thread of the burst has ended.
  const std::size_t burst = expected.size() - 1;
  for (std::size_t i = 0; i < burst; ++i) queue.push(threads, world, data, players[i]);
  ASSERT_TRUE(wait_idle());
  EXPECT_EQ(threads.size(), 1u);
  for (std::size_t i = burst; i < players.size(); ++i) queue.push(threads, world, data, players[i]);
  ASSERT_TRUE(wait_idle());

  const server::World& done = world->world;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto zone = done.home_zone(players[i]);
    ASSERT_TRUE(zone) << "player " << i;
    EXPECT_LT(glm::length(zone->centre - expected[i]), 1e-12) << "player " << i;
  }
  EXPECT_FALSE(done.home_zone(players[expected.size()]));
  EXPECT_FALSE(done.home_zone(players[expected.size() + 1]));
  EXPECT_EQ(done.home_zones.size(), expected.size());
}

// A stop drops the searches not begun: none of them runs after it, and a
// later push starts over with a thread of its own.
TEST(StartTerritory, QueueStopDropsTheWaitingSearches) {
  nav_test::SampleWorld& w = nav_test::sample();
  // Without river data the first search waits for it (up to two minutes),
  // so the others are still queued when the stop comes.
  auto waiting_data = nav::make_nav_data(w.atlas());
  server::WorldConfig config;
  config.spawn_region = kSearchWorlds[0].spawn;
  auto world = std::make_shared<server::SharedWorld>(server::World{config});
  server::ThreadGroup threads;
  server::ZoneAssignQueue queue;
  for (std::uint8_t i = 1; i <= 3; ++i) {
    server::PlayerId id{};
    id[0] = i;
    queue.push(threads, world, waiting_data, id);
  }
  EXPECT_FALSE(queue.idle());
  threads.stop();
  EXPECT_TRUE(queue.idle());
  EXPECT_TRUE(world->world.home_zones.empty());

  // Pushed after the stop, with the river data there: it runs.
  auto data = nav_test::loaded(w.atlas());
  server::PlayerId late{};
  late[0] = 9;
  queue.push(threads, world, data, late);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!queue.idle() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(queue.idle());
  const auto zone = world->world.home_zone(late);
  ASSERT_TRUE(zone);
  EXPECT_LT(glm::length(zone->centre - kSearchWorlds[0].sites.front()), 1e-12);
  EXPECT_EQ(world->world.home_zones.size(), 1u);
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
  // A spawn radius that is no number, or an endless negative one, from a
  // settings file: the candidate count saturates instead of being whatever
  // the processor makes of the cast.
  for (const double radius : {std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::infinity(),
                              -1e300}) {
    EXPECT_EQ(server::search_ring(1, radius).candidates, 8u) << radius;
    EXPECT_EQ(server::search_ring(400, radius).candidates, 8u) << radius;
  }
}

}  // namespace
