// A server killed while it saves: a child process saves one generation of a
// world after another into the same directory and is killed with SIGKILL at
// every point of a save in turn (before it begins, after each of its steps:
// each file written aside, the folders flushed, the journal, each rename, the
// journal removed, the roster), in its first save and in one that follows a
// save it finished: once while it waits at the point, once a random moment
// after it, so that the kill lands inside the steps that follow. The kills
// follow the save's own progress, not a clock, so a loaded machine changes
// how long the rounds take, not where the kills fall. After every kill the
// directory must load once the start has finished what the kill cut short,
// the world's files and the roster must all hold one generation (the old
// or the new one), the new one exactly when the kill came after the save's
// journal was in place, and no file may fall behind a save the child had
// finished.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/ranges.h>

#include "kelvo/server/chat/roster.hpp"
#include "kelvo/server/persist/load.hpp"
#include "kelvo/server/persist/save.hpp"
#include "kelvo/testing/temp_dir.hpp"

#include "../file_faults.hpp"
#include "../persist_fixture.hpp"

namespace {

using namespace server;
namespace fs = std::filesystem;

constexpr int SETTLEMENTS = 12;
// What the child writes when it is at its kill point, besides the number of
// each save it finished.
constexpr std::uint64_t AT_THE_POINT = ~std::uint64_t{0};

PlayerId owner() {
  PlayerId p{};
  p[0] = 1;
  return p;
}

// A world whose every save file carries the generation: the clock
// (world.ksave), a vein (overlays), each settlement's population, the depart
// time of a walking scout (a traveller file) and a roster entry.
World world_of(std::uint64_t g) {
  World w{WorldSettings{}};
  for (int i = 0; i < SETTLEMENTS; ++i) {
    const Vec3 at = glm::normalize(Vec3{0.01 * i, 0.002 * i, 1.0});
    const auto b = w.add_building(owner(), protocol::BuildingKind::TownHall, at, 0, {}, {}, true, i == 0, 1, {});
    w.ensure_settlement(BuildingId{b.id});
    w.settlements.at(SettlementId{b.id}).population = static_cast<std::uint32_t>(g);
    for (int k = 0; k < 20; ++k) {
      const auto u = w.spawn_unit(owner(), protocol::UnitKind::Villager, protocol::SpherePath::stationary(at));
      w.settlement_links.link_unit(UnitId{u.id}, SettlementId{b.id});
    }
  }
  w.spawn_unit(owner(), protocol::UnitKind::Scout,
               protocol::SpherePath{{Vec3{0, 0, 1}, glm::normalize(Vec3{0.001, 0, 1})}, static_cast<double>(g), 1.0});
  w.clock = static_cast<double>(g);
  w.veins.set_amount(VeinId{1}, static_cast<std::uint32_t>(g));
  w.chat_state.roster[owner()] = PlayerMeta{"ada", static_cast<double>(g), g};
  w.mark_all_dirty();
  return w;
}

// The generation each part of a loaded save holds.
std::map<std::string, std::uint64_t> generations(const World& w) {
  std::map<std::string, std::uint64_t> out;
  out["world"] = static_cast<std::uint64_t>(w.clock);
  if (auto v = w.veins.changed_amounts().find(VeinId{1}); v != w.veins.changed_amounts().end()) out["overlays"] = v->second;
  for (const auto& [id, s] : w.settlements) out[fmt::format("settlement {}", id)] = s.population;
  for (const auto& [id, u] : w.units) {
    if (u.kind == protocol::UnitKind::Scout) out["travellers"] = static_cast<std::uint64_t>(u.path.depart);
  }
  if (auto r = w.chat_state.roster.find(owner()); r != w.chat_state.roster.end()) {
    out["roster"] = r->second.last_seen_unix;
  }
  return out;
}

// The kill points of a save, counted from 0 across the child's saves: the
// start of a save (after the roster of the one before), then the end of each
// of its steps.
struct Points {
  int passed = 0;
  int at = -1;  // the one to stop at
  int out = -1, in = -1;
  std::vector<std::string>* steps = nullptr;  // the names of the steps passed, when kept

