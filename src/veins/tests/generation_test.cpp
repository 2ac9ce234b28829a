// The client's own veins over a sample world: the worker's cache under the
// world data's key, the frame taking its one list into the registry and the
// planet's index, the switch to another world, and the same veins as the
// server's.

#include <gtest/gtest.h>

#include <cerrno>
#include <condition_variable>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "kelvo/base/file.hpp"
#include "kelvo/core/cache.hpp"
#include "kelvo/server/boot.hpp"
#include "kelvo/server/nav/boot.hpp"
#include "kelvo/testing/env.hpp"
#include "kelvo/testing/log_capture.hpp"
#include "kelvo/testing/sample_world.hpp"
#include "kelvo/testing/temp_dir.hpp"
#include "support.hpp"
#include "veins/generation.hpp"
#include "veins/patches.hpp"
#include "veins/registry.hpp"
#include "../../../kelvo-server/tests/file_faults.hpp"

namespace game::veins {
namespace {

using namespace testing;
using kelvo::testing::ScopedEnv;

constexpr std::uint64_t SEED = 517194;

kelvo::testing::SampleWorld& world() {
  static kelvo::testing::SampleWorld w([] {
    worldgen::WorldOptions o = kelvo::testing::vein_world_options();
    o.threads = 3;
    return o;
  }());
  return w;
}

// The sample world's atlas, a cache of the test's own and the cache on.
struct WorldEnv {
  kelvo::testing::TempDir cache{"kelvo-veins-cache"};
  ScopedEnv atlas{"KELVO_ATLAS_DIR", world().atlas().string()};
  ScopedEnv dir{"KELVO_CACHE_DIR", cache.path().string()};
  ScopedEnv on{"KELVO_NO_CACHE", std::nullopt};
  WorldEnv() { EXPECT_TRUE(world().made()) << world().made().error().chain(); }
  std::filesystem::path entry(std::uint64_t seed) const {
    return cache::file_path(cache.path(), "veins", seed, cache::world_data_fingerprint(world().atlas()));
  }
};

TEST(VeinGeneration, TheCacheServesTheSameWorldAndNothingElse) {
  WorldEnv env;
  int calls = 0;
  const VeinList first = world_data_veins(SEED, [&calls](std::uint64_t seed, const std::filesystem::path& dir) {
    ++calls;
    return generate_from_world_data(seed, dir);
  });
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(calls, 1);
  // From here on the world's list stands in for the generator's work, so
  // that every miss below costs no second pass over the planet.
  const VeinList other_world{vein(5, {0, 0, 1})};
  const Generator counting = [&](std::uint64_t seed, const std::filesystem::path&) {
    ++calls;
    return seed == SEED ? first : other_world;
  };
  EXPECT_EQ(world_data_veins(SEED, counting), first) << "a second start reads the cache";
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(world_data_veins(SEED + 1, counting), other_world);
  EXPECT_EQ(calls, 2) << "another seed reads nothing written for the first";

  // What the cache hands back is outside input: a damaged file, a cut list, a
  // count the records do not back, or a kind that does not exist all mean
  // generating again (and storing the good list over it).
  const std::uint64_t key = cache::world_data_fingerprint(world().atlas());
  const std::vector<std::uint8_t> good = ::veins::encode_list(first);
  std::vector<std::uint8_t> huge_count{0xFF, 0xFF, 0xFF, 0xFF, 0x0F};
  // One vein of a one-byte id: count, id, then its kind.
  std::vector<std::uint8_t> bad_kind = ::veins::encode_list({vein(5, {0, 0, 1})});
  bad_kind[2] = 3;
  struct Damage {
    const char* what;
    std::function<void()> make;
  };
  const Damage damages[] = {
      {"a flipped byte in the file",
       [&] {
         auto bytes = kelvo::read_file(env.entry(SEED)).value();
         bytes[bytes.size() / 2] ^= 0x5A;
         std::ofstream(env.entry(SEED), std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
       }},
      {"the file cut short", [&] { std::filesystem::resize_file(env.entry(SEED), 20); }},
      {"a list cut in its last record",
       [&] { cache::store("veins", SEED, key, std::span(good).first(good.size() - 3)); }},
      {"four billion veins announced, none there", [&] { cache::store("veins", SEED, key, huge_count); }},
      {"a kind past Clay", [&] { cache::store("veins", SEED, key, bad_kind); }},
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.what);
    d.make();
    const int before = calls;
    EXPECT_EQ(world_data_veins(SEED, counting), first);
    EXPECT_EQ(calls, before + 1);
    EXPECT_EQ(world_data_veins(SEED, counting), first);
    EXPECT_EQ(calls, before + 1) << "stored again whole";
  }
}

// Rivers or ground the system refused to read (a failing device, a refused
// right) are not missing from the world: the list made without them serves
// this run, and the next start, reading them, generates the whole list.
TEST(VeinGeneration, AListOverRefusedWorldDataIsNotCached) {
  WorldEnv env;
  VeinList whole;
  {
    ScopedEnv off("KELVO_NO_CACHE", "1");
    whole = world_data_veins(SEED);
  }
  ASSERT_FALSE(whole.empty());
  for (const char* refused : {"rivers.riv", "/height/"}) {
    SCOPED_TRACE(refused);
    {
      server::testing::FileFaults faults(world().atlas(), {{server::testing::FileCall::Open, EIO, 0, refused}});
      kelvo::testing::LogCapture log("kelvo_game::game::veins");
      EXPECT_TRUE(world_data_veins(SEED) != whole) << "the run has the list it could make";
      EXPECT_GT(faults.failed(), 0);
      EXPECT_FALSE(std::filesystem::exists(env.entry(SEED)));
      EXPECT_EQ(log.count("warning vene (client): la lista non va nella cache: "), 1u) << log.text();
    }
    int calls = 0;
    const VeinList next = world_data_veins(SEED, [&calls](std::uint64_t seed, const std::filesystem::path& dir) {
      ++calls;
      return generate_from_world_data(seed, dir);
    });
    EXPECT_EQ(calls, 1) << "generated again, not read back";
    EXPECT_TRUE(next == whole) << next.size() << " veins of " << whole.size();
    EXPECT_TRUE(std::filesystem::exists(env.entry(SEED)));
    std::filesystem::remove(env.entry(SEED));
  }
}

TEST(VeinGeneration, ClientAndServerHoldTheSameVeins) {
  WorldEnv env;
  ScopedEnv off("KELVO_NO_CACHE", "1");  // each side generates for itself
  const VeinList client = world_data_veins(SEED);
  server::SharedWorld shared{server::World{server::WorldConfig{}}};
  auto nav = nav::make_nav_data(world().atlas());
  server::generate_vein_table(world().atlas(), *nav, shared, SEED);
  ASSERT_FALSE(client.empty());
  ASSERT_EQ(shared.world.veins.size(), client.size());
  for (const ::veins::Vein& v : client) {
    const server::Vein* s = shared.world.veins.find(server::VeinId{v.id});
    ASSERT_NE(s, nullptr) << v.id;
    EXPECT_EQ(s->kind, static_cast<std::uint8_t>(v.kind)) << v.id;
    EXPECT_EQ(s->amount, v.amount) << v.id;
  }
}

// Generators that finish only when the test lets them, one gate per seed.
struct Gates {
  std::mutex m;
  std::condition_variable cv;
  std::map<std::uint64_t, bool> open;
  std::map<std::uint64_t, VeinList> lists;

