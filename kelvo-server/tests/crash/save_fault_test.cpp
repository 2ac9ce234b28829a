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
#include <tuple>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "kelvo/server/chat/roster.hpp"
#include "kelvo/server/nav/data.hpp"
#include "kelvo/server/orders/inline.hpp"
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

constexpr protocol::Role STAFF = protocol::Role::Gm;

// The player who first joins in generation g.
PlayerId newcomer(std::uint64_t g) {
  PlayerId p{};
  p[0] = 2;
  for (int i = 0; i < 8; ++i) p[1 + i] = static_cast<std::uint8_t>(g >> (8 * i));
  return p;
}

// The world of generation g, reached from generation 0 one step at a time,
// each step made as the game makes it and marking what it changed. What the
// world holds after a generation depends on g alone, so that a server that
// restarts from disk goes on as one that never stopped.
class Evolving {
 public:
  // Generation 0 in a new world, everything marked.
  static void begin(World& w) {
    for (int i = 0; i < 5; ++i) found(w, i);
    w.spawn_unit(owner(), protocol::UnitKind::Scout,
                 protocol::SpherePath{{Vec3{0, 0, 1}, glm::normalize(Vec3{0.001, 0, 1})}, 0.0, 1.0});
    w.chat_state.roster[owner()] = PlayerMeta{"ada", 0.0, 0, static_cast<std::uint8_t>(STAFF)};
    w.mark_all_dirty();
  }

  static void advance(SharedWorld& shared, std::uint64_t g) {
    shared.with([&](World& w) { step(w, g); });
    if (g % 5 != 0) return;
    // A settlement founded every tenth generation from the fifth, and
    // taken away five generations later: given up (its hall and house go,
    // its villagers take to the road) or its town hall demolished by its
    // owner, as a player does it.
    const std::uint64_t k = g / 5;
    if (k % 2 == 1) {
      shared.with([&](World& w) { found(w, static_cast<double>(10 + g % 50)); });
      return;
    }
    const auto spare = shared.with([](World& w) { return w.settlements.rbegin()->first; });
    if (k % 4 == 2) {
      shared.with([&](World& w) { give_up(w, spare); });
    } else {
      static nav::NavData nav;
      server::handle_demolish(shared, nav, owner(), town_hall_of(spare).value);
    }
  }

 private:
  static void step(World& w, std::uint64_t g) {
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
    // Every house restocked, wherever its file is.
    for (const auto& [id, b] : w.buildings) {
      if (b.kind != protocol::BuildingKind::House) continue;
      protocol::BuildingRecord& house = *w.buildings.find(id);
      house.stock = protocol::Stock{{protocol::Resource::Wood, static_cast<std::uint32_t>(g)}};
      if (auto s = w.settlement_links.settlement_of_building(id)) {
        w.settlement_links.mark_dirty(*s);
      } else {
        w.save_marks.mark_world();
      }
    }
    // A player joins for the first time, and the staff member comes back.
    w.player_names[newcomer(g)] = fmt::format("p{}", g);
    w.chat_state.roster[newcomer(g)] = PlayerMeta{fmt::format("p{}", g), static_cast<double>(g), g};
    w.chat_state.roster[owner()].last_seen_unix = g;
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
  }

