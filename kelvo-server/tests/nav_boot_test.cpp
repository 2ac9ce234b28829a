#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <optional>
#include <random>
#include <system_error>
#include <thread>

#include "kelvo/base/parallel.hpp"
#include "kelvo/core/cache.hpp"
#include "kelvo/server/nav/boot.hpp"
#include "kelvo/server/nav/grid.hpp"
#include "kelvo/server/nav/path.hpp"
#include "kelvo/server/nav/trees.hpp"
#include "kelvo/server/net/connection.hpp"
#include "kelvo/server/threads.hpp"
#include "kelvo/testing/env.hpp"
#include "kelvo/testing/log_capture.hpp"
#include "kelvo/testing/temp_dir.hpp"
#include "kelvo/testing/threads.hpp"
#include "file_faults.hpp"
#include "nav_sample_world.hpp"

using namespace nav;
namespace fs = std::filesystem;

namespace {

using nav_test::loaded;
using nav_test::sample;
using nav_test::SampleWorld;

std::size_t blocked_count(const FineGrid& g) {
  std::size_t n = 0;
  for (const auto& f : g.faces)
    for (auto w : f.words) n += static_cast<std::size_t>(std::popcount(w));
  return n;
}

TEST(NavBoot, RiversPublishIndexBeforeNearSet) {
  SampleWorld& w = sample();
  auto nav = loaded(w.atlas());
  ASSERT_TRUE(nav->river_near.is_set());
  // Whoever sees the near set finds the index.
  ASSERT_TRUE(nav->rivers.is_set());
  EXPECT_FALSE(nav->river_near.get()->empty());

  // An unreadable rivers file: the near set is published empty, no index.
  auto none = make_nav_data(w.root() / "nowhere");
  build_river_proximity(*none, w.root() / "nowhere" / "rivers.riv");
  ASSERT_TRUE(none->river_near.is_set());
  EXPECT_TRUE(none->river_near.get()->empty());
  EXPECT_FALSE(none->rivers.is_set());
  EXPECT_EQ(cache::world_data_fingerprint(w.root() / "nowhere"), 0u);
  EXPECT_NE(cache::world_data_fingerprint(w.atlas()), 0u);
  EXPECT_EQ(cache::world_data_fingerprint(w.atlas()), cache::world_data_fingerprint(w.atlas()));
}

TEST(NavBoot, FineGridMatchesTheGroundAndComesBackFromTheCache) {
  SampleWorld& w = sample();
  auto nav = loaded(w.atlas());
  EXPECT_EQ(vein_hash(*nav), vein_hash(*nav));
  build_fine_grid(*nav);
  ASSERT_TRUE(fine_grid_ready(*nav));
  const auto grid = nav->fine_grid();
  EXPECT_EQ(nav->faces_built.load(), 6);
  const std::size_t blocked = blocked_count(*grid);
  EXPECT_GT(blocked, 0u);

  // Around the spawn the grid and the per-cell rule agree on water and
  // rivers; the grid may block more (discs, corner closing), never less.
  std::mt19937 rng(5);
  const NavCell c = cell_of(w.spawn(), FINE_N);
  std::size_t ground_blocked = 0;
  for (int i = 0; i < 4000; ++i) {
    const NavCell q{static_cast<std::uint32_t>(c.u - 2000 + rng() % 4000), static_cast<std::uint32_t>(c.v - 2000 + rng() % 4000), c.face};
    const bool g = ground_walkable(*nav, q);
    if (!g) {
      ++ground_blocked;
      EXPECT_TRUE(grid->blocked(q)) << q.u << "," << q.v;
    }
  }
  EXPECT_GT(ground_blocked, 0u);

  // A second start on the same atlas and veins reads the cache.
  auto again = loaded(w.atlas());
  build_fine_grid(*again);
  ASSERT_TRUE(fine_grid_ready(*again));
  EXPECT_EQ(again->faces_built.load(), 6);
  for (int f = 0; f < 6; ++f) EXPECT_EQ(again->fine_grid()->faces[f].words == grid->faces[f].words ||
                                            (again->fine_grid()->faces[f].words.empty() &&
                                             std::all_of(grid->faces[f].words.begin(), grid->faces[f].words.end(),
                                                         [](auto x) { return x == 0; })),
                                        true);
  // Never built twice.
  build_fine_grid(*again);
  EXPECT_EQ(again->fine_grid(), again->fine_grid());

  // A damaged entry (one byte short) is not read: the grid is built again,
  // the same, and stored whole.
  const std::uint64_t A = vein_hash(*nav);
  const std::uint64_t B = cache::world_data_fingerprint(w.atlas());
  auto whole = cache::load("nav_fine", A, B);
  ASSERT_TRUE(whole);
  ASSERT_EQ(whole->size(), FINE_GRID_BYTES);
  whole->pop_back();
  cache::store("nav_fine", A, B, *whole);
  whole.reset();
  auto rebuilt = loaded(w.atlas());
  build_fine_grid(*rebuilt);
  ASSERT_TRUE(fine_grid_ready(*rebuilt));
  EXPECT_EQ(blocked_count(*rebuilt->fine_grid()), blocked);
  EXPECT_EQ(cache::load("nav_fine", A, B)->size(), FINE_GRID_BYTES);

  // Different veins: another key, so a fresh build that blocks the vein.
  auto veined = make_nav_data(w.atlas());
  build_river_proximity(*veined, w.atlas() / "rivers.riv");
  veined->veins.set(VeinIndex::build({w.spawn()}));
  EXPECT_NE(vein_hash(*veined), vein_hash(*nav));
  build_fine_grid(*veined);
  EXPECT_TRUE(veined->fine_grid()->blocked(cell_of(w.spawn(), FINE_N)));

  // The coarse graph and a long path over the island.
  build_coarse_grid(*nav);
  ASSERT_TRUE(coarse_graph_ready(*nav));
  EXPECT_GT(nav->coarse_nodes.load(), 0u);
  const Tangent tb = tangent_basis(w.spawn());
  const Vec3 a = normalise(w.spawn() + tb.east * (-150.0 / PLANET_RADIUS_GU));
  const Vec3 b = normalise(w.spawn() + tb.east * (150.0 / PLANET_RADIUS_GU) + tb.north * (60.0 / PLANET_RADIUS_GU));
  auto p = find_path(*nav, a, b);
  ASSERT_TRUE(p);
  EXPECT_GE(p->size(), 2u);
}

// A rivers file or an atlas tile that the system refused to read (a failing
// device, a refused right) gave a grid or a tree index without those rivers
// or that ground, and the cache kept it: every later start read it back, and
// units walked through the river, or trees stood in it, for good. What is
// built over refused world data serves its own run only.
TEST(NavBoot, WhatIsBuiltWithoutRefusedWorldDataIsNotCached) {
  struct Case {
    const char* refused;  // the part of the paths the system refuses
    bool fine, trees;     // the builds run over them
  };
  const Case cases[] = {{"rivers.riv", true, true}, {"/biome/", true, false}, {"/height/", false, true}};
  SampleWorld& w = sample();
  const std::uint64_t B = cache::world_data_fingerprint(w.atlas());
  constexpr std::uint64_t SEED = 7;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refused);
    kelvo::testing::TempDir cache_dir("kelvo-nav-cache");
    kelvo::testing::ScopedEnv cache_env("KELVO_CACHE_DIR", cache_dir.path().string());
    server::testing::FileFaults faults(w.atlas(), {{server::testing::FileCall::Open, EIO, 0, c.refused}});
    kelvo::testing::LogCapture log("kelvo_server::nav");
    auto nav = loaded(w.atlas());
    if (c.fine) {
      build_fine_grid(*nav);
      ASSERT_TRUE(fine_grid_ready(*nav));
      EXPECT_FALSE(cache::load("nav_fine", vein_hash(*nav), B));
      EXPECT_EQ(log.count("warning nav: la bitmap fine non va nella cache: "), 1u) << log.text();
    }
    if (c.trees) {
      build_tree_index(*nav, SEED);
      ASSERT_TRUE(tree_index_ready(*nav));
      EXPECT_FALSE(cache::load("tree_index", tree_index_cache_word(SEED), B));
      EXPECT_EQ(log.count("warning nav: l'indice alberi non va nella cache: "), 1u) << log.text();
    }
    EXPECT_GT(faults.failed(), 0);
  }
  // Over all its data a build is cached as before.
  kelvo::testing::TempDir cache_dir("kelvo-nav-cache");
  kelvo::testing::ScopedEnv cache_env("KELVO_CACHE_DIR", cache_dir.path().string());
  auto nav = loaded(w.atlas());
  build_tree_index(*nav, SEED);
  EXPECT_TRUE(cache::load("tree_index", tree_index_cache_word(SEED), B));
}

