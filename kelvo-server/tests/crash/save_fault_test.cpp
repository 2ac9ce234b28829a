// The save under every fault the machine can make. A world that changes in
// every generation (a settlement grows, villagers take to the road and come
// back, settlements are founded and given up, the clock, a vein and a scout
// move on) is saved from one generation to the next while one file call
// fails: each call of the save in turn, of every kind (open, write, fsync,
// close, rename, unlink, mkdir, stat), with ENOSPC, EIO, EACCES and EPERM;
// each rename also as one that fails after it happened; a target that can
// never be replaced; a folder that cannot be searched. After every fault the
// next start loads exactly one whole generation (the old or the new), or
// refuses to start with an ERROR that names the file; never a mix, never a
// new world over a save that was whole. The save after a failed one writes
// what that one lost. The soak adds rounds of kill -9 at random moments and
// of random faults (scripts/save-soak.sh runs it longer).

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <set>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "kelvo/server/persist.hpp"
#include "kelvo/server/persist/load.hpp"
#include "kelvo/server/persist/save.hpp"
#include "kelvo/testing/log_capture.hpp"
#include "kelvo/testing/temp_dir.hpp"

#include "../file_faults.hpp"

namespace {

using namespace server;
using namespace server::testing;
namespace fs = std::filesystem;

PlayerId owner() {
  PlayerId p{};
  p[0] = 1;
  return p;
}

Vec3 spot(double i) { return glm::normalize(Vec3{0.01 * i, 0.003 * i, 1.0}); }

// The world of generation g, reached from generation 0 one step at a time,
// each step marking what it changed as the game does.
class Evolving {
 public:
  // Generation 0 in a new world, everything marked.
  void begin(World& w) {
    for (int i = 0; i < 5; ++i) found(w, i);
    w.spawn_unit(owner(), protocol::UnitKind::Scout,
                 protocol::SpherePath{{Vec3{0, 0, 1}, glm::normalize(Vec3{0.001, 0, 1})}, 0.0, 1.0});
    w.mark_all_dirty();
  }

  void advance(World& w, std::uint64_t g) {
    w.clock = static_cast<double>(g);
    w.save_marks.mark_world();
    w.veins.set_amount(VeinId{1}, static_cast<std::uint32_t>(g));
    w.save_marks.mark_overlays();
    std::vector<SettlementId> ids;
    for (const auto& [id, s] : w.settlements) ids.push_back(id);
    const SettlementId grows = ids[g % ids.size()];
    w.settlements.at(grows).population = static_cast<std::uint32_t>(g);
    w.settlement_links.mark_dirty(grows);
    for (auto& [id, u] : w.units) {
      if (u.kind == protocol::UnitKind::Scout) u.path.depart = static_cast<double>(g);
    }
    w.save_marks.mark_travellers();
    if (g % 4 == 0) {
      // A villager takes to the road.
      const SettlementId from = ids[(g / 4) % ids.size()];
      const auto& units = w.settlement_links.units_of(from);
      if (!units.empty()) {
        w.settlement_links.unlink_unit(*units.begin());
        w.settlement_links.mark_dirty(from);
      }
    } else if (g % 4 == 2) {
      // One comes back.
      for (const auto& [id, u] : w.units) {
        if (u.kind != protocol::UnitKind::Villager || w.settlement_links.unit_linked(id)) continue;
        const SettlementId to = ids[(g / 2) % ids.size()];
        w.settlement_links.link_unit(id, to);
        w.settlement_links.mark_dirty(to);
        break;
      }
    }
    if (g % 5 == 0) {
      if (spare_) {
        give_up(w, *spare_);
        spare_.reset();
      } else {
        spare_ = found(w, static_cast<double>(10 + g % 50));
      }
    }
  }