  // Tells the parent at the chosen point and waits for its word.
  void reached() {
    if (passed++ != at) return;
    (void)!::write(out, &AT_THE_POINT, sizeof AT_THE_POINT);
    char go = 0;
    (void)!::read(in, &go, 1);
  }
};

// One save as the server makes it (the world's files and the roster in one
// commit), each of its steps a kill point.
kelvo::Result<void> save_with_points(World& w, const fs::path& location, Points& points) {
  const persist::SaveStop step = [&points](std::string_view name) {
    if (points.steps) points.steps->emplace_back(name);
    points.reached();
    return false;
  };
  persist::SaveSnapshot snap = persist::snapshot_world(w, location);
  snap.roster = roster::save_text(w, location);
  return persist::write_snapshot(snap, step).result;
}

// The child: saves generation after generation from `first` on, writing the
// number of each finished save to `out`, and waits at kill point `at` for a
// byte on `in` (or for the kill).
[[noreturn]] void save_forever(const fs::path& location, std::uint64_t first, int at, int out, int in) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  Points points{.at = at, .out = out, .in = in};
  for (std::uint64_t g = first;; ++g) {
    points.reached();
    World w = world_of(g);
    if (!save_with_points(w, location, points)) ::_exit(2);
    (void)!::write(out, &g, sizeof g);
  }
}

// A child not yet reaped is killed and reaped when the round ends early.
struct Child {
  pid_t pid = -1;
  ~Child() {
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
};

TEST(SaveKill, EveryKillLeavesAWholeOldOrNewSave) {
  kelvo::testing::TempDir dir("kelvo-kill", kelvo::testing::TempDir::memory_base());
  const fs::path location = dir / "save";

  // The kill points of one save, and how long one of its steps takes here:
  // a kill after a point comes within about two steps of it.
  std::vector<std::string> steps;
  Points counted{.steps = &steps};
  const auto t0 = std::chrono::steady_clock::now();
  {
    World probe = world_of(1);
    ASSERT_TRUE(save_with_points(probe, dir / "probe", counted));
  }
  const auto step_time = (std::chrono::steady_clock::now() - t0) / (counted.passed + 1);
  const int points_per_save = 1 + counted.passed;
  // The journal in place is the moment a save happens: a kill at a point
  // from there on finds the new save, one before it the old.
  const auto journal = std::find(steps.begin(), steps.end(), "giornale");
  ASSERT_NE(journal, steps.end()) << fmt::format("{}", fmt::join(steps, ", "));
  const int first_committed = 1 + static_cast<int>(journal - steps.begin());
  // Each point of the first two saves, killed at it, then after it.
  const int kills = 2 * 2 * points_per_save;
  std::mt19937_64 rng(20'261'218);
  std::uniform_int_distribution<std::int64_t> pick(
      0, 2 * std::chrono::duration_cast<std::chrono::microseconds>(step_time).count());

  std::map<std::string, std::uint64_t> before;  // the parts as the last load found them
  const auto every_part = generations(world_of(1));
  std::uint64_t next = 1;
  int finished_rounds = 0;
  for (int round = 0; round < kills; ++round) {
    SCOPED_TRACE(::testing::Message() << "round " << round);
    const int point = round % (2 * points_per_save);
    const bool after_the_point = round >= 2 * points_per_save;
    int progress[2], go[2];
    ASSERT_EQ(::pipe(progress), 0);
    ASSERT_EQ(::pipe(go), 0);
    Child child{::fork()};
    ASSERT_GE(child.pid, 0);
    if (child.pid == 0) {
      ::close(progress[0]);
      ::close(go[1]);
      save_forever(location, next, point, progress[1], go[0]);
    }
    ::close(progress[1]);
    ::close(go[0]);
    std::optional<std::uint64_t> done;
    std::uint64_t got = 0;
    bool at_point = false;
    while (!at_point && ::read(progress[0], &got, sizeof got) == static_cast<ssize_t>(sizeof got)) {
      if (got == AT_THE_POINT) {
        at_point = true;
      } else {
        done = got;
      }
    }
    ASSERT_TRUE(at_point) << "the child stopped before kill point " << point;
    if (after_the_point) {
      const char word = 1;
      ASSERT_EQ(::write(go[1], &word, 1), 1);
      std::this_thread::sleep_for(std::chrono::microseconds(pick(rng)));
    }
    ::kill(child.pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child.pid, &status, 0), child.pid);
    child.pid = -1;
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child stopped by itself: " << status;
    while (::read(progress[0], &got, sizeof got) == static_cast<ssize_t>(sizeof got)) done = got;
    ::close(progress[0]);
    ::close(go[1]);
    if (done) ++finished_rounds;
    // Killed at the point: the saves before it, and only those, finished.
    if (!after_the_point) EXPECT_EQ(done.has_value(), point >= points_per_save);

    // As the start does: a save cut short is finished first.
    auto finished = persist::complete_interrupted_save(location);
    ASSERT_TRUE(finished) << finished.error().message();
    World loaded{WorldSettings{}};
    auto present = persist::save_present(location);
    ASSERT_TRUE(present) << present.error().message();
    if (!*present) {
      // Killed before its first file: there is nothing yet, as before.
      ASSERT_FALSE(done);
      ASSERT_TRUE(before.empty());
      continue;
    }
    auto r = persist::load_world(loaded, location);
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_TRUE(roster::load(loaded, location));
    const auto now = generations(loaded);
    // The world's files and the roster are of one save, whichever.
    std::set<std::uint64_t> world_generations;
    for (const auto& [part, g] : now) world_generations.insert(g);
    EXPECT_EQ(world_generations.size(), 1u) << "round " << round << ": " << fmt::format("{}", fmt::join(now, ", "));
    if (!after_the_point) {
      const std::uint64_t writing = point < points_per_save ? next : next + 1;
      const bool committed = point % points_per_save >= first_committed;
      EXPECT_EQ(now.at("world") == writing, committed)
          << "kill point " << point << ": " << fmt::format("{}", fmt::join(now, ", "));
    }
    for (const auto& [part, unused] : every_part) {
      const auto is = now.find(part);
      const auto was = before.find(part);
      if (done) {
        // Never behind a finished save; at most the one being written after it.
        ASSERT_NE(is, now.end()) << "round " << round << " " << part;
        EXPECT_TRUE(is->second == *done || is->second == *done + 1)
            << "round " << round << " " << part << " " << is->second << " " << *done;
      } else if (is == now.end()) {
        EXPECT_EQ(was, before.end()) << "round " << round << " " << part << " lost";
      } else if (was == before.end() && is->second == 0) {
        // The first save was killed before this part's own file: loading
        // rebuilds the part from the world's buildings, empty. Nothing saved
        // earlier could be lost.
      } else {
        EXPECT_TRUE(is->second == next || (was != before.end() && is->second == was->second))
            << "round " << round << " " << part << " " << is->second;
      }
    }
    before = now;
    next = (done ? *done : next) + 2;
  }
  // The kills fell both inside saves and between them.
  EXPECT_GT(finished_rounds, 0);
  EXPECT_LT(finished_rounds, kills);
}