// A worker of the navigation builds that cannot start, or that runs out of
// memory on the 192 MiB grid, ends the "nav-cache" thread and not the
// server: nothing more is published, the later builds do not run, the
// searches keep the per-cell rule, and the boot progress counts the steps as
// settled, so that joining players are not kept loading for ever.
TEST(NavBoot, AFailedWorkerEndsTheBuildsNotTheServer) {
  // NoBuildThread: the system will not start "nav-cache" itself.
  enum class Fault { OutOfMemory, NoThread, NoBuildThread };
  struct Case {
    const char* what;
    int failing_batch;  // the face batch that fails: 1 water, 2 corners, 3 coarse graph, 4 tree index
    Fault fault;
    bool fine, coarse;  // what stays published
    bool sample;        // over the sample world, else over no atlas at all (quick)
    std::size_t face = 3;  // the face whose worker runs out of memory
  };
  const Case cases[] = {
      {"a water worker out of memory", 1, Fault::OutOfMemory, false, false, true},
      {"a water worker that cannot start", 1, Fault::NoThread, false, false, false},
      {"the first water face out of memory", 1, Fault::OutOfMemory, false, false, false, 0},
      {"a corner-closing worker out of memory", 2, Fault::OutOfMemory, false, false, false},
      {"the last corner-closing face out of memory", 2, Fault::OutOfMemory, false, false, false, 5},
      {"a coarse-graph worker that cannot start", 3, Fault::NoThread, true, false, false},
      {"a tree-index worker that cannot start", 4, Fault::NoThread, true, true, false},
      {"the last tree-index face out of memory", 4, Fault::OutOfMemory, true, true, false, 5},
      {"a nav-cache thread that cannot start", 0, Fault::NoBuildThread, false, false, false},
  };
  SampleWorld& w = sample();
  kelvo::testing::ScopedEnv no_cache("KELVO_NO_CACHE", "1");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto nav = c.sample ? loaded(w.atlas()) : make_nav_data(w.root() / "nowhere");
    if (!c.sample) {
      nav->river_near.set({});
      nav->veins.set(VeinIndex::build({}));
    }
    std::atomic<int> batch{0};
    nav->face_workers = [&](const std::function<void(std::uint8_t)>& body) {
      const auto face = [&](std::size_t f) { body(static_cast<std::uint8_t>(f)); };
      if (++batch != c.failing_batch) return kelvo::run_jobs(6, 6, "", face);
      // The system refuses the first thread, as std::thread says it.
      if (c.fault == Fault::NoThread)
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again), "thread");
      kelvo::run_jobs(6, 6, "", [&](std::size_t f) {
        if (f == c.face) throw std::bad_alloc();
        face(f);
      });
    };
    kelvo::testing::LogCapture log("kelvo_server::nav");
    {
      server::ThreadGroup threads;
      {
        std::optional<kelvo::testing::ThreadsRefused> refused;
        if (c.fault == Fault::NoBuildThread) refused.emplace();
        start_nav_cache(nav, [] { return std::uint64_t{7}; }, threads);
      }
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
      while (!nav->builds_failed.load() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      ASSERT_TRUE(nav->builds_failed.load());
    }
    EXPECT_EQ(batch.load(), c.failing_batch) << "the later builds do not run";
    EXPECT_EQ(fine_grid_ready(*nav), c.fine);
    EXPECT_EQ(coarse_graph_ready(*nav), c.coarse);
    EXPECT_FALSE(tree_index_ready(*nav));
    EXPECT_EQ(log.count("error nav-cache: errore fatale ("), 1u) << log.text();
    server::SharedWorld world{server::World{server::WorldConfig{}}};
    const auto progress = server::net::boot_progress(world, *nav);
    EXPECT_TRUE(progress.all_done());
    // Settled short of its faces is how the loading screen knows the grid
    // will not come, whichever pass failed.
    EXPECT_EQ(progress.nav_fine.current < progress.nav_fine.total, !c.fine) << progress.nav_fine.current;
    if (c.sample) {
      // Every test is the world data's own, cell by cell.
      std::mt19937 rng(11);
      const NavCell at = cell_of(w.spawn(), FINE_N);
      std::size_t blocked = 0;
      for (int i = 0; i < 2000; ++i) {
        const NavCell q{static_cast<std::uint32_t>(at.u - 2000 + rng() % 4000),
                        static_cast<std::uint32_t>(at.v - 2000 + rng() % 4000), at.face};
        const bool ground = ground_walkable(*nav, q);
        blocked += ground ? 0 : 1;
        EXPECT_EQ(is_walkable(*nav, q), ground) << q.u << "," << q.v;
      }
      EXPECT_GT(blocked, 0u);
    }
  }
}