  // A town hall with three villagers and a house beside it.
  static SettlementId found(World& w, double where) {
    const auto b = w.add_building(owner(), protocol::BuildingKind::TownHall, spot(where), 0, {}, {}, true,
                                  w.settlements.empty(), 1, {});
    const SettlementId sid{b.id};
    w.ensure_settlement(BuildingId{b.id});
    w.link_building_settlement(BuildingId{b.id});
    for (int k = 0; k < 3; ++k) {
      const auto u = w.spawn_unit(owner(), protocol::UnitKind::Villager, protocol::SpherePath::stationary(spot(where)));
      w.settlement_links.link_unit(UnitId{u.id}, sid);
    }
    const auto house =
        w.add_building(owner(), protocol::BuildingKind::House, spot(where + 0.02), 0, {}, {}, true, false, 1, {});
    w.settlement_links.link_building(BuildingId{house.id}, sid);
    w.settlement_links.mark_dirty(sid);
    w.save_marks.mark_all();
    return sid;
  }
  // Its villagers take to the road; its hall and house go.
  static void give_up(World& w, SettlementId sid) {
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
};

// What a save holds of a world, compared whole.
struct Print {
  std::uint64_t clock = 0;
  std::uint32_t vein = 0;
  // population, villagers, buildings
  std::map<std::uint64_t, std::tuple<std::uint32_t, std::size_t, std::size_t>> settlements;
  std::size_t travellers = 0;
  double scout_depart = -1;
  std::map<std::uint64_t, std::pair<protocol::BuildingKind, std::uint32_t>> buildings;  // kind, wood
  std::size_t players = 0;
  // The roster's size, the staff member's last visit and rank.
  std::size_t roster = 0;
  std::uint64_t staff_seen = 0;
  std::optional<std::uint8_t> staff_role;
  friend bool operator==(const Print&, const Print&) = default;
};

Print print_of(const World& w) {
  Print p;
  p.clock = static_cast<std::uint64_t>(w.clock);
  if (auto v = w.veins.changed_amounts().find(VeinId{1}); v != w.veins.changed_amounts().end()) p.vein = v->second;
  for (const auto& [id, s] : w.settlements) {
    p.settlements[id.value] = {s.population, w.settlement_links.units_of(id).size(),
                               w.settlement_links.buildings_of(id).size()};
  }
  for (const auto& [id, u] : w.units) {
    if (!w.settlement_links.unit_linked(id)) ++p.travellers;
    if (u.kind == protocol::UnitKind::Scout) p.scout_depart = u.path.depart;
  }
  for (const auto& [id, b] : w.buildings) p.buildings[id.value] = {b.kind, b.stock.amount_of(protocol::Resource::Wood)};
  p.players = w.player_names.size();
  p.roster = w.chat_state.roster.size();
  if (auto r = w.chat_state.roster.find(owner()); r != w.chat_state.roster.end()) {
    p.staff_seen = r->second.last_seen_unix;
    p.staff_role = r->second.staff_role;
  }
  return p;
}

std::string text_of(const Print& p) {
  std::string s = fmt::format("clock {} vein {} travellers {} scout {} players {} roster {} staff seen {} settlements",
                              p.clock, p.vein, p.travellers, p.scout_depart, p.players, p.roster, p.staff_seen);
  for (const auto& [id, v] : p.settlements) {
    s += fmt::format(" {}:{}/{}/{}", id, std::get<0>(v), std::get<1>(v), std::get<2>(v));
  }
  s += " buildings";
  for (const auto& [id, b] : p.buildings) s += fmt::format(" {}:{}", id, b.second);
  return s;
}

World start_world() {
  World w{WorldSettings{}};
  w.wall_clock = [] { return std::uint64_t{1'741'348'800}; };
  return w;
}

// The prints of every generation, computed once.
class Generations {
 public:
  Generations() : shared_(start_world()) { Evolving::begin(shared_.world); }
  const Print& at(std::uint64_t g) {
    while (prints_.size() <= g) {
      if (!prints_.empty()) Evolving::advance(shared_, prints_.size());
      prints_.push_back(print_of(shared_.world));
    }
    return prints_[g];
  }

 private:
  SharedWorld shared_;
  std::vector<Print> prints_;
};

// A start as the server makes it: the world, then the roster of its folder.
kelvo::Result<void> start_from(World& w, const fs::path& dir) {
  if (auto r = persist::restore_at_start(w, dir); !r) return r;
  return roster::load(w, dir);
}

// A running server's world at generation g, as a start that loaded it holds
// it (no marks), or a new one at 0 (everything marked); or the world a start
// found on disk, at the generation of its clock.
struct Running {
  explicit Running(std::uint64_t g) : shared(start_world()) {
    Evolving::begin(shared.world);
    for (std::uint64_t k = 1; k <= g; ++k) Evolving::advance(shared, k);
    if (g > 0) (void)persist::take_marks(shared.world);
    generation = g;
  }
  explicit Running(World loaded) : shared(std::move(loaded)) {
    generation = static_cast<std::uint64_t>(shared.world.clock);
  }
  // The server a start makes of the folder: none when it refuses; a new
  // world at generation 0 when there is no save yet.
  static std::unique_ptr<Running> from_disk(const fs::path& dir) {
    World w = start_world();
    w.clock = -1;
    if (!start_from(w, dir)) return nullptr;
    if (w.clock == -1) return std::make_unique<Running>(0);
    return std::make_unique<Running>(std::move(w));
  }
  void next() {
    ++generation;
    Evolving::advance(shared, generation);
  }
  kelvo::Result<void> save(const fs::path& dir) { return persist::save_now(shared, dir); }
  // The next generation's save as save_now writes it, stopped after the
  // named step as a kill would stop it.
  void save_cut(const fs::path& dir, std::string_view after) {
    persist::SaveSnapshot snap = shared.with([&](World& w) {
      persist::SaveSnapshot taken = persist::snapshot_world(w, dir);
      taken.roster = roster::save_text(w, dir);
      return taken;
    });
    bool stop = false;
    (void)persist::write_snapshot(snap, [&](std::string_view step) { return stop = stop || step == after; });
  }

  SharedWorld shared;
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
  kelvo::testing::LogCapture roster_log("kelvo_server::chat");
  auto r = start_from(w, dir);
  if (!r) {
    const std::string said = log.text() + roster_log.text();
    const bool named = r.error().message().find(dir.string()) != std::string::npos &&
                       log.count("error ") + roster_log.count("error ") == 1 &&
                       said.find(dir.string()) != std::string::npos;
    return {named ? Start::Refused : Start::Mismatch, 0, fmt::format("refused: {}\n{}", r.error().message(), said)};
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
  void add(const Tally& other) {
    rounds += other.rounds;
    whole += other.whole;
    nothing += other.nothing;
    refused += other.refused;
    mismatches += other.mismatches;
    for (const auto& f : other.faults) {
      if (faults.size() < 20) faults.push_back(f);
    }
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

// The state a start meets: generation `from` whole on disk, then the save
// to the next one cut short after a step (a kill there), or a leftover
// beside a whole save, or a save from before manifests.
struct StartBase {
  std::string what;
  std::uint64_t lowest = 0, highest = 0;  // the generations a start may load
};

// A start under one fault loads one of the base's generations whole, or
// refuses naming a file; the start after it, the fault gone, loads one whole.
// Returns the generation the folder then holds (none on a mismatch).
std::optional<std::uint64_t> run_start_case(const fs::path& dir, const StartBase& base, const FaultRule& rule,
                                            Generations& gens, Tally& tally) {
  const std::string what = fmt::format("{}, start meeting {} {} #{}{}{}", base.what, file_call_name(rule.call),
                                       std::strerror(rule.err), rule.nth,
                                       rule.path_part.empty() ? "" : " on " + rule.path_part,
                                       rule.after ? " after it happened" : "");
  {
    FileFaults faults(dir, {rule});
    ++tally.rounds;
    tally.count(start_at(dir, gens, base.lowest, base.highest, base.lowest == 0), what);
  }
  ++tally.rounds;
  Outcome o = start_at(dir, gens, base.lowest, base.highest, base.lowest == 0);
  if (o.start == Start::Refused) o = {Start::Mismatch, 0, "refused once the fault was gone: " + o.detail};
  tally.count(o, what + ", then");
  if (o.start == Start::Mismatch) return std::nullopt;
  return o.generation;
}

// Writes the base into `dir`, which holds generation `from` whole.
StartBase make_start_base(const fs::path& dir, std::uint64_t from, int kind) {
  Running server(from);
  server.next();
  switch (kind) {
    case 0:
      server.save_cut(dir, "giornale");
      return {fmt::format("generation {} with the journal to {} to complete", from, from + 1), from + 1, from + 1};
    case 1:
      server.save_cut(dir, "rinomina world.ksave");
      return {fmt::format("generation {} with the journal to {} half carried out", from, from + 1), from + 1, from + 1};
    case 2: {
      // Every settlement file of the last save kept as it was, then given
      // back beside the new save: the ones it names are replaced, the
      // others (a settlement gone since) are leftovers.
      const fs::path kept = dir.string() + ".kept";
      fs::copy(dir / "settlements", kept, fs::copy_options::recursive);
      (void)server.save(dir);
      for (const auto& e : fs::directory_iterator(kept)) {
        if (!fs::exists(dir / "settlements" / e.path().filename())) fs::copy(e.path(), dir / "settlements");
      }
      fs::remove_all(kept);
      return {fmt::format("generation {} with the leftovers of {}", from + 1, from), from + 1, from + 1};
    }
    default:
      fs::remove(dir / "save.manifest");
      return {fmt::format("generation {} saved before manifests", from), from, from};
  }
}

// Every call of a start failing in turn, of every kind (the folder listings
// included), with EIO and EACCES, and every rename of a start failing after
// it happened: against a start that completes a committed journal, one that
// completes a journal half carried out, one beside leftovers of gone
// settlements (a given-up one, a demolished town hall's), and one of a save
// from before manifests. Every start loads one whole generation or refuses
// naming a file; the next one loads it.
TEST(SaveFaults, EveryCallOfAStartFailingLoadsOneWholeSaveOrRefuses) {
  kelvo::testing::TempDir root("kelvo-start-faults", kelvo::testing::TempDir::memory_base());
  Generations gens;
  Tally tally;
  int folder = 0;
  for (std::uint64_t from : {std::uint64_t{9}, std::uint64_t{19}}) {
    const fs::path on_disk = root / fmt::format("disk-{}", from);
    {
      Running server(0);
      server.shared.with([](World& w) { w.mark_all_dirty(); });
      for (std::uint64_t g = 1; g <= from; ++g) {
        server.next();
        ASSERT_TRUE(server.save(on_disk));
      }
    }
    for (int kind = 0; kind < 4; ++kind) {
      const fs::path base = root / fmt::format("base-{}-{}", from, kind);
      fs::copy(on_disk, base, fs::copy_options::recursive);
      const StartBase made = make_start_base(base, from, kind);
      std::map<FileCall, int> calls;
      {
        const fs::path probe = root / fmt::format("probe-{}-{}", from, kind);
        fs::copy(base, probe, fs::copy_options::recursive);
        FileFaults counting(probe);
        World w = start_world();
        ASSERT_TRUE(start_from(w, probe)) << made.what;
        for (FileCall call : ALL_FILE_CALLS) calls[call] = counting.count(call);
      }
      EXPECT_GT(calls[FileCall::Stat], 5) << made.what;
      EXPECT_GT(calls[FileCall::OpenDir], 0) << made.what;
      std::vector<FaultRule> rules;
      for (FileCall call : ALL_FILE_CALLS) {
        for (int err : {EIO, EACCES}) {
          for (int n = 1; n <= calls[call]; ++n) rules.push_back({call, err, n, "", false});
        }
      }
      for (int n = 1; n <= calls[FileCall::Rename]; ++n) rules.push_back({FileCall::Rename, EIO, n, "", true});
      for (const FaultRule& rule : rules) {
        const fs::path dir = root / fmt::format("case-{}", folder++);
        fs::copy(base, dir, fs::copy_options::recursive);
        (void)run_start_case(dir, made, rule, gens, tally);
        fs::remove_all(dir);
      }
    }
  }
  EXPECT_EQ(tally.mismatches, 0) << tally.text() << "\n" << fmt::format("{}", fmt::join(tally.faults, "\n"));
  EXPECT_GT(tally.refused, 0);
  std::printf("%s\n", tally.text().c_str());
}

int env_int(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != 0 ? std::atoi(v) : fallback;
}

// The child of a kill round: a server that starts from the folder as the
// last kill left it (finishing what that kill cut short), then saves one
// generation after another, telling the parent each one finished.
[[noreturn]] void save_forever(const fs::path& dir, int out) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  auto server = Running::from_disk(dir);
  if (!server) ::_exit(3);
  if (server->generation == 0) server->shared.with([](World& w) { w.mark_all_dirty(); });
  const std::uint64_t started = server->generation;
  (void)!::write(out, &started, sizeof started);
  for (;;) {
    server->next();
    if (!server->save(dir)) ::_exit(2);
    const std::uint64_t g = server->generation;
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
  Tally kill_tally, fault_tally, start_tally;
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
        save_forever(dir, progress[1]);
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
    } else if (round % 4 == 3) {
      // A start under a fault, after a save cut short or beside leftovers.
      FaultRule rule;
      rule.call = ALL_FILE_CALLS[std::uniform_int_distribution<int>(0, std::size(ALL_FILE_CALLS) - 1)(rng)];
      rule.err = ERRORS[std::uniform_int_distribution<int>(0, 3)(rng)];
      rule.nth = std::uniform_int_distribution<int>(1, 20)(rng);
      rule.after = rule.call == FileCall::Rename && rng() % 2 == 0;
      const StartBase base = make_start_base(dir, on_disk, static_cast<int>(rng() % 3));
      Tally one;
      const auto now = run_start_case(dir, base, rule, gens, one);
      start_tally.add(one);
      if (!now) break;
      on_disk = *now;
    } else {
      // A fault in a save.
      FaultCase c;
      c.rule.call = ALL_FILE_CALLS[std::uniform_int_distribution<int>(0, std::size(ALL_FILE_CALLS) - 1)(rng)];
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
      fault_tally.add(one);
      if (one.mismatches > 0) break;
      on_disk += 2;
    }
    if (kill_tally.mismatches > 0) break;
  }
  std::printf("kill rounds: %s\nfault rounds: %s\nstart fault rounds: %s\n", kill_tally.text().c_str(),
              fault_tally.text().c_str(), start_tally.text().c_str());
  EXPECT_EQ(kill_tally.mismatches, 0) << fmt::format("{}", fmt::join(kill_tally.faults, "\n"));
  EXPECT_EQ(fault_tally.mismatches, 0) << fmt::format("{}", fmt::join(fault_tally.faults, "\n"));
  EXPECT_EQ(start_tally.mismatches, 0) << fmt::format("{}", fmt::join(start_tally.faults, "\n"));
  EXPECT_GT(kill_tally.whole, 0);
}

}  // namespace