// A start killed while it keeps a damaged save aside (one of its files
// moved into the aside folder, then the next, as a kill would stop it after
// any of them): the next start never loads the part still in place as a
// world, and no file of the damaged save is lost; each lies in an aside
// folder, the start after the kill finishing the move. For a save with a
// manifest and one from before manifests.
TEST(SaveKill, AStartKilledWhileItKeepsADamagedSaveAsideNeverLoadsPartOfIt) {
  kelvo::testing::TempDir dir("kelvo-kill-aside", kelvo::testing::TempDir::memory_base());
  for (const bool with_manifest : {true, false}) {
    const fs::path base = dir / fmt::format("base-{}", with_manifest);
    {
      World w = world_of(1);
      ASSERT_TRUE(persist::save_world(w, base));
    }
    if (!with_manifest) fs::remove(base / "save.manifest");
    {
      auto bytes = *kelvo::read_file(base / "settlements" / "3.ksave");
      bytes.resize(bytes.size() / 2);
      server::testing::write_bytes(base / "settlements" / "3.ksave", bytes);
    }
    const auto damaged = server::testing::files_under(base);
    for (int kill_at = 1;; ++kill_at) {
      const std::string what = fmt::format("{}, killed before rename {}", with_manifest ? "manifest" : "no manifest",
                                           kill_at);
      const fs::path d = dir / fmt::format("case-{}-{}", with_manifest, kill_at);
      fs::copy(base, d, fs::copy_options::recursive);
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        server::testing::FileFaults faults(d);
        int renames = 0;
        faults.on_call([&](server::testing::FileCall call, std::string_view) {
          if (call == server::testing::FileCall::Rename && ++renames == kill_at) ::_exit(0);
        });
        World w{WorldSettings{}};
        (void)persist::restore_at_start(w, d);
        ::_exit(1);
      }
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFEXITED(status)) << what;
      const bool killed = WEXITSTATUS(status) == 0;

      World w{WorldSettings{}};
      w.clock = 42.0;
      auto r = persist::restore_at_start(w, d);
      ASSERT_TRUE(r) << what << ": " << r.error().message();
      EXPECT_EQ(w.clock, 42.0) << what;
      EXPECT_TRUE(w.settlements.empty()) << what;
      std::map<std::string, std::vector<std::uint8_t>> kept;
      for (auto& [name, bytes] : server::testing::files_under(d)) {
        EXPECT_TRUE(name.starts_with("world.unreadable-")) << what << ": " << name << " left in place";
        kept[name.substr(name.find('/') + 1)] = std::move(bytes);
      }
      EXPECT_EQ(kept, damaged) << what;
      if (!killed) break;  // the move needs fewer renames than that
    }
  }
}

}  // namespace