// When the system will not start "nav-rivers", the start reads the rivers
// itself: the grid builds wait for them, and the joining players with them.
TEST(NavBoot, RiversAreReadByTheStartWhenTheirThreadCannotStart) {
  SampleWorld& w = sample();
  kelvo::testing::ScopedEnv atlas_dir("KELVO_ATLAS_DIR", w.atlas().string());
  kelvo::testing::LogCapture log("kelvo_server::nav");
  server::ThreadGroup threads;
  std::shared_ptr<NavData> nav;
  {
    kelvo::testing::ThreadsRefused refused;
    nav = load_world_data(threads);
  }
  EXPECT_EQ(threads.size(), 0u);
  ASSERT_TRUE(nav->river_near.is_set());
  EXPECT_TRUE(nav->rivers.is_set());
  EXPECT_FALSE(nav->river_near.get()->empty());
  EXPECT_EQ(log.count("warning nav: thread nav-rivers non avviato: "), 1u) << log.text();
}

TEST(NavBoot, StartUpThreadsStopAndJoin) {
  kelvo::testing::TempDir tmp("kelvo-nav-threads");
  const fs::path& root = tmp.path();
  // Scoped: the sample-world tests later in this binary read the cache.
  kelvo::testing::ScopedEnv atlas_dir("KELVO_ATLAS_DIR", (root / "atlas").string());
  kelvo::testing::ScopedEnv no_cache("KELVO_NO_CACHE", "1");
  const std::size_t before = kelvo::testing::process_thread_count();
  for (int round = 0; round < 2; ++round) {
    std::weak_ptr<NavData> held;
    {
      server::ThreadGroup threads;
      auto nav = load_world_data(threads);
      // Second round: the veins are in, so the stop may find nav-cache
      // inside its builds rather than waiting.
      if (round == 1) nav->veins.set(VeinIndex::build({}));
      start_nav_cache(nav, [] { return std::uint64_t{7}; }, threads);
      EXPECT_EQ(threads.size(), 2u);
      held = nav;
      nav.reset();
      // First round: nav-cache waits for a vein slot that nobody fills and
      // holds the data until it is stopped.
      if (round == 0) EXPECT_FALSE(held.expired());
    }
    EXPECT_TRUE(held.expired()) << "round " << round;
  }
  EXPECT_TRUE(kelvo::testing::wait_for_thread_count(before))
      << kelvo::testing::process_thread_count() << " threads, " << before << " before";
}

}  // namespace