 private:
  SettlementId found(World& w, double where) {
    const auto b = w.add_building(owner(), protocol::BuildingKind::TownHall, spot(where), 0, {}, {}, true,
                                  w.settlements.empty(), 1, {});
    const SettlementId sid{b.id};
    w.ensure_settlement(BuildingId{b.id});
    for (int k = 0; k < 3; ++k) {
      const auto u = w.spawn_unit(owner(), protocol::UnitKind::Villager, protocol::SpherePath::stationary(spot(where)));
      w.settlement_links.link_unit(UnitId{u.id}, sid);
    }
    w.settlement_links.mark_dirty(sid);
    w.save_marks.mark_all();
    return sid;
  }
  // Its villagers take to the road; its hall goes.
  void give_up(World& w, SettlementId sid) {
    for (UnitId u : std::set<UnitId>(w.settlement_links.units_of(sid))) w.settlement_links.unlink_unit(u);
    std::set<BuildingId> buildings(w.settlement_links.buildings_of(sid).begin(), w.settlement_links.buildings_of(sid).end());
    buildings.insert(BuildingId{sid.value});  // its town hall
    for (BuildingId b : buildings) {
      w.settlement_links.unlink_building(b);
      w.remove_building(b);
    }
    w.settlements.erase(sid);
    w.settlement_links.mark_dirty(sid);
    w.save_marks.mark_all();
  }

  std::optional<SettlementId> spare_;
};

// What a save holds of a world, compared whole.
struct Print {
  std::uint64_t clock = 0;
  std::uint32_t vein = 0;
  std::map<std::uint64_t, std::pair<std::uint32_t, std::size_t>> settlements;  // population, villagers
  std::size_t travellers = 0;
  double scout_depart = -1;
  std::size_t buildings = 0;
  friend bool operator==(const Print&, const Print&) = default;
};

Print print_of(const World& w) {
  Print p;
  p.clock = static_cast<std::uint64_t>(w.clock);
  if (auto v = w.veins.changed_amounts().find(VeinId{1}); v != w.veins.changed_amounts().end()) p.vein = v->second;
  for (const auto& [id, s] : w.settlements) {
    p.settlements[id.value] = {s.population, w.settlement_links.units_of(id).size()};
  }
  for (const auto& [id, u] : w.units) {
    if (!w.settlement_links.unit_linked(id)) ++p.travellers;
    if (u.kind == protocol::UnitKind::Scout) p.scout_depart = u.path.depart;
  }
  p.buildings = w.buildings.size();
  return p;
}

std::string text_of(const Print& p) {
  std::string s = fmt::format("clock {} vein {} travellers {} scout {} buildings {} settlements", p.clock, p.vein,
                              p.travellers, p.scout_depart, p.buildings);
  for (const auto& [id, v] : p.settlements) s += fmt::format(" {}:{}/{}", id, v.first, v.second);
  return s;
}

// The prints of every generation, computed once.
class Generations {
 public:
  Generations() { evolving_.begin(world_); }
  const Print& at(std::uint64_t g) {
    while (prints_.size() <= g) {
      if (!prints_.empty()) evolving_.advance(world_, prints_.size());
      prints_.push_back(print_of(world_));
    }
    return prints_[g];
  }

