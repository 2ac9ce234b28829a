// A server killed while it saves: a child process saves one generation of a
// world after another into the same directory until it is killed with
// SIGKILL at a random moment, 200 times. After every kill the directory must
// load once the start has finished what the kill cut short, the world's
// files must all hold one generation (the roster, a file of its own, the
// whole of an old or a new one), and no file may fall behind a save the
// child had finished.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <random>
#include <set>
#include <thread>

#include <fmt/ranges.h>

#include "kelvo/server/chat/roster.hpp"
#include "kelvo/server/persist/load.hpp"
#include "kelvo/server/persist/save.hpp"
#include "kelvo/testing/temp_dir.hpp"

namespace {

using namespace server;
namespace fs = std::filesystem;

constexpr int SETTLEMENTS = 12;
constexpr int KILLS = 200;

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

// The child: saves generation after generation from `first` on, writing the
// number of each finished save to `fd`, until it is killed.
[[noreturn]] void save_forever(const fs::path& location, std::uint64_t first, int fd) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  const std::uint64_t ready = 0;
  (void)!::write(fd, &ready, sizeof ready);
  for (std::uint64_t g = first;; ++g) {
    SharedWorld shared(world_of(g));
    if (!persist::save_now(shared, location)) ::_exit(2);
    (void)!::write(fd, &g, sizeof g);
  }
}

TEST(SaveKill, EveryKillLeavesAWholeOldOrNewSave) {
  kelvo::testing::TempDir dir("kelvo-kill");
  const fs::path location = dir / "save";

  // How long one save takes here: kills land within about three of them.
  const auto t0 = std::chrono::steady_clock::now();
  {
    SharedWorld probe(world_of(1));
    ASSERT_TRUE(persist::save_now(probe, dir / "probe"));
  }
  const auto save_time = std::chrono::steady_clock::now() - t0;
  std::mt19937_64 rng(20'261'218);
  std::uniform_int_distribution<std::int64_t> pick(0, 3 * std::chrono::duration_cast<std::chrono::microseconds>(save_time).count());

  std::map<std::string, std::uint64_t> before;  // the parts as the last load found them
  const auto every_part = generations(world_of(1));
  std::uint64_t next = 1;
  int finished_rounds = 0;
  for (int round = 0; round < KILLS; ++round) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(fds[0]);
      save_forever(location, next, fds[1]);
    }
    ::close(fds[1]);
    std::uint64_t got = 1;
    ASSERT_EQ(::read(fds[0], &got, sizeof got), static_cast<ssize_t>(sizeof got));
    ASSERT_EQ(got, 0u);  // the child is about to save
    std::this_thread::sleep_for(std::chrono::microseconds(pick(rng)));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child stopped by itself: " << status;
    std::optional<std::uint64_t> done;
    while (::read(fds[0], &got, sizeof got) == static_cast<ssize_t>(sizeof got)) done = got;
    ::close(fds[0]);
    if (done) ++finished_rounds;

    // As the start does: a save cut short is finished first.
    auto finished = persist::complete_interrupted_save(location);
    ASSERT_TRUE(finished) << "round " << round << ": " << finished.error().message();
    World loaded{WorldSettings{}};
    if (!persist::has_save(location)) {
      // Killed before its first file: there is nothing yet, as before.
      ASSERT_FALSE(done);
      ASSERT_TRUE(before.empty());
      continue;
    }
    auto r = persist::load_world(loaded, location);
    ASSERT_TRUE(r) << "round " << round << ": " << r.error().message();
    roster::load(loaded, location);
    const auto now = generations(loaded);
    // The world's files are of one save, whichever: the roster is a file
    // of its own, written after them.
    std::set<std::uint64_t> world_generations;
    for (const auto& [part, g] : now) {
      if (part != "roster") world_generations.insert(g);
    }
    EXPECT_EQ(world_generations.size(), 1u) << "round " << round << ": " << fmt::format("{}", fmt::join(now, ", "));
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
  EXPECT_LT(finished_rounds, KILLS);
}

}  // namespace