  Generator generator() {
    return [this](std::uint64_t seed, const std::filesystem::path&) {
      std::unique_lock lock(m);
      cv.wait(lock, [&] { return open[seed]; });
      return lists[seed];
    };
  }
  void release(std::uint64_t seed) {
    {
      std::lock_guard lock(m);
      open[seed] = true;
    }
    cv.notify_all();
  }
  ~Gates() {
    for (auto& [seed, list] : lists) release(seed);
  }
};

// The two generation systems and the registry, joined to a world of `seed`.
struct GenApp {
  Gates gates;
  ScopedEnv off{"KELVO_NO_CACHE", "1"};
  engine::App app;
  engine::World& w = app.world();
  GenApp() {
    app.init_resource<Session>();
    app.init_resource<VeinRegistry>();
    VeinGen gen;
    gen.generate = gates.generator();
    app.insert_resource(std::move(gen));
    app.add_systems(engine::Update, engine::chain<kick_generation, poll_generation>());
    planet::set_vein_index(nullptr);
  }
  ~GenApp() {
    for (auto& [seed, list] : gates.lists) gates.release(seed);
    // The workers are joined with the app's resources, before the gates go.
    w.remove_resource<VeinGen>();
  }
  void join(std::uint64_t seed) {
    protocol::Welcome welcome;
    welcome.world_seed = seed;
    w.resource_mut<Session>()->welcome = welcome;
  }
  VeinRegistry& reg() { return *w.resource_mut<VeinRegistry>(); }
  bool holds(std::uint64_t id) { return reg().veins.contains(VeinId{id}); }
};

TEST(VeinGeneration, TheFrameTakesTheListOnceItIsThere) {
  GenApp g;
  g.gates.lists[SEED] = {vein(1, {0, 0, 1}, 100, 3), vein(2, {0, 0.01, 1}, 900, 8), vein(3, {1, 0, 0}, 50, 2)};
  kelvo::testing::LogCapture log("kelvo_game::game::veins");
  g.app.update(16ms);
  EXPECT_FALSE(g.w.resource<VeinGen>()->started) << "no join record yet";
  g.join(SEED);
  for (int i = 0; i < 5; ++i) g.app.update(16ms);
  EXPECT_TRUE(g.w.resource<VeinGen>()->started);
  EXPECT_TRUE(g.w.resource<VeinGen>()->rx) << "still waiting";
  EXPECT_TRUE(g.reg().veins.empty());
  EXPECT_EQ(g.reg().list, VeinListState::Waiting);
  EXPECT_EQ(planet::vein_index(), nullptr);

  g.gates.release(SEED);
  ASSERT_TRUE(pump(g.app, [&] { return !g.reg().veins.empty(); }));
  EXPECT_FALSE(g.w.resource<VeinGen>()->rx);
  EXPECT_EQ(g.reg().list, VeinListState::Received);
  EXPECT_EQ(log.count("vene generate (client): 3"), 1u) << log.text();
  // The cells cover exactly the generated ids, by each vein's cell.
  std::size_t in_cells = 0;
  for (const auto& [cell, ids] : g.reg().cells) {
    for (VeinId id : ids) {
      ++in_cells;
      ASSERT_TRUE(g.reg().veins.contains(id));
      EXPECT_EQ(vein_cell(g.reg().veins.at(id).pos), cell);
    }
  }
  EXPECT_EQ(in_cells, 3u);
  const auto index = planet::vein_index();
  ASSERT_NE(index, nullptr);
  ASSERT_EQ(index->dirs.size(), 3u);
  EXPECT_TRUE(planet::vein_near(glm::dvec3(0, 0.01, 1)));
  EXPECT_EQ(index->buckets.at(vein_cell({1, 0, 0})), std::vector<std::uint32_t>{2});

  // A connection ending and the same world joined again: nothing starts again.
  g.w.resource_mut<Session>()->welcome.reset();
  g.app.update(16ms);
  g.join(SEED);
  g.app.update(16ms);
  EXPECT_EQ(g.w.resource<VeinGen>()->workers.size(), 1u);
  EXPECT_EQ(g.reg().veins.size(), 3u);
}

TEST(VeinGeneration, AnotherWorldReplacesEverythingOfTheFirst) {
  GenApp g;
  g.gates.lists[1] = {vein(10, {0, 0, 1})};
  g.gates.lists[2] = {vein(20, {0, 1, 0})};
  g.gates.lists[3] = {vein(30, {1, 0, 0}), vein(31, {-1, 0, 0})};
  g.gates.release(1);
  g.join(1);
  ASSERT_TRUE(pump(g.app, [&] { return g.holds(10); }));
  const engine::Entity patch = g.w.spawn(VeinPatch{VeinId{10}});
  g.reg().spawned.emplace(VeinId{10}, patch);
  g.reg().queue(VeinId{10});

  // World 2, still generating: nothing of world 1 is left.
  g.join(2);
  g.app.update(16ms);
  EXPECT_FALSE(g.w.is_alive(patch));
  EXPECT_TRUE(g.reg().veins.empty());
  EXPECT_TRUE(g.reg().cells.empty());
  EXPECT_TRUE(g.reg().spawned.empty());
  EXPECT_TRUE(g.reg().spawn_queue.empty());
  EXPECT_EQ(g.reg().list, VeinListState::Waiting) << "the loading screen waits for this world's list";
  EXPECT_EQ(planet::vein_index(), nullptr) << "the chunk builds avoid no vein of the old world";

  // World 3 before world 2 is done: world 2's late list is dropped.
  g.gates.release(3);
  g.join(3);
  ASSERT_TRUE(pump(g.app, [&] { return g.holds(30); }));
  g.gates.release(2);
  for (int i = 0; i < 20; ++i) {
    g.app.update(16ms);
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(g.reg().veins.size(), 2u);
  EXPECT_FALSE(g.holds(20));
  const auto index = planet::vein_index();
  ASSERT_NE(index, nullptr);
  EXPECT_EQ(index->dirs.size(), 2u);
  EXPECT_TRUE(planet::vein_near(glm::dvec3(1, 0, 0)));
  EXPECT_FALSE(planet::vein_near(glm::dvec3(0, 1, 0)));
}

// A worker that fails sends nothing; the frame side learns it from the
// channel's end instead of waiting for ever (a throw used to end the process).
TEST(VeinGeneration, AWorkerThatFailsIsToldAndTheListMarkedFailed) {
  GenApp g;
  g.w.resource_mut<VeinGen>()->generate = [](std::uint64_t, const std::filesystem::path&) -> VeinList {
    throw std::runtime_error("atlante rotto");
  };
  kelvo::testing::LogCapture log("kelvo_game::game::veins");
  g.join(SEED);
  ASSERT_TRUE(pump(g.app, [&] { return g.reg().list == VeinListState::Failed; }));
  EXPECT_FALSE(g.w.resource<VeinGen>()->rx);
  EXPECT_TRUE(g.reg().veins.empty());
  EXPECT_EQ(log.count("generazione vene (client) fallita: atlante rotto"), 1u) << log.text();
  EXPECT_EQ(log.count("il lavoro è finito senza una lista"), 1u) << log.text();
  // Later frames of the same world start no other worker.
  g.app.update(16ms);
  EXPECT_EQ(g.w.resource<VeinGen>()->workers.size(), 1u);
  EXPECT_EQ(g.reg().list, VeinListState::Failed);
}

TEST(VeinGeneration, AnEmptyCachedListIsAWorldWithoutVeins) {
  WorldEnv env;
  cache::store("veins", SEED, cache::world_data_fingerprint(world().atlas()), ::veins::encode_list({}));
  engine::App app;
  app.init_resource<Session>();
  app.init_resource<VeinRegistry>();
  VeinGen gen;
  int calls = 0;
  gen.generate = [&calls](std::uint64_t, const std::filesystem::path&) {
    ++calls;
    return VeinList{vein(1, {0, 0, 1})};
  };
  app.insert_resource(std::move(gen));
  app.add_systems(engine::Update, engine::chain<kick_generation, poll_generation>());
  planet::set_vein_index(nullptr);
  protocol::Welcome welcome;
  welcome.world_seed = SEED;
  app.world().resource_mut<Session>()->welcome = welcome;
  ASSERT_TRUE(pump(app, [&] {
    const VeinGen& g = *app.world().resource<VeinGen>();
    return g.started && !g.rx;
  }));
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(app.world().resource<VeinRegistry>()->veins.empty());
  EXPECT_EQ(app.world().resource<VeinRegistry>()->list, VeinListState::Received) << "the list is there, empty";
  const auto index = planet::vein_index();
  ASSERT_NE(index, nullptr) << "set, and empty";
  EXPECT_TRUE(index->dirs.empty());
}

}  // namespace
}  // namespace game::veins