 private:
  World world_{WorldSettings{}};
  Evolving evolving_;
  std::vector<Print> prints_;
};

World start_world() {
  World w{WorldSettings{}};
  w.wall_clock = [] { return std::uint64_t{1'741'348'800}; };
  return w;
}

// A running server's world at generation g, as a start that loaded it holds
// it (no marks), or a new one at 0 (everything marked).
struct Running {
  explicit Running(std::uint64_t g) : shared(start_world()) {
    evolving.begin(shared.world);
    for (std::uint64_t k = 1; k <= g; ++k) evolving.advance(shared.world, k);
    if (g > 0) (void)persist::take_marks(shared.world);
    generation = g;
  }
  void next() {
    ++generation;
    shared.with([&](World& w) { evolving.advance(w, generation); });
  }
  kelvo::Result<void> save(const fs::path& dir) { return persist::save_now(shared, dir); }

  SharedWorld shared;
  Evolving evolving;
  std::uint64_t generation = 0;
};

// What one start made of a save folder.
enum class Start { Whole, Nothing, Refused, Mismatch };

struct Outcome {
  Start start = Start::Mismatch;
  std::uint64_t generation = 0;
  std::string detail;
};

// A start as the server makes it: a whole generation from `lowest` to
// `highest`, no save when `none_ok`, or a refusal with an ERROR naming a
// file of the save.
Outcome start_at(const fs::path& dir, Generations& gens, std::uint64_t lowest, std::uint64_t highest, bool none_ok) {
  World w = start_world();
  w.clock = -1;
  kelvo::testing::LogCapture log("kelvo_server");
  auto r = persist::restore_at_start(w, dir);
  if (!r) {
    const bool named = r.error().message().find(dir.string()) != std::string::npos && log.count("error ") == 1 &&
                       log.text().find(dir.string()) != std::string::npos;
    return {named ? Start::Refused : Start::Mismatch, 0, fmt::format("refused: {}", r.error().message())};
  }
  if (log.count("nuovo mondo") > 0) return {Start::Mismatch, 0, fmt::format("a new world: {}", log.text())};
  if (w.clock == -1) return {none_ok ? Start::Nothing : Start::Mismatch, 0, "no save"};
  const std::uint64_t g = static_cast<std::uint64_t>(w.clock);
  const Print got = print_of(w);
  if (g >= lowest && g <= highest && gens.at(g) == got) return {Start::Whole, g, {}};
  return {Start::Mismatch, g,
          fmt::format("loaded {} / generation {}: {}", text_of(got), g, g < 100000 ? text_of(gens.at(g)) : "?")};
}

struct Tally {
  int rounds = 0, whole = 0, nothing = 0, refused = 0, mismatches = 0;
  std::vector<std::string> faults;
  void count(const Outcome& o, const std::string& what) {
    switch (o.start) {
      case Start::Whole: ++whole; break;
      case Start::Nothing: ++nothing; break;
      case Start::Refused: ++refused; break;
      case Start::Mismatch:
        ++mismatches;
        if (faults.size() < 20) faults.push_back(fmt::format("{}: {}", what, o.detail));
        break;
    }
  }
  std::string text() const {
    return fmt::format("rounds {}, whole loads {}, no save yet {}, refusals {}, mismatches {}", rounds, whole, nothing,
                       refused, mismatches);
  }
};

// One fault against the save from generation `from` to the next.
struct FaultCase {
  FaultRule rule;
  // The fault stays for the first start (an immutable file, a folder that
  // cannot be searched): it may refuse; then the fault goes and it starts.
  bool stays = false;
};

std::string rule_text(const FaultCase& c) {
  return fmt::format("{} {} #{}{}{}{}", file_call_name(c.rule.call), std::strerror(c.rule.err), c.rule.nth,
                     c.rule.path_part.empty() ? "" : " on " + c.rule.path_part, c.rule.after ? " after it happened" : "",
                     c.stays ? ", staying" : "");
}

// `dir` holds generation `from` whole (nothing at 0). The save to the next
// generation meets the fault; the start after it loads one of the two whole,
// or none before the first save, or refuses while a staying fault is there;
// the same server's next save (fault gone) writes what the failed one lost,
// and the start after it loads that generation.
void run_case(const fs::path& dir, std::uint64_t from, const FaultCase& c, Generations& gens, Tally& tally) {
  const std::string what = fmt::format("generation {} to {}, {}", from, from + 1, rule_text(c));
  Running server(from);
  server.next();
  {
    FileFaults faults(dir, {c.rule});
    (void)server.save(dir);
    if (c.stays) {
      ++tally.rounds;
      tally.count(start_at(dir, gens, from, from + 1, from == 0), what + ", fault staying");
    }
  }
  ++tally.rounds;
  Outcome o = start_at(dir, gens, from, from + 1, from == 0);
  if (o.start == Start::Refused) o = {Start::Mismatch, 0, "refused once the fault was gone: " + o.detail};
  tally.count(o, what);
  server.next();
  const bool saved = server.save(dir).has_value();
  ++tally.rounds;
  o = start_at(dir, gens, from + 2, from + 2, false);
  if (!saved) o = {Start::Mismatch, 0, "the save after the fault failed"};
  tally.count(o, what + ", the save after");
}

constexpr int ERRORS[] = {ENOSPC, EIO, EACCES, EPERM};

// Every call of the save, one at a time, of every kind, with every error;
// every rename failing after it happened; an immutable target; folders that
// cannot be searched. From no save, from a plain generation and from one
// that founds or gives up a settlement.
TEST(SaveFaults, EveryCallOfASaveFailingLeavesOneWholeSaveOrARefusal) {
  kelvo::testing::TempDir root("kelvo-faults", kelvo::testing::TempDir::memory_base());
  Generations gens;
  Tally tally;
  int folder = 0;
  for (std::uint64_t from : {std::uint64_t{0}, std::uint64_t{6}, std::uint64_t{9}}) {
    // The generation on disk, and the calls of one save from it.
    const fs::path base = root / fmt::format("base-{}", from);
    fs::create_directories(base);
    if (from > 0) {
      Running server(0);
      server.shared.with([](World& w) { w.mark_all_dirty(); });
      for (std::uint64_t g = 1; g <= from; ++g) {
        server.next();
        ASSERT_TRUE(server.save(base));
      }
    }
    std::map<FileCall, int> calls;
    {
      const fs::path probe = root / fmt::format("probe-{}", from);
      fs::copy(base, probe, fs::copy_options::recursive);
      Running server(from);
      server.next();
      FileFaults counting(probe);
      ASSERT_TRUE(server.save(probe));
      for (FileCall call : ALL_FILE_CALLS) calls[call] = counting.count(call);
    }
    EXPECT_GT(calls[FileCall::Rename], 5);
    std::vector<FaultCase> cases;
    for (FileCall call : ALL_FILE_CALLS) {
      for (int err : ERRORS) {
        for (int n = 1; n <= calls[call]; ++n) cases.push_back({{call, err, n, "", false}});
      }
    }
    for (int n = 1; n <= calls[FileCall::Rename]; ++n) {
      cases.push_back({{FileCall::Rename, EIO, n, "", true}});
    }
    for (const char* target : {"/world.ksave", "/overlays.ksave", "/travelers/0.ksave", "/settlements/"}) {
      cases.push_back({{FileCall::Rename, EPERM, 0, target, false}, true});
    }
    for (const char* folder_part : {"/settlements/", "/travelers/"}) {
      cases.push_back({{FileCall::Stat, EACCES, 0, folder_part, false}, true});
      cases.push_back({{FileCall::Open, EACCES, 0, folder_part, false}, true});
    }
    for (const FaultCase& c : cases) {
      const fs::path dir = root / fmt::format("case-{}", folder++);
      fs::copy(base, dir, fs::copy_options::recursive);
      run_case(dir, from, c, gens, tally);
      fs::remove_all(dir);
    }
  }
  EXPECT_EQ(tally.mismatches, 0) << tally.text() << "\n" << fmt::format("{}", fmt::join(tally.faults, "\n"));
  EXPECT_GT(tally.whole, 0);
  EXPECT_GT(tally.refused, 0);
  std::printf("%s\n", tally.text().c_str());
}

int env_int(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != 0 ? std::atoi(v) : fallback;
}

// The child of a kill round: a server at generation `from` saving one
// generation after another, telling the parent each one finished.
[[noreturn]] void save_forever(const fs::path& dir, std::uint64_t from, int out) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  Running server(from);
  if (from == 0) server.shared.with([](World& w) { w.mark_all_dirty(); });
  for (;;) {
    server.next();
    if (!server.save(dir)) ::_exit(2);
    const std::uint64_t g = server.generation;
    (void)!::write(out, &g, sizeof g);
  }
}

// Rounds of kill -9 at a random moment of a server saving generation after
// generation, and rounds of a random fault, against one save folder whose
// world changes each generation. KELVO_SAVE_SOAK_ROUNDS sets the kill
// rounds (the fault rounds are as many); the figures are printed.
TEST(SaveSoak, KillsAndFaultsNeverLoseAWholeSave) {
  const int kills = env_int("KELVO_SAVE_SOAK_ROUNDS", 24);
  kelvo::testing::TempDir root("kelvo-soak", kelvo::testing::TempDir::memory_base());
  const fs::path dir = root / "save";
  fs::create_directories(dir);
  Generations gens;
  Tally kill_tally, fault_tally;
  std::mt19937_64 rng(env_int("KELVO_SAVE_SOAK_SEED", 20'261'225));
  std::uint64_t on_disk = 0;  // the generation the last start loaded
  for (int round = 0; round < 2 * kills; ++round) {
    if (round % 2 == 0) {
      // A kill.
      int progress[2];
      ASSERT_EQ(::pipe(progress), 0);
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        ::close(progress[0]);
        save_forever(dir, on_disk, progress[1]);
      }
      ::close(progress[1]);
      std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(500, 40'000)(rng)));
      ::kill(child, SIGKILL);
      int status = 0;
      ::waitpid(child, &status, 0);
      std::uint64_t done = on_disk, got = 0;
      while (::read(progress[0], &got, sizeof got) == static_cast<ssize_t>(sizeof got)) done = got;
      ::close(progress[0]);
      ++kill_tally.rounds;
      // At least the last finished save, at most the one after it.
      Outcome o = start_at(dir, gens, done, done + 1, done == 0);
      kill_tally.count(o, fmt::format("kill round {} (finished {})", round, done));
      if (o.start == Start::Whole) on_disk = o.generation;
    } else {
      // A fault.
      static constexpr FileCall kinds[] = {FileCall::Open,   FileCall::Write,  FileCall::Fsync, FileCall::Close,
                                          FileCall::Rename, FileCall::Unlink, FileCall::Mkdir, FileCall::Stat};
      FaultCase c;
      c.rule.call = kinds[std::uniform_int_distribution<int>(0, 7)(rng)];
      c.rule.err = ERRORS[std::uniform_int_distribution<int>(0, 3)(rng)];
      c.rule.nth = std::uniform_int_distribution<int>(1, 30)(rng);
      c.rule.after = c.rule.call == FileCall::Rename && rng() % 2 == 0;
      if (rng() % 8 == 0) {
        static const char* parts[] = {"/settlements/", "/travelers/", "/world.ksave", "/overlays.ksave"};
        c.rule.nth = 0;
        c.rule.path_part = parts[rng() % 4];
        c.stays = true;
      }
      Tally one;
      run_case(dir, on_disk, c, gens, one);
      fault_tally.rounds += one.rounds;
      fault_tally.whole += one.whole;
      fault_tally.nothing += one.nothing;
      fault_tally.refused += one.refused;
      fault_tally.mismatches += one.mismatches;
      for (auto& f : one.faults) {
        if (fault_tally.faults.size() < 20) fault_tally.faults.push_back(f);
      }
      if (one.mismatches > 0) break;
      on_disk += 2;
    }
    if (kill_tally.mismatches > 0) break;
  }
  std::printf("kill rounds: %s\nfault rounds: %s\n", kill_tally.text().c_str(), fault_tally.text().c_str());
  EXPECT_EQ(kill_tally.mismatches, 0) << fmt::format("{}", fmt::join(kill_tally.faults, "\n"));
  EXPECT_EQ(fault_tally.mismatches, 0) << fmt::format("{}", fmt::join(fault_tally.faults, "\n"));
  EXPECT_GT(kill_tally.whole, 0);
}

}  // namespace
