// Save files: their bytes, saving by marks, loading, migration of the older
// layouts and the loader's refusals.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>

#include <fmt/ranges.h>

#include "kelvo/protocol/catalogue.hpp"
#include "kelvo/server/chat/roster.hpp"
#include "kelvo/server/orders/inline.hpp"
#include "kelvo/server/persist/format.hpp"
#include "kelvo/server/persist/load.hpp"
#include "kelvo/server/persist/records.hpp"
#include "kelvo/server/persist/save.hpp"
#include "kelvo/testing/log_capture.hpp"
#include "kelvo/testing/temp_dir.hpp"

#include "file_faults.hpp"
#include "persist_fixture.hpp"

using namespace server;
using namespace server::testing;
using namespace persist;
namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

namespace {

const Bytes HEADER = {'K', 'S', 'A', 'V', 'E', 0, 1, 0};

Bytes with_header(std::initializer_list<std::uint8_t> body) {
  Bytes b = HEADER;
  b.insert(b.end(), body);
  return b;
}

Bytes encoded(const kelvo::Result<codec::Bytes>& r) {
  EXPECT_TRUE(r.has_value());
  return r ? *r : Bytes{};
}

World fresh_world() { return World(WorldSettings{}); }

// The records of every file of two worlds are the same.
void expect_same_world(const World& a, const World& b, const std::string& what) {
  EXPECT_EQ(world_record(a), world_record(b)) << what;
  EXPECT_EQ(overlay_record(a), overlay_record(b)) << what;
  const auto ea = next_event_times(a), eb = next_event_times(b);
  std::set<SettlementId> ids;
  for (const auto& [id, s] : a.settlements) ids.insert(id);
  for (const auto& [id, s] : b.settlements) ids.insert(id);
  for (SettlementId id : ids) EXPECT_EQ(settlement_record(a, id, ea), settlement_record(b, id, eb)) << what << " " << id;
  EXPECT_EQ(traveler_records(a, ea), traveler_records(b, eb)) << what;
}

// The clock moves on and a running server saves: the folder then loads as
// the world is, every file of it.
void expect_next_save_whole(WorkingWorld& ww, const fs::path& dir, const std::string& what) {
  ww.shared.with([](World& w) {
    w.clock += 0.001;
    w.save_marks.mark_world();
  });
  ASSERT_TRUE(save_now(ww.shared, dir)) << what;
  World back = fresh_world();
  ASSERT_TRUE(load_world(back, dir)) << what;
  expect_same_world(back, ww.w(), what);
}

World started_world(double clock) {
  World w = fresh_world();
  w.wall_clock = [] { return std::uint64_t{1'741'348'800}; };
  w.clock = clock;
  return w;
}

// A house beside the second player's town hall, of its settlement.
BuildingId house_beside_other_hall(WorkingWorld& ww) {
  const BuildingId house{ww.w().add_building(ww.other, protocol::BuildingKind::House, at(410, 400), 0, {}, {}, true,
                                             false, 1.0f, std::nullopt)
                             .id};
  ww.w().link_building_settlement(house);
  return house;
}

// 40 wood into a house of no settlement, marked as play marks it.
void restock(SharedWorld& shared, BuildingId house) {
  shared.with([&](World& w) {
    w.buildings.find(house)->stock.add(protocol::Resource::Wood, 40);
    w.save_marks.mark_world();
  });
}

// ---- bytes -------------------------------------------------------------------

TEST(SaveFormat, RecordBytes) {
  // Empty overlays and an empty traveller face: header, layout 0, two empty lists.
  EXPECT_EQ(encoded(encode_overlays({})), with_header({0, 0, 0}));
  EXPECT_EQ(encoded(encode_travelers({})), with_header({0, 0, 0}));

  // The world record: header, layout 2, then the seed as a varint.
  WorldFileV4 world;
  world.config = in_process_config();
  Bytes w = encoded(encode_world(world));
  ASSERT_GT(w.size(), 12u);
  EXPECT_EQ(Bytes(w.begin(), w.begin() + 12), with_header({2, 0xCA, 0xC8, 0x1F}));
  // It ends with the owner: absent is one 0 byte, present 1 and the 32 id bytes.
  EXPECT_EQ(w.back(), 0);
  const PlayerId owner = pid(7);
  world.owner = owner;
  const Bytes owned = encoded(encode_world(world));
  ASSERT_EQ(owned.size(), w.size() + 32);
  EXPECT_EQ(owned[w.size() - 1], 1);
  EXPECT_EQ(Bytes(owned.end() - 32, owned.end()), Bytes(owner.begin(), owner.end()));
  world.owner.reset();
  // No password is one 0 byte; three letters are 1, 3 and the letters. The
  // password follows the four varints (8, 1, 15, 7) and the time scale.
  const std::size_t password_at = 12 + 4 + 8;
  EXPECT_EQ(w[password_at], 0);
  world.config.password = "abc";
  w = encoded(encode_world(world));
  EXPECT_EQ(Bytes(w.begin() + password_at, w.begin() + password_at + 5), (Bytes{1, 3, 'a', 'b', 'c'}));

  // Resource lists go by name: Apples, Clay, Wood.
  Settlement s;
  s.resource_workers = {{protocol::Resource::Wood, 1}, {protocol::Resource::Clay, 2}, {protocol::Resource::Apples, 3}};
  const SettlementFile f = settlement_fields(s);
  ASSERT_EQ(f.resource_counts.size(), 3u);
  EXPECT_EQ(f.resource_counts[0].first, protocol::Resource::Apples);
  EXPECT_EQ(f.resource_counts[1].first, protocol::Resource::Clay);
  EXPECT_EQ(f.resource_counts[2].first, protocol::Resource::Wood);

  // A unit with no live event writes minus infinity as its last eight bytes.
  JobRecord j = job_record(UnitId{3}, JobState::for_order({}, false), -std::numeric_limits<double>::infinity());
  Bytes jb = codec::to_bytes(j);
  double tail = 0;
  std::memcpy(&tail, jb.data() + jb.size() - 8, 8);
  EXPECT_TRUE(std::isinf(tail) && tail < 0);
}

TEST(SaveFormat, ReadersRefuse) {
  const fs::path p = "x/world.ksave";
  WorldFileV4 world;
  world.config = in_process_config();
  const Bytes good = encoded(encode_world(world));
  enum class Want { Record, HeaderError, DecodeError };
  struct Case {
    const char* what;
    Bytes bytes;
    Want want;
  };
  Bytes v2 = good;
  v2[6] = 2;
  Bytes bad_magic = good;
  bad_magic[0] = 'k';
  Bytes layout3 = good;
  layout3[8] = 3;
  Bytes trailing = good;
  trailing.insert(trailing.end(), {1, 2, 3});
  const Case cases[] = {
      {"shorter than the header", Bytes(good.begin(), good.begin() + 7), Want::HeaderError},
      {"version 2", v2, Want::HeaderError},
      {"another magic", bad_magic, Want::HeaderError},
      {"the header and nothing else", HEADER, Want::DecodeError},
      {"layout 3", layout3, Want::DecodeError},
      {"bytes after the record", trailing, Want::Record},
  };
  for (const Case& c : cases) {
    auto r = decode_world(c.bytes, p);
    switch (c.want) {
      case Want::Record: EXPECT_TRUE(r.has_value()) << c.what; break;
      case Want::HeaderError:
        ASSERT_FALSE(r.has_value()) << c.what;
        EXPECT_EQ(r.error().message(), "x/world.ksave: intestazione non riconosciuta") << c.what;
        break;
      case Want::DecodeError:
        ASSERT_FALSE(r.has_value()) << c.what;
        EXPECT_EQ(r.error().message().find("intestazione"), std::string::npos) << c.what;
        break;
    }
  }
  // A varint32 of five bytes: a last byte of 0x0F is a value, 0x10 too long.
  for (std::uint8_t last : {std::uint8_t{0x0F}, std::uint8_t{0x10}}) {
    Bytes b = HEADER;
    b.insert(b.end(), {1, 5, 0x80, 0x80, 0x80, 0x80, last});  // seed 5, max_players
    b.resize(b.size() + 64, 0);
    EXPECT_EQ(decode_world(b, p).has_value(), last == 0x0F);
  }
  // Overlays accept only layout 0.
  EXPECT_FALSE(decode_overlays(with_header({1, 0, 0}), p).has_value());
}

// ---- saving ------------------------------------------------------------------

TEST(SaveWorld, WritesOnlyWhatIsMarkedInItsOrder) {
  kelvo::testing::TempDir dir("kelvo-save");
  WorkingWorld ww;
  World& w = ww.w();
  w.save_marks.clear();
  w.settlement_links.clear_dirty();
  ASSERT_TRUE(save_world(w, dir.path()));
  EXPECT_TRUE(files_under(dir.path()).empty());

  w.mark_all_dirty();
  ASSERT_TRUE(save_world(w, dir.path()));
  auto files = files_under(dir.path());
  std::vector<std::string> names;
  for (const auto& [name, bytes] : files) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"overlays.ksave", "save.manifest",
                                             fmt::format("settlements/{}.ksave", ww.hall.value),
                                             fmt::format("settlements/{}.ksave", ww.other_hall.value),
                                             "travelers/0.ksave", "travelers/1.ksave", "travelers/2.ksave",
                                             "travelers/3.ksave", "travelers/4.ksave", "travelers/5.ksave",
                                             "world.ksave"}));
  EXPECT_FALSE(w.save_marks.world_dirty() || w.save_marks.overlays_dirty() || w.save_marks.travellers_dirty() || !w.settlement_links.dirty().empty());
  // The scout on +y is filed on face 2 only.
  auto face2 = decode_travelers(files["travelers/2.ksave"], "2");
  ASSERT_TRUE(face2);
  ASSERT_EQ(face2->units.size(), 1u);
  EXPECT_EQ(face2->units[0].id, ww.scout.value);
  EXPECT_EQ(files["travelers/0.ksave"], with_header({0, 0, 0}));

  // One changed settlement rewrites its file alone; a removed one loses it.
  const auto before = files_under(dir.path());
  w.settlements.at(ww.settlement()).population = 10;
  w.settlement_links.mark_dirty(ww.settlement());
  w.settlements.erase(settlement_of(ww.other_hall));
  w.settlement_links.mark_dirty(settlement_of(ww.other_hall));
  w.settlement_links.mark_dirty(SettlementId{777});  // never had a file
  ASSERT_TRUE(save_world(w, dir.path()));
  auto after = files_under(dir.path());
  EXPECT_FALSE(after.contains(fmt::format("settlements/{}.ksave", ww.other_hall.value)));
  for (const auto& [name, bytes] : after) {
    // The manifest names one settlement file less.
    if (name == fmt::format("settlements/{}.ksave", ww.hall.value) || name == "save.manifest") {
      EXPECT_NE(bytes, before.at(name)) << name;
    } else {
      EXPECT_EQ(bytes, before.at(name)) << name;
    }
  }
  auto manifest = read_manifest(dir.path());
  ASSERT_TRUE(manifest && *manifest);
  EXPECT_FALSE((*manifest)->files.contains(fmt::format("settlements/{}.ksave", ww.other_hall.value)));
  EXPECT_EQ((*manifest)->files.size(), after.size() - 1);
}

TEST(SaveWorld, FailuresKeepEveryMark) {
  kelvo::testing::TempDir dir("kelvo-save");
  WorkingWorld ww;
  World& w = ww.w();
  w.mark_all_dirty();
  // The save directory's parent is a file: nothing can be created.
  write_bytes(dir / "blocker", {1});
  auto failed = save_world(w, dir / "blocker" / "save");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code(), std::errc::not_a_directory);
  EXPECT_TRUE(w.save_marks.world_dirty() && w.save_marks.overlays_dirty() && w.save_marks.travellers_dirty());
  EXPECT_EQ(w.settlement_links.dirty().size(), 2u);

  // A rename that fails (world.ksave is a folder) takes world.tmp away,
  // leaves the old file's place untouched, and stops the save before the
  // others.
  fs::create_directories(dir / "s" / "world.ksave" / "keep");
  ASSERT_FALSE(save_world(w, dir / "s"));
  EXPECT_FALSE(fs::exists(dir / "s" / "world.tmp"));
  EXPECT_TRUE(fs::is_directory(dir / "s" / "world.ksave" / "keep"));
  EXPECT_FALSE(fs::exists(dir / "s" / "overlays.ksave"));
  EXPECT_TRUE(w.save_marks.world_dirty());
  // Fixed, the next save writes everything again over the leftover.
  fs::remove_all(dir / "s" / "world.ksave");
  ASSERT_TRUE(save_world(w, dir / "s"));
  EXPECT_FALSE(fs::exists(dir / "s" / "world.tmp"));
  EXPECT_TRUE(fs::is_regular_file(dir / "s" / "travelers" / "5.ksave"));
}

// A settlement given up while its file cannot be deleted (chattr +i: every
// unlink refused) never comes back: the save succeeds, says so, and its
// manifest no longer names the file, so no later start loads it, the house
// it held included; each start tries to remove it again and says so, and
// the first that can removes it. A folder of a save from before manifests
// (whose every file loads) still keeps the mark instead, the save reporting
// the file, until a save can delete it.
TEST(SaveWorld, AGivenUpSettlementWhoseFileCannotBeDeletedNeverComesBack) {
  for (const bool named : {true, false}) {
    SCOPED_TRACE(named ? "a save with its manifest" : "a save from before manifests");
    kelvo::testing::TempDir dir("kelvo-save");
    WorkingWorld ww;
    World& w = ww.w();
    const SettlementId gone = settlement_of(ww.other_hall);
    const BuildingId house = house_beside_other_hall(ww);
    ASSERT_EQ(w.settlement_links.settlement_of_building(house), gone);
    w.mark_all_dirty();
    ASSERT_TRUE(save_world(w, dir.path()));
    if (!named) fs::remove(dir / "save.manifest");
    const std::string file = fmt::format("settlements/{}.ksave", ww.other_hall.value);

    // Given up: its hall and its house go with it.
    for (BuildingId b : {ww.other_hall, house}) {
      w.settlement_links.unlink_building(b);
      w.remove_building(b);
    }
    w.settlements.erase(gone);
    w.settlement_links.mark_dirty(gone);
    w.settlements.at(ww.settlement()).population = 10;
    w.settlement_links.mark_dirty(ww.settlement());
    w.save_marks.mark_world();
    {
      FileFaults immutable(dir.path(), {{FileCall::Unlink, EPERM, 0, file}});
      kelvo::testing::LogCapture log("kelvo_server::persist");
      auto r = save_world(w, dir.path());
      const std::string undeletable = fmt::format("{} non cancellato: ", file);
      EXPECT_EQ(log.count(undeletable), 1u) << log.text();
      EXPECT_FALSE(w.save_marks.world_dirty());
      if (!named) {
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().message().starts_with(undeletable)) << r.error().message();
        EXPECT_EQ(w.settlement_links.dirty(), (std::set<SettlementId>{gone}));
      } else {
        ASSERT_TRUE(r) << r.error().message();
        EXPECT_TRUE(w.settlement_links.dirty().empty());
        EXPECT_TRUE(fs::exists(dir / file));
        auto manifest = read_manifest(dir.path());
        ASSERT_TRUE(manifest && *manifest);
        EXPECT_FALSE((*manifest)->files.contains(file));

        // Restarted with the file still undeletable: not loaded, and said.
        for (int start = 0; start < 2; ++start) {
          World back = started_world(0);
          kelvo::testing::LogCapture said("kelvo_server::persist");
          ASSERT_TRUE(restore_at_start(back, dir.path()));
          EXPECT_FALSE(back.settlements.contains(gone)) << start;
          EXPECT_FALSE(back.buildings.contains(house)) << start;
          EXPECT_EQ(back.settlements.at(ww.settlement()).population, 10u) << start;
          EXPECT_EQ(said.count(fmt::format("{}: non fa parte del salvataggio in vigore", (dir / file).string())), 1u)
              << said.text();
          EXPECT_TRUE(fs::exists(dir / file));
        }
      }
    }
    if (!named) {
      // The next save tries again and deletes it.
      ASSERT_TRUE(save_world(w, dir.path()));
      EXPECT_FALSE(fs::exists(dir / file));
      EXPECT_TRUE(w.settlement_links.dirty().empty());
      continue;
    }
    // The first start that can remove it does.
    World back = started_world(0);
    kelvo::testing::LogCapture said("kelvo_server::persist");
    ASSERT_TRUE(restore_at_start(back, dir.path()));
    EXPECT_FALSE(fs::exists(dir / file));
    EXPECT_EQ(said.count(fmt::format("{}: non fa parte del salvataggio in vigore (save.manifest): rimosso",
                                     (dir / file).string())),
              1u)
        << said.text();
    EXPECT_FALSE(back.settlements.contains(gone));
    expect_same_world(back, w, "after the leftover went");
  }
}

// Three settlements, one with villagers, and a scout on the road; the same
// world a while later: its clock and a vein moved on, the first settlement
// grew, the second lost its town hall and its villagers took to the road
// (its file goes while the travellers' files take them in), a third was
// founded. The later world carries the marks of exactly those changes.
World cut_world(bool later) {
  World w{WorldSettings{}};
  const PlayerId p = pid(4);
  std::vector<BuildingId> halls;
  for (int i = 0; i < 2; ++i) {
    const auto b = w.add_building(p, protocol::BuildingKind::TownHall, at(60.0 * i, 0), 0, {}, {}, true, i == 0, 1, {});
    halls.push_back(BuildingId{b.id});
    w.ensure_settlement(halls.back());
    for (int k = 0; k < 3; ++k) {
      const auto u = w.spawn_unit(p, protocol::UnitKind::Villager, protocol::SpherePath::stationary(at(60.0 * i, k)));
      w.settlement_links.link_unit(UnitId{u.id}, SettlementId{b.id});
    }
  }
  w.spawn_unit(p, protocol::UnitKind::Scout, protocol::SpherePath{{Vec3{0, 0, 1}, nav::normalise(Vec3{0.001, 0, 1})}, 1.0, 1.0});
  w.clock = 100.0;
  w.veins.set_amount(VeinId{1}, 50);
  if (!later) return w;

  w.clock = 200.0;
  w.veins.set_amount(VeinId{1}, 40);
  w.settlements.at(SettlementId{halls[0].value}).population = 7;
  const SettlementId gone{halls[1].value};
  for (UnitId u : std::set<UnitId>(w.settlement_links.units_of(gone))) w.settlement_links.unlink_unit(u);
  w.settlement_links.unlink_building(halls[1]);
  w.remove_building(halls[1]);
  w.settlements.erase(gone);
  const auto b = w.add_building(p, protocol::BuildingKind::TownHall, at(0, 90), 0, {}, {}, true, false, 1, {});
  w.ensure_settlement(BuildingId{b.id});
  w.save_marks.mark_all();
  for (SettlementId id : {SettlementId{halls[0].value}, gone, SettlementId{b.id}}) w.settlement_links.mark_dirty(id);
  return w;
}

// The files of a save, its manifest without the number that counts the
// saves: what two saves of one world hold alike, however many commits
// brought them there.
std::map<std::string, Bytes> save_files_under(const fs::path& dir) {
  auto files = files_under(dir);
  if (auto m = files.find("save.manifest"); m != files.end()) {
    std::string text(m->second.begin(), m->second.end());
    if (const std::size_t at = text.find("\ngeneration "); at != std::string::npos) {
      text.erase(at + 1, text.find('\n', at + 1) - at);
    }
    m->second.assign(text.begin(), text.end());
  }
  return files;
}

fs::path copy_of(const fs::path& from, const fs::path& to) {
  fs::copy(from, to, fs::copy_options::recursive);
  return to;
}

// A save cut short after any of its steps (as a crash would: nothing cleaned
// up) leaves, once the next start has finished it, the whole previous save
// or the whole new one, byte for byte, and no temporary or journal. Up to
// the journal it is the previous one; from the journal on, the new one.
// A server that goes on after a save that failed half-way finishes it with
// its next save.
TEST(SaveWorld, ASaveCutShortAtAnyStepLeavesTheWholeOldOrTheWholeNewSave) {
  kelvo::testing::TempDir dir("kelvo-save");
  World earlier = cut_world(false);
  earlier.mark_all_dirty();
  ASSERT_TRUE(save_world(earlier, dir / "old"));
  const auto old_files = files_under(dir / "old");

  std::vector<std::string> steps;
  World full = cut_world(true);
  ASSERT_TRUE(save_world(full, copy_of(dir / "old", dir / "new"), [&](std::string_view step) {
    steps.emplace_back(step);
    return false;
  }));
  const auto new_files = files_under(dir / "new");
  // The second town hall (building 2) is gone, and its settlement's file with it.
  ASSERT_TRUE(old_files.contains("settlements/2.ksave"));
  ASSERT_FALSE(new_files.contains("settlements/2.ksave"));
  const auto journal = std::find(steps.begin(), steps.end(), "giornale");
  ASSERT_NE(journal, steps.end());
  // Every rename and the deletion come after the journal.
  EXPECT_NE(std::find(journal, steps.end(), "rinomina world.ksave"), steps.end()) << fmt::format("{}", fmt::join(steps, " | "));
  EXPECT_NE(std::find(journal, steps.end(), "cancella settlements/2.ksave"), steps.end())
      << fmt::format("{}", fmt::join(steps, " | "));

  enum class Then { Restart, SaveAgainThenRestart };
  for (std::size_t k = 0; k < steps.size(); ++k) {
    for (Then then : {Then::Restart, Then::SaveAgainThenRestart}) {
      const std::string what = fmt::format("stopped after «{}», {}", steps[k],
                                           then == Then::Restart ? "restarted" : "saved again, restarted");
      const fs::path d = copy_of(dir / "old", dir / fmt::format("cut-{}-{}", k, static_cast<int>(then)));
      World w = cut_world(true);
      std::size_t seen = 0;
      ASSERT_FALSE(save_world(w, d, [&](std::string_view) { return seen++ == k; })) << what;
      if (then == Then::SaveAgainThenRestart) ASSERT_TRUE(save_world(w, d)) << what;
      ASSERT_TRUE(complete_interrupted_save(d)) << what;
      const bool whole_new = then == Then::SaveAgainThenRestart || k >= static_cast<std::size_t>(journal - steps.begin());
      EXPECT_EQ(save_files_under(d), save_files_under(dir / (whole_new ? "new" : "old"))) << what;
      World loaded = fresh_world();
      ASSERT_TRUE(load_world(loaded, d)) << what;
      EXPECT_EQ(loaded.clock, whole_new ? 200.0 : 100.0) << what;
    }
  }
}

// A save that fails before its journal takes its temporaries away and
// changes no file: the folder holds the previous save, whole.
TEST(SaveWorld, ASaveThatFailsBeforeItsJournalChangesNothing) {
  kelvo::testing::TempDir dir("kelvo-save");
  World earlier = cut_world(false);
  earlier.mark_all_dirty();
  ASSERT_TRUE(save_world(earlier, dir.path()));
  const auto before = files_under(dir.path());
  // The travellers' folder is a file now: the save cannot write into it.
  fs::remove_all(dir / "travelers");
  write_bytes(dir / "travelers", {1});
  auto expected = before;
  std::erase_if(expected, [](const auto& f) { return f.first.starts_with("travelers/"); });
  expected["travelers"] = {1};
  World w = cut_world(true);
  ASSERT_FALSE(save_world(w, dir.path()));
  EXPECT_EQ(files_under(dir.path()), expected);
  EXPECT_TRUE(w.save_marks.world_dirty() && w.save_marks.travellers_dirty());
  EXPECT_EQ(w.settlement_links.dirty().size(), 3u);
}

// The journal names only what a save writes: the start never renames or
// deletes anything else on its word, and a journal cut short is no journal.
TEST(SaveJournal, TextAndRefusals) {
  const SaveJournal journal{{{"world.ksave", "world.0123456789abcdef.tmp"},
                             {"settlements/12.ksave", "settlements/12.00000000000000ff.tmp"},
                             {"travelers/5.ksave", "travelers/5.fedcba9876543210.tmp"}},
                            {"settlements/7.ksave"}};
  const std::string text = journal_text(journal);
  EXPECT_EQ(text,
            "kelvo-save-journal 1\nrename world.ksave world.0123456789abcdef.tmp\n"
            "rename settlements/12.ksave settlements/12.00000000000000ff.tmp\n"
            "rename travelers/5.ksave travelers/5.fedcba9876543210.tmp\ndelete settlements/7.ksave\nend\n");
  auto back = parse_journal(text);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, journal);

  const std::string head = "kelvo-save-journal 1\n";
  const char* refused[] = {
      "",
      "kelvo-save-journal 2\nend\n",
      "kelvo-save-journal 1\nrename world.ksave world.0123456789abcdef.tmp\n",  // no end
      "kelvo-save-journal 1\nend",                                             // no line feed
      "kelvo-save-journal 1\nend\nend\n",
      "kelvo-save-journal 1\nrename roster.json roster.tmp\nend\n",
      "kelvo-save-journal 1\nrename roster.json world.0123456789abcdef.tmp\nend\n",
      "kelvo-save-journal 1\nrename settings.json settings.0123456789abcdef.tmp\nend\n",
      "kelvo-save-journal 1\ndelete roster.json\nend\n",
      "kelvo-save-journal 1\ndelete save.manifest\nend\n",
      "kelvo-save-journal 1\nrename ../world.ksave ../world.0123456789abcdef.tmp\nend\n",
      "kelvo-save-journal 1\nrename /etc/passwd world.0123456789abcdef.tmp\nend\n",
      "kelvo-save-journal 1\nrename world.ksave settlements/world.0123456789abcdef.tmp\nend\n",
      "kelvo-save-journal 1\nrename world.ksave overlays.0123456789abcdef.tmp\nend\n",
      "kelvo-save-journal 1\nrename world.ksave world.0123456789ABCDEF.tmp\nend\n",
      "kelvo-save-journal 1\nrename world.ksave world.tmp\nend\n",
      "kelvo-save-journal 1\nrename travelers/6.ksave travelers/6.0123456789abcdef.tmp\nend\n",
      "kelvo-save-journal 1\nrename settlements/012.ksave settlements/012.0123456789abcdef.tmp\nend\n",
      "kelvo-save-journal 1\ndelete settlements/18446744073709551616.ksave\nend\n",
      "kelvo-save-journal 1\ndelete world.ksave\nend\n",
      "kelvo-save-journal 1\ndelete settlements/7.ksave\ndelete settlements/7.ksave\nend\n",
      "kelvo-save-journal 1\ndelete settlements/7.ksave\nrename world.ksave world.0123456789abcdef.tmp\nend\n",
      "kelvo-save-journal 1\nmove world.ksave\nend\n",
  };
  for (const char* t : refused) EXPECT_FALSE(parse_journal(t).has_value()) << t;
  EXPECT_TRUE(parse_journal(head + "delete settlements/18446744073709551615.ksave\nend\n").has_value());
  // The roster and the manifest are committed with the world's files.
  EXPECT_TRUE(parse_journal(head + "rename roster.json roster.0123456789abcdef.tmp\n"
                                   "rename save.manifest save.0123456789abcdef.tmp\nend\n")
                  .has_value());

  // The manifest names the world's files only, each once.
  const SaveManifest manifest{{"world.ksave", "overlays.ksave", "settlements/12.ksave", "travelers/5.ksave"}};
  EXPECT_EQ(manifest_text(manifest),
            "kelvo-save-manifest 1\nfile overlays.ksave\nfile settlements/12.ksave\nfile travelers/5.ksave\n"
            "file world.ksave\nend\n");
  EXPECT_EQ(parse_manifest(manifest_text(manifest)).value(), manifest);
  EXPECT_EQ(parse_manifest("kelvo-save-manifest 1\nend\n").value(), SaveManifest{});
  // Each save's manifest has a number of its own, before its files.
  const SaveManifest numbered{{"world.ksave"}, 0x0123456789abcdef};
  EXPECT_EQ(manifest_text(numbered), "kelvo-save-manifest 1\ngeneration 0123456789abcdef\nfile world.ksave\nend\n");
  EXPECT_EQ(parse_manifest(manifest_text(numbered)).value(), numbered);
  const char* not_manifests[] = {
      "kelvo-save-manifest 1\nfile world.ksave\ngeneration 0123456789abcdef\nend\n",
      "kelvo-save-manifest 1\ngeneration 0123456789abcdef\ngeneration 0123456789abcdef\nend\n",
      "kelvo-save-manifest 1\ngeneration 0123456789ABCDEF\nend\n",
      "kelvo-save-manifest 1\ngeneration 0123456789abcde\nend\n",
      "",
      "kelvo-save-manifest 1\nfile world.ksave\n",
      "kelvo-save-manifest 1\nfile world.ksave\nfile world.ksave\nend\n",
      "kelvo-save-manifest 1\nfile roster.json\nend\n",
      "kelvo-save-manifest 1\nfile settlements/012.ksave\nend\n",
      "kelvo-save-manifest 1\nfile ../world.ksave\nend\n",
      "kelvo-save-manifest 1\nworld.ksave\nend\n",
      "kelvo-save-manifest 1\nend\nfile world.ksave\n",
      "kelvo-save-journal 1\nend\n",
  };
  for (const char* t : not_manifests) EXPECT_FALSE(parse_manifest(t).has_value()) << t;
}

// At start, a journal is finished even when some of its renames were done;
// temporaries without one are removed; a journal that does not read is an
// error naming it, and leaves the folder as it was.
TEST(SaveJournal, TheStartFinishesWhatAJournalNames) {
  kelvo::testing::TempDir dir("kelvo-save");
  const fs::path d = dir.path();
  write_bytes(d / "world.ksave", {1});
  write_bytes(d / "settlements" / "3.ksave", {3});
  write_bytes(d / "settlements" / "4.ksave", {4});
  write_bytes(d / "travelers" / "0.ksave", {0});
  // The world file was renamed before the stop, the traveller file not yet.
  write_bytes(d / "world.ksave", {2});
  // A temporary the journal names must hold a whole file of its kind.
  const Bytes travellers = encoded(encode_travelers(TravelerFile{}));
  write_bytes(d / "travelers" / "0.00000000000000aa.tmp", travellers);
  write_bytes(d / "settlements" / "9.0000000000000bbb.tmp", {99});  // of no journal's
  write_bytes(d / "roster.1234.tmp", {7});
  std::ofstream(d / "save.journal") << journal_text({{{"world.ksave", "world.00000000000000aa.tmp"},
                                                     {"travelers/0.ksave", "travelers/0.00000000000000aa.tmp"}},
                                                    {"settlements/4.ksave", "settlements/8.ksave"}});
  kelvo::testing::LogCapture log("kelvo_server::persist");
  ASSERT_TRUE(complete_interrupted_save(d));
  EXPECT_EQ(files_under(d), (std::map<std::string, Bytes>{
                                {"settlements/3.ksave", {3}}, {"travelers/0.ksave", travellers}, {"world.ksave", {2}}}));
  EXPECT_EQ(log.count(fmt::format("salvataggio interrotto portato a termine in {}", d.string())), 1u);
  EXPECT_EQ(log.count(fmt::format("2 file temporanei di un salvataggio interrotto rimossi da {}", d.string())), 1u);
  // Nothing left to do: nothing logged.
  log.clear();
  ASSERT_TRUE(complete_interrupted_save(d));
  EXPECT_TRUE(log.lines().empty());

  std::ofstream(d / "save.journal") << "kelvo-save-journal 1\nrename world.ksave world.tmp\nend\n";
  write_bytes(d / "world.tmp", {5});
  auto r = complete_interrupted_save(d);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with((d / "save.journal").string() + ": riga 2 non valida")) << r.error().message();
  EXPECT_TRUE(fs::exists(d / "save.journal") && fs::exists(d / "world.tmp"));
}

TEST(SaveNow, SaveDirectoryRosterAndReportedFailure) {
  kelvo::testing::TempDir dir("kelvo-save");
  WorkingWorld ww;
  World& w = ww.w();
  w.chat_state.roster[ww.owner] = PlayerMeta{"ada", 10.0, 1'700'000'000};
  // No location: nothing at all.
  EXPECT_TRUE(save_now(ww.shared, std::nullopt));

  // A location that is a file: its ".d" directory, the file untouched.
  write_bytes(dir / "old", {9, 9});
  w.mark_all_dirty();
  ASSERT_TRUE(save_now(ww.shared, dir / "old"));
  EXPECT_EQ(files_under(dir.path())["old"], (Bytes{9, 9}));
  EXPECT_TRUE(fs::is_regular_file(dir / "old.d" / "world.ksave"));
  EXPECT_TRUE(fs::is_regular_file(dir / "old.d" / "roster.json"));

  // A failed world save is returned and logged. The roster is committed
  // with the world's files, so it waits for the next save that succeeds:
  // written alone it could run ahead of the world it belongs to.
  kelvo::testing::LogCapture log("kelvo_server");
  fs::create_directories(dir / "bad" / "world.ksave" / "x");
  w.mark_all_dirty();
  auto r = save_now(ww.shared, dir / "bad");
  ASSERT_FALSE(r);
  EXPECT_EQ(log.count("salvataggio mondo fallito: "), 1u);
  EXPECT_FALSE(fs::exists(dir / "bad" / "roster.json"));
  fs::remove_all(dir / "bad" / "world.ksave");
  ASSERT_TRUE(save_now(ww.shared, dir / "bad"));
  EXPECT_TRUE(fs::is_regular_file(dir / "bad" / "roster.json"));
}

// ---- loading -----------------------------------------------------------------

TEST(LoadWorld, RoundTripOfAWorkingWorld) {
  kelvo::testing::TempDir dir("kelvo-save");
  WorkingWorld ww;
  World& w = ww.w();
  w.chat_state.roster[ww.owner] = PlayerMeta{"ada", 10.0, 1'700'000'000};
  w.chat_state.roster[ww.remembered] = PlayerMeta{"carla", 0.0, 1'600'000'000};
  ASSERT_TRUE(w.job_states.contains(ww.cutter) && w.job_states.contains(ww.builder));
  ASSERT_FALSE(w.buildings.find(ww.site)->completed);
  w.mark_all_dirty();
  ASSERT_TRUE(save_now(ww.shared, dir / "a"));

  World loaded = fresh_world();
  ASSERT_TRUE(load_world(loaded, dir / "a"));
  ASSERT_TRUE(roster::load(loaded, dir / "a"));

  // Every record as the original holds it.
  EXPECT_EQ(world_record(loaded), world_record(w));
  EXPECT_EQ(overlay_record(loaded), overlay_record(w));
  const auto events = next_event_times(w);
  const auto loaded_events = next_event_times(loaded);
  for (const auto& [sid, s] : w.settlements) {
    EXPECT_EQ(settlement_record(loaded, sid, loaded_events), settlement_record(w, sid, events)) << sid;
  }
  EXPECT_EQ(traveler_records(loaded, loaded_events), traveler_records(w, events));
  EXPECT_EQ(loaded.chat_state.roster, w.chat_state.roster);
  EXPECT_EQ(loaded.time_scale, w.settings.time_scale);
  // The derived state is back: owners' sets, links, the felled tiles, the
  // counters above every id, clean marks.
  EXPECT_EQ(loaded.units.owned_by(ww.owner), w.units.owned_by(ww.owner));
  EXPECT_EQ(loaded.settlement_links.building_links(), w.settlement_links.building_links());
  const auto far = loaded.settlement_links.building_links().find(ww.far_house);
  EXPECT_TRUE(far != loaded.settlement_links.building_links().end() && far->second == ww.settlement());
  EXPECT_EQ(loaded.settlement_links.unit_links(), w.settlement_links.unit_links());
  EXPECT_EQ(loaded.guilds.player_guild(), w.guilds.player_guild());
  for (const auto& [tree, time] : w.felled_trees) {
    const auto near = loaded.felled_trees.felled_tiles().query_around(tree_direction(tree), 1.0);
    EXPECT_NE(std::find(near.begin(), near.end(), tree), near.end()) << tree;
  }
  EXPECT_GE(loaded.next_unit_id, w.next_unit_id);
  EXPECT_FALSE(loaded.save_marks.world_dirty() || loaded.save_marks.overlays_dirty() || loaded.save_marks.travellers_dirty());
  EXPECT_TRUE(loaded.settlement_links.dirty().empty());

  // Saved again, the loaded world writes the same bytes.
  loaded.mark_all_dirty();
  SharedWorld again(std::move(loaded));
  ASSERT_TRUE(save_now(again, dir / "b"));
  EXPECT_EQ(files_under(dir / "b"), files_under(dir / "a"));

  // The start-up's schedule replaces the restored plans: one live event per unit at work.
  again.world.restore_schedule(again.world.clock);
  std::map<UnitId, int> live;
  for (const auto& e : again.world.queue.events.entries()) ++live[e.id];
  for (const auto& [id, n] : live) EXPECT_EQ(n, 1) << id;
}

// A completed town hall of the player at the given spot, as the old saves hold one.
protocol::BuildingRecord hall_of(const PlayerId& p, std::uint64_t id, const Vec3& where) {
  protocol::BuildingRecord hall;
  hall.id = id;
  hall.owner = p;
  hall.kind = protocol::BuildingKind::TownHall;
  hall.position = where;
  hall.completed = true;
  return hall;
}

TEST(LoadWorld, OlderLayoutsAreBroughtUp) {
  kelvo::testing::TempDir dir("kelvo-save");
  const PlayerId p = pid(5);
  const protocol::BuildingRecord hall = hall_of(p, 40, at(0, 0));
  protocol::BuildingRecord house = hall;
  house.id = 41;
  house.kind = protocol::BuildingKind::House;
  house.position = at(30, 0);
  protocol::UnitRecord unit;
  unit.id = 70;
  unit.owner = p;
  unit.path = protocol::SpherePath::stationary(at(1, 1));

  // The oldest save: one headerless file.
  WorldFileV1 v1;
  v1.config = in_process_config();
  v1.clock = 123.0;
  v1.players = {PlayerEntry{p, "eva", FoundingArea{at(0, 0), 140.0}, at(0, 0)}};
  v1.units = {unit};
  v1.next_unit_id = 3;
  v1.buildings = {hall, house};
  v1.next_building_id = 0;
  v1.vein_amounts = {{9, 50}};
  v1.felled_trees = {{tree_at(at(2, 2)).value, 99.0}};
  write_bytes(dir / "old", codec::to_bytes(v1));
  {
    kelvo::testing::LogCapture log("kelvo_server::persist");
    World w = fresh_world();
    ASSERT_TRUE(load_world(w, dir / "old"));
    EXPECT_TRUE(log.contains("save v1 riconosciuto (1 unità, 2 edifici): converto in v2"));
    EXPECT_EQ(w.clock, 123.0);
    EXPECT_EQ(w.player_names.at(p), "eva");
    EXPECT_EQ(w.next_unit_id, 71u);
    EXPECT_EQ(w.next_building_id, 42u);
    EXPECT_EQ(w.next_guild_id, 1u);
    // Its town hall founds a settlement that counts the housing around it.
    // That file form had no settlement files, so the links are decided as a
    // running game decides them: the hall and the house beside it belong to
    // the settlement (saved in its file, not in world.ksave), and so does
    // the villager, whom the settlement's daily step can then count.
    ASSERT_TRUE(w.settlements.contains(SettlementId{40}));
    EXPECT_EQ(w.settlements.at(SettlementId{40}).housing_capacity,
              protocol::building_housing(protocol::BuildingKind::TownHall) +
                  protocol::building_housing(protocol::BuildingKind::House));
    EXPECT_EQ(w.settlement_links.building_links(),
              (std::map<BuildingId, SettlementId>{{BuildingId{40}, SettlementId{40}},
                                                  {BuildingId{41}, SettlementId{40}}}));
    EXPECT_EQ(w.settlement_links.unit_links(), (std::map<UnitId, SettlementId>{{UnitId{70}, SettlementId{40}}}));
    EXPECT_TRUE(world_record(w).buildings.empty());
    const auto saved = settlement_record(w, SettlementId{40}, next_event_times(w));
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->buildings.size(), 2u);
    EXPECT_EQ(saved->units.size(), 1u);
    EXPECT_EQ(w.veins.changed_amounts().at(VeinId{9}), 50u);
    EXPECT_EQ(w.felled_trees.size(), 1u);
  }
  // Once saved beside it, the newer ".d" save wins over the old file.
  {
    World w = fresh_world();
    ASSERT_TRUE(load_world(w, dir / "old"));
    w.clock = 500.0;
    w.mark_all_dirty();
    SharedWorld shared(std::move(w));
    ASSERT_TRUE(save_now(shared, dir / "old"));
    World back = fresh_world();
    ASSERT_TRUE(load_world(back, dir / "old"));
    EXPECT_EQ(back.clock, 500.0);
  }
  // A file with a current header is no oldest save.
  write_bytes(dir / "fake", with_header({1}));
  World w = fresh_world();
  auto r = load_world(w, dir / "fake");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), (dir / "fake").string() + ": è già v2");

  // A world record without guilds (layout 0).
  WorldFileV2 v2;
  v2.config = in_process_config();
  v2.clock = 77.0;
  v2.next_unit_id = 0;
  v2.buildings = {hall};
  write_bytes(dir / "v2" / "world.ksave", encoded(encode_world(WorldFile{v2})));
  kelvo::testing::LogCapture log("kelvo_server::persist");
  World w2 = fresh_world();
  ASSERT_TRUE(load_world(w2, dir / "v2"));
  EXPECT_EQ(log.count("save globale in v2: lo porto alla v3 (gilde vuote)"), 1u);
  EXPECT_TRUE(w2.guilds.empty());
  EXPECT_EQ(w2.next_guild_id, 1u);
  EXPECT_EQ(w2.next_unit_id, 1u);
  EXPECT_EQ(w2.clock, 77.0);
  EXPECT_TRUE(w2.settlements.contains(SettlementId{40}));
}

// The world's owner is saved with it; a save of an older layout has none,
// and the first player to join after the load will claim the world.
TEST(LoadWorld, TheOwnerComesBackWithTheWorld) {
  kelvo::testing::TempDir dir("kelvo-save");
  WorkingWorld ww;
  World& w = ww.w();
  w.first_player = ww.owner;
  w.mark_all_dirty();
  ASSERT_TRUE(save_world(w, dir / "a"));
  World loaded = fresh_world();
  ASSERT_TRUE(load_world(loaded, dir / "a"));
  EXPECT_EQ(loaded.first_player, ww.owner);

  // The same world in the layout before the owner.
  WorldFileV3 v3 = world_record(w);
  write_bytes(dir / "a" / "world.ksave", encoded(encode_world(WorldFile{v3})));
  kelvo::testing::LogCapture log("kelvo_server::persist");
  World older = fresh_world();
  ASSERT_TRUE(load_world(older, dir / "a"));
  EXPECT_FALSE(older.first_player);
  EXPECT_EQ(older.player_names, loaded.player_names);
  EXPECT_EQ(log.count("save globale in v3: lo porto alla v4"), 1u);
}

TEST(LoadWorld, DirectoryRules) {
  kelvo::testing::TempDir dir("kelvo-save");
  const fs::path d = dir / "s";
  WorldFileV4 global;
  global.config = in_process_config();
  global.next_unit_id = 0;
  global.next_building_id = 0;
  global.next_guild_id = 0;
  write_bytes(d / "world.ksave", encoded(encode_world(WorldFile{global})));

  // world.ksave alone: counters of 0 read as 1.
  {
    World w = fresh_world();
    ASSERT_TRUE(load_world(w, d));
    EXPECT_EQ(w.next_unit_id, 1u);
    EXPECT_EQ(w.next_building_id, 1u);
    EXPECT_EQ(w.next_guild_id, 1u);
    EXPECT_TRUE(w.settlements.empty() && w.units.empty());
  }

  const PlayerId p = pid(6);
  auto settlement_file = [&](std::uint64_t id, std::uint64_t building, std::uint64_t unit) {
    SettlementFile f;
    f.id = id;
    f.owner = p;
    protocol::BuildingRecord b;
    b.id = building;
    b.owner = p;
    b.kind = protocol::BuildingKind::TownHall;
    b.position = at(static_cast<double>(building), 0);
    f.buildings = {b};
    protocol::UnitRecord u;
    u.id = unit;
    u.owner = p;
    u.path = protocol::SpherePath::stationary(at(0, 0));
    u.task = protocol::JobTarget{protocol::JobTarget::Mining{1}};
    f.units = {u};
    JobRecord j = job_record(UnitId{unit}, JobState::for_order(*u.task, false), 0.0);
    f.jobs = {j};
    return encoded(encode_settlement(f));
  };
  // Settlement 8 in 3.ksave; 500 twice, the later path (500.ksave after 1.ksave) wins.
  write_bytes(d / "settlements" / "3.ksave", settlement_file(8, 8, 90));
  write_bytes(d / "settlements" / "1.ksave", settlement_file(500, 500, 91));
  write_bytes(d / "settlements" / "500.ksave", settlement_file(500, 500, 92));
  for (const char* ignored : {"7.ksave.tmp", "7.tmp", ".ksave", "7.KSAVE"}) {
    write_bytes(d / "settlements" / ignored, {1, 2, 3});
  }
  // Travellers: face 2 missing, face 4 holds a unit whose id passes every counter.
  TravelerFile t;
  protocol::UnitRecord far;
  far.id = 5'000;
  far.path = protocol::SpherePath::stationary(Vec3{0, 0, 1});
  t.units = {far};
  t.jobs = {job_record(UnitId{5'000}, JobState::for_order({}, false), std::numeric_limits<double>::quiet_NaN())};
  for (int face : {0, 1, 3, 5}) write_bytes(traveler_path(d, face), encoded(encode_travelers({})));
  write_bytes(traveler_path(d, 4), encoded(encode_travelers(t)));
  // Settlement 600 lost its town hall: the load drops it and links its
  // members anew (the house stands near no settlement and goes with the
  // world; the villager joins its owner's nearest settlement), and marks
  // what that changes: the next save deletes 600's file and writes them
  // where they now belong. This save names no files, so the load marks
  // the whole world for its first save besides.
  {
    SettlementFile orphan;
    orphan.id = 600;
    orphan.owner = p;
    protocol::BuildingRecord house;
    house.id = 601;
    house.owner = p;
    house.kind = protocol::BuildingKind::House;
    house.position = at(3'000, 0);
    orphan.buildings = {house};
    protocol::UnitRecord u;
    u.id = 94;
    u.owner = p;
    u.path = protocol::SpherePath::stationary(at(3'000, 0));
    orphan.units = {u};
    write_bytes(d / "settlements" / "600.ksave", encoded(encode_settlement(orphan)));
  }
  {
    World w = fresh_world();
    w.clock = 0;
    ASSERT_TRUE(load_world(w, d));
    EXPECT_TRUE(w.settlements.contains(SettlementId{8}));
    EXPECT_TRUE(w.settlements.contains(SettlementId{500}));
    EXPECT_TRUE(w.units.contains(UnitId{92}));
    EXPECT_EQ(w.settlement_links.unit_links().at(UnitId{92}), SettlementId{500});
    EXPECT_EQ(w.settlement_links.building_links().at(BuildingId{500}), SettlementId{500});
    EXPECT_FALSE(w.settlements.contains(SettlementId{600}));
    ASSERT_TRUE(w.buildings.find(BuildingId{601}) && w.units.contains(UnitId{94}));
    EXPECT_FALSE(w.settlement_links.building_links().contains(BuildingId{601}));
    ASSERT_TRUE(w.settlement_links.settlement_of_unit(UnitId{94}));
    EXPECT_EQ(w.settlements.at(*w.settlement_links.settlement_of_unit(UnitId{94})).owner, p);
    EXPECT_TRUE(w.settlement_links.is_dirty(SettlementId{600}));
    EXPECT_GE(w.next_building_id, 501u);
    EXPECT_EQ(w.next_unit_id, 5'001u);
    EXPECT_TRUE(w.units.contains(UnitId{5'000}));
    // Events in the past or of no number fall due at the loaded clock.
    for (const auto& e : w.queue.events.entries()) EXPECT_EQ(e.time, w.clock);
    EXPECT_TRUE(w.save_marks.world_dirty() && w.save_marks.overlays_dirty() && w.save_marks.travellers_dirty());
  }

  // One damaged file fails the whole load; the start keeps its new world.
  auto damaged = settlement_file(9, 9, 93);
  damaged.resize(damaged.size() - 5);
  write_bytes(d / "settlements" / "9.ksave", damaged);
  World w = fresh_world();
  EXPECT_FALSE(load_world(w, d));
  kelvo::testing::LogCapture log("kelvo_server");
  World start = fresh_world();
  start.clock = 42.0;
  ASSERT_TRUE(restore_at_start(start, d));
  EXPECT_EQ(log.count("save illeggibile ("), 1u);
  EXPECT_EQ(start.clock, 42.0);
  EXPECT_TRUE(start.settlements.empty() && start.units.empty());
  // Nothing to restore: nothing logged.
  const std::size_t lines = log.lines().size();
  ASSERT_TRUE(restore_at_start(start, dir / "none"));
  EXPECT_EQ(log.lines().size(), lines);
}

// Entries of the settlements folder that are no file to read are skipped,
// each with a warning, and the settlements beside them load: a folder, a
// link to nothing, a link to itself, a pipe (whose read would stall the
// start for ever).
TEST(LoadWorld, EntriesOfTheSettlementsFolderThatAreNoFilesAreSkipped) {
  kelvo::testing::TempDir dir("kelvo-save");
  World saved = cut_world(false);
  saved.mark_all_dirty();
  ASSERT_TRUE(save_world(saved, dir / "save"));
  struct Case {
    const char* name;
    void (*make)(const fs::path& entry);
    const char* why;
  };
  const Case cases[] = {
      {"5.ksave", [](const fs::path& e) { fs::create_directories(e / "inside"); }, "è una cartella"},
      {"6.ksave", [](const fs::path& e) { fs::create_symlink("nowhere", e); }, "No such file or directory"},
      {"7.ksave", [](const fs::path& e) { fs::create_symlink(e.filename(), e); }, "Too many levels of symbolic links"},
      {"8.ksave", [](const fs::path& e) { ASSERT_EQ(::mkfifo(e.c_str(), 0600), 0); }, "non è un file regolare"},
  };
  for (const Case& c : cases) {
    const fs::path d = copy_of(dir / "save", dir / c.name);
    // A save from before saves named their files: its folder is listed.
    // (With a manifest, entries it does not name are never looked at.)
    fs::remove(d / "save.manifest");
    const fs::path entry = d / "settlements" / c.name;
    c.make(entry);
    kelvo::testing::LogCapture log("kelvo_server::persist");
    World w = fresh_world();
    auto r = load_world(w, d);
    ASSERT_TRUE(r) << c.name << ": " << r.error().message();
    EXPECT_EQ(w.settlements.size(), 2u) << c.name;
    EXPECT_EQ(log.count(fmt::format("warning {} saltato: {}", entry.string(), c.why)), 1u) << log.text();
  }
}

void write_text(const fs::path& path, std::string_view text) { std::ofstream(path, std::ios::binary) << text; }

// The save's manifest with `line` put in before its last line.
void add_manifest_line(const fs::path& d, std::string_view line) {
  std::string text = *kelvo::read_text_file(d / "save.manifest");
  text.insert(text.size() - std::string_view("end\n").size(), fmt::format("{}\n", line));
  write_text(d / "save.manifest", text);
}

// A save that does not load is moved, whole, into a folder of its own
// before the new world can save over it: the new world's low ids would
// otherwise write over the old settlement files within one save period.
// The error names the file for every kind of failure, a damaged manifest
// included: its content is the save's, not the system's refusal.
TEST(RestoreAtStart, AnUnreadableSaveIsKeptWholeWhereTheNewWorldCannotReachIt) {
  constexpr std::uint64_t NOW = 1'741'348'800;  // 2025-03-07 12:00:00 UTC
  struct Case {
    const char* what;
    void (*damage)(const fs::path& dir);
    const char* named;  // the file the error names
    const char* why;    // the start of what it says
  };
  const Case cases[] = {
      {"a settlement file cut short",
       [](const fs::path& d) {
         auto b = *kelvo::read_file(d / "settlements" / "2.ksave");
         b.resize(b.size() - 5);
         write_bytes(d / "settlements" / "2.ksave", b);
       },
       "settlements/2.ksave", ""},
      {"world.ksave of another version",
       [](const fs::path& d) {
         auto b = *kelvo::read_file(d / "world.ksave");
         b[6] = 2;
         write_bytes(d / "world.ksave", b);
       },
       "world.ksave", "intestazione non riconosciuta"},
      {"the other files without their world.ksave", [](const fs::path& d) { fs::remove(d / "world.ksave"); },
       "world.ksave", "manca"},
      {"a save.manifest of another kind",
       [](const fs::path& d) { write_text(d / "save.manifest", "kelvo-save-journal 1\nend\n"); }, "save.manifest",
       "non è un elenco dei file del salvataggio"},
      {"a save.manifest cut short before its end",
       [](const fs::path& d) {
         std::string text = *kelvo::read_text_file(d / "save.manifest");
         write_text(d / "save.manifest", text.substr(0, text.size() - 4));
       },
       "save.manifest", "elenco troncato"},
      {"an empty save.manifest", [](const fs::path& d) { write_text(d / "save.manifest", ""); }, "save.manifest",
       "elenco troncato"},
      {"a save.manifest naming a file twice", [](const fs::path& d) { add_manifest_line(d, "file world.ksave"); },
       "save.manifest", "riga 13 non valida: file world.ksave"},
      {"a save.manifest naming a file above the folder",
       [](const fs::path& d) { add_manifest_line(d, "file ../settlements/1.ksave"); }, "save.manifest",
       "riga 13 non valida: file ../settlements/1.ksave"},
      {"a save.manifest naming a file elsewhere",
       [](const fs::path& d) { add_manifest_line(d, "file /etc/passwd"); }, "save.manifest",
       "riga 13 non valida: file /etc/passwd"},
  };
  for (const Case& c : cases) {
    kelvo::testing::TempDir dir("kelvo-save");
    const fs::path d = dir / "save";
    World old = cut_world(false);
    old.mark_all_dirty();
    ASSERT_TRUE(save_world(old, d));
    c.damage(d);
    const auto kept = files_under(d);

    World start = fresh_world();
    start.wall_clock = [] { return NOW; };
    start.clock = 42.0;
    kelvo::testing::LogCapture log("kelvo_server");
    ASSERT_TRUE(restore_at_start(start, d)) << c.what;
    const fs::path aside = d / "world.unreadable-20250307-120000";
    const std::string error = fmt::format("{}: {}", (d / c.named).string(), c.why);
    EXPECT_EQ(log.count(fmt::format("error save illeggibile: {}", error)), 1u) << c.what << "\n" << log.text();
    EXPECT_EQ(log.count(fmt::format("; spostato intero in {}", aside.string())), 1u) << c.what << "\n" << log.text();
    EXPECT_EQ(log.count(fmt::format("warning save illeggibile ({}", error)), 1u) << c.what << "\n" << log.text();
    EXPECT_EQ(start.clock, 42.0) << c.what;
    EXPECT_EQ(files_under(aside), kept) << c.what;
    EXPECT_EQ(std::distance(fs::directory_iterator(d), fs::directory_iterator()), 1) << c.what;

    // The new world saves beside it and never into it; the next start
    // restores the new world.
    start.mark_all_dirty();
    ASSERT_TRUE(save_world(start, d)) << c.what;
    EXPECT_EQ(files_under(aside), kept) << c.what;
    World again = fresh_world();
    ASSERT_TRUE(restore_at_start(again, d)) << c.what;
    EXPECT_EQ(again.clock, 42.0) << c.what;
  }

  // An oldest single-file save is never written: it stays where it is.
  kelvo::testing::TempDir dir("kelvo-save");
  write_bytes(dir / "old", {1, 2, 3});
  World start = fresh_world();
  kelvo::testing::LogCapture log("kelvo_server");
  ASSERT_TRUE(restore_at_start(start, dir / "old"));
  EXPECT_EQ(log.count(fmt::format("; resta in {}, che nessun salvataggio tocca", (dir / "old").string())), 1u)
      << log.text();
  EXPECT_EQ(files_under(dir.path()), (std::map<std::string, Bytes>{{"old", {1, 2, 3}}}));
}

// ---- faults of the system ------------------------------------------------------

// A start under the faults refuses: one ERROR that names `named` (a path
// below the save folder) and says the server does not start, the error
// naming it too, no new world, the world passed in as it was. How many
// calls the faults failed.
int expect_refused_start(const fs::path& d, const std::vector<FaultRule>& rules, const fs::path& named,
                         const std::string& what) {
  FileFaults faults(d, rules);
  World start = started_world(42.0);
  kelvo::testing::LogCapture log("kelvo_server");
  auto r = restore_at_start(start, d);
  EXPECT_FALSE(r) << what << "\n" << log.text();
  if (!r) {
    EXPECT_NE(r.error().message().find(named.string()), std::string::npos) << what << ": " << r.error().message();
  }
  EXPECT_EQ(log.count("error "), 1u) << what << "\n" << log.text();
  EXPECT_NE(log.text().find(named.string()), std::string::npos) << what << "\n" << log.text();
  EXPECT_NE(log.text().find("il server non parte"), std::string::npos) << what << "\n" << log.text();
  EXPECT_EQ(log.count("nuovo mondo"), 0u) << what << "\n" << log.text();
  EXPECT_EQ(start.clock, 42.0) << what;
  return faults.failed();
}

// An oldest save converted at a start comes back whole at every later start:
// the first save after the conversion writes the whole world beside the old
// file (not only what changed since), and settlement files an earlier server
// left there for settlements this world does not hold go.
TEST(LoadWorld, AConvertedOldestSaveComesBackWholeAfterItsFirstSave) {
  kelvo::testing::TempDir dir("kelvo-save");
  const PlayerId p = pid(5);
  WorldFileV1 v1;
  v1.config = in_process_config();
  v1.clock = 123.0;
  v1.players = {PlayerEntry{p, "eva", FoundingArea{at(0, 0), 140.0}, at(0, 0)}};
  v1.buildings = {hall_of(p, 40, at(0, 0))};
  for (std::uint64_t id = 70; id < 83; ++id) {
    protocol::UnitRecord unit;
    unit.id = id;
    unit.owner = p;
    unit.path = protocol::SpherePath::stationary(at(1.0 * static_cast<double>(id - 70), 1));
    v1.units.push_back(unit);
  }
  v1.next_unit_id = 83;
  v1.vein_amounts = {{9, 50}, {10, 3}, {11, 7}};
  v1.felled_trees = {{1, 99.0}, {2, 100.0}, {3, 101.0}};
  write_bytes(dir / "old", codec::to_bytes(v1));
  // A settlement file an earlier server left beside the old file.
  SettlementFile stale;
  stale.id = 99;
  write_bytes(settlement_path(dir / "old.d", 99), encoded(encode_settlement(stale)));

  World converted = started_world(0);
  ASSERT_TRUE(restore_at_start(converted, dir / "old"));
  ASSERT_EQ(converted.units.size(), 13u);
  // One thing changes, and the running server saves as it always does.
  converted.clock = 130.0;
  converted.save_marks.mark_world();
  World expected = started_world(0);
  ASSERT_TRUE(restore_at_start(expected, dir / "old"));
  expected.clock = 130.0;
  SharedWorld shared(std::move(converted));
  ASSERT_TRUE(save_now(shared, dir / "old"));
  for (int start = 0; start < 2; ++start) {
    World back = started_world(0);
    ASSERT_TRUE(restore_at_start(back, dir / "old"));
    EXPECT_EQ(back.units.size(), 13u) << start;
    EXPECT_EQ(back.veins.changed_amounts().size(), 3u) << start;
    EXPECT_EQ(back.felled_trees.size(), 3u) << start;
    EXPECT_FALSE(back.settlements.contains(SettlementId{99})) << start;
    expect_same_world(back, expected, fmt::format("start {}", start));
    // A later save of what it loaded changes nothing of that.
    back.clock = 140.0;
    back.save_marks.mark_world();
    expected.clock = 140.0;
    SharedWorld again(std::move(back));
    ASSERT_TRUE(save_now(again, dir / "old"));
  }
  EXPECT_FALSE(fs::exists(settlement_path(dir / "old.d", 99)));
}

// Keeping a damaged save aside is all or nothing: when one of its entries
// will not move, those moved already go back and the start stops; with the
// cause gone, the next start keeps it aside whole.
TEST(RestoreAtStart, AMoveAsideThatFailsPartWayIsUndone) {
  kelvo::testing::TempDir dir("kelvo-save");
  const fs::path d = dir / "save";
  World old = cut_world(false);
  old.mark_all_dirty();
  ASSERT_TRUE(save_world(old, d));
  auto b = *kelvo::read_file(d / "world.ksave");
  b[6] = 2;
  write_bytes(d / "world.ksave", b);
  const auto kept = files_under(d);
  for (const char* entry : {"overlays.ksave", "settlements", "travelers", "world.ksave"}) {
    World start = started_world(42.0);
    {
      FileFaults faults(d, {{FileCall::Rename, EACCES, 0, fmt::format("unreadable-20250307-120000/{}", entry)}});
      EXPECT_FALSE(restore_at_start(start, d)) << entry;
    }
    EXPECT_EQ(files_under(d), kept) << entry;
    EXPECT_FALSE(fs::exists(d / "world.unreadable-20250307-120000")) << entry;
    EXPECT_EQ(start.clock, 42.0) << entry;
  }
  World start = started_world(42.0);
  ASSERT_TRUE(restore_at_start(start, d));
  EXPECT_EQ(files_under(d / "world.unreadable-20250307-120000"), kept);
}

// What the system refuses is not a damaged save: a file or folder that
// cannot be read or searched, a save cut short whose journal cannot be
// completed (a target that cannot be replaced, a journal or a temporary it
// names that is damaged, a journal whose files are all gone, a pipe in its
// place). The start stops with an ERROR that names the file and says what
// to fix, changes nothing, and never starts a new world; with the cause
// gone, the next start loads one whole save.
TEST(RestoreAtStart, WhatTheSystemRefusesStopsTheStartAndChangesNothing) {
  struct Case {
    const char* what;
    // Stop the new save after its journal, leaving it to the start.
    bool cut_after_journal;
    std::function<void(const fs::path&)> damage;
    std::vector<FaultRule> faults;
    const char* named;  // below the save folder
    std::function<void(const fs::path&)> fix;
    double loads;  // the clock of the save the start then loads
  };
  const auto first_temporary = [](const fs::path& d, std::string_view folder) {
    for (const auto& e : fs::directory_iterator(d / folder)) {
      if (e.path().extension() == ".tmp") return e.path();
    }
    return fs::path();
  };
  Bytes traveller;
  const std::vector<Case> cases = {
      // /proc/self/mem answers a read at its start with an I/O error.
      {"a traveller file the system cannot read", false,
       [&](const fs::path& d) {
         traveller = *kelvo::read_file(d / "travelers" / "3.ksave");
         fs::remove(d / "travelers" / "3.ksave");
         fs::create_symlink("/proc/self/mem", d / "travelers" / "3.ksave");
       },
       {}, "travelers/3.ksave",
       [&](const fs::path& d) {
         fs::remove(d / "travelers" / "3.ksave");
         write_bytes(d / "travelers" / "3.ksave", traveller);
       },
       100.0},
      {"a settlements folder that lists but cannot be searched", false, {},
       {{FileCall::Stat, EACCES, 0, "/settlements/"}}, "settlements/", {}, 100.0},
      {"a travelers folder that cannot be searched", false, {}, {{FileCall::Stat, EACCES, 0, "/travelers/"}},
       "travelers/0.ksave", {}, 100.0},
      {"a save folder that cannot be searched", false, {}, {{FileCall::Stat, EACCES, 0, "/world.ksave"}},
       "world.ksave", {}, 100.0},
      {"an overlay file that cannot be opened", false, {}, {{FileCall::Open, EACCES, 0, "/overlays.ksave"}},
       "overlays.ksave", {}, 100.0},
      {"a journal that does not read", false, [](const fs::path& d) { std::ofstream(d / "save.journal") << "rename\n"; },
       {}, "save.journal", [](const fs::path& d) { fs::remove(d / "save.journal"); }, 100.0},
      {"a journal with two bytes after its end", true,
       [](const fs::path& d) { std::ofstream(d / "save.journal", std::ios::app) << "xx"; }, {}, "save.journal",
       [](const fs::path& d) {
         auto text = *kelvo::read_text_file(d / "save.journal");
         std::ofstream(d / "save.journal", std::ios::trunc) << text.substr(0, text.size() - 2);
       },
       200.0},
      {"a damaged temporary the journal names", true,
       [&](const fs::path& d) {
         const fs::path tmp = first_temporary(d, "travelers");
         auto bytes = *kelvo::read_file(tmp);
         bytes.resize(bytes.size() / 2);
         write_bytes(tmp, bytes);
       },
       {}, "travelers/", [&](const fs::path& d) {
         fs::remove(d / "save.journal");
         for (const char* folder : {".", "settlements", "travelers"}) {
           for (fs::path tmp = first_temporary(d, folder); !tmp.empty(); tmp = first_temporary(d, folder)) fs::remove(tmp);
         }
       },
       100.0},
      {"a target that cannot be replaced", true, {}, {{FileCall::Rename, EPERM, 0, "/settlements/1.ksave"}},
       "settlements/1.ksave", {}, 200.0},
      {"a journal whose temporary and target are both gone", false,
       [](const fs::path& d) {
         std::ofstream(d / "save.journal") << "kelvo-save-journal 1\n"
                                              "rename settlements/77.ksave settlements/77.0123456789abcdef.tmp\n"
                                              "delete settlements/2.ksave\nend\n";
       },
       {}, "save.journal", [](const fs::path& d) { fs::remove(d / "save.journal"); }, 100.0},
      {"a pipe in the journal's place", false, [](const fs::path& d) { ::mkfifo((d / "save.journal").c_str(), 0600); },
       {}, "save.journal", [](const fs::path& d) { fs::remove(d / "save.journal"); }, 100.0},
  };
  for (const Case& c : cases) {
    kelvo::testing::TempDir dir("kelvo-save");
    const fs::path d = dir / "save";
    World old = cut_world(false);
    old.mark_all_dirty();
    ASSERT_TRUE(save_world(old, d)) << c.what;
    if (c.cut_after_journal) {
      World later = cut_world(true);
      bool stop = false;
      ASSERT_FALSE(save_world(later, d, [&](std::string_view step) { return stop = stop || step == "giornale"; }));
    }
    if (c.damage) c.damage(d);
    const auto kept = files_under(d);
    expect_refused_start(d, c.faults, d / c.named, c.what);
    // A journal is carried out forward: the renames before the one refused
    // stay made, the journal with them.
    if (std::string_view(c.what) != "a target that cannot be replaced") {
      EXPECT_EQ(files_under(d), kept) << c.what;
    } else {
      EXPECT_TRUE(fs::exists(d / "save.journal"));
    }
    for (const auto& e : fs::directory_iterator(d)) {
      EXPECT_EQ(e.path().filename().string().find("unreadable"), std::string::npos) << c.what;
    }
    if (c.fix) c.fix(d);
    World start = started_world(42.0);
    ASSERT_TRUE(restore_at_start(start, d)) << c.what;
    World expected = cut_world(c.loads == 200.0);
    expected.clock = c.loads;
    expect_same_world(start, expected, c.what);
  }
}

// A journal rename that reports a failure after it happened leaves the
// journal in place: the save goes on from it, and nothing the journal names
// is taken away. The next start loads that save whole.
TEST(SaveWorld, AJournalRenameThatFailsAfterItHappenedKeepsTheSave) {
  for (int err : {EIO, ENOSPC}) {
    kelvo::testing::TempDir dir("kelvo-save");
    World old = cut_world(false);
    old.mark_all_dirty();
    ASSERT_TRUE(save_world(old, dir.path()));
    World later = cut_world(true);
    {
      FileFaults faults(dir.path(), {{FileCall::Rename, err, 1, "/save.journal", true}});
      (void)save_world(later, dir.path());
      EXPECT_EQ(faults.failed(), 1);
    }
    World start = started_world(0);
    ASSERT_TRUE(restore_at_start(start, dir.path()));
    expect_same_world(start, cut_world(true), fmt::format("errno {}", err));
  }
}

// The save reads the world under its lock but writes, flushes and renames
// without it; saves of one world never overlap, whoever starts them; a save
// that holds the lock already (a countdown's) waits for the one in progress
// and saves after it.
TEST(SaveNow, FilesAreWrittenWithoutTheWorldLockAndOneSaveAtATime) {
  kelvo::testing::TempDir dir("kelvo-save");
  WorkingWorld ww;
  ww.w().mark_all_dirty();
  FileFaults faults(dir.path());
  std::atomic<int> held{0}, free{0};
  faults.on_call([&](FileCall call, std::string_view) {
    if (call != FileCall::Fsync) return;
    if (ww.shared.lock.try_lock()) {
      ++free;
      ww.shared.lock.unlock();
    } else {
      ++held;
    }
  });
  ASSERT_TRUE(save_now(ww.shared, dir.path()));
  EXPECT_GT(free.load(), 10);
  EXPECT_EQ(held.load(), 0);

  // Two threads saving and a countdown's save under the lock, all at once.
  std::atomic<int> overlaps{0};
  std::mutex writer_lock;
  std::optional<std::thread::id> writer;
  faults.on_call([&](FileCall call, std::string_view path) {
    if (path.find("roster") != std::string_view::npos) return;
    std::lock_guard guard(writer_lock);
    if (call == FileCall::Open && path.ends_with(".tmp")) {
      if (!writer) writer = std::this_thread::get_id();
      if (*writer != std::this_thread::get_id()) ++overlaps;
    }
    if (call == FileCall::Unlink && path.ends_with("save.journal")) writer.reset();
  });
  std::atomic<bool> done{false};
  std::thread saver([&] {
    for (int i = 0; i < 6; ++i) {
      EXPECT_TRUE(save_now(ww.shared, dir.path()));
      ww.shared.with([](World& w) { w.mark_all_dirty(); });
    }
    done = true;
  });
  std::thread other([&] {
    for (int i = 0; i < 6; ++i) EXPECT_TRUE(save_now(ww.shared, dir.path()));
  });
  // (The clock stays: a loaded job whose event time has passed falls due
  // at the clock, and the records would differ for that alone.)
  std::uint32_t amount = 0;
  while (!done) {
    ww.shared.with([&](World& w) {
      w.veins.set_amount(VeinId{7}, ++amount);
      w.save_marks.mark_overlays();
      EXPECT_TRUE(save_held(w, dir.path()));
    });
    // The others get the lock between two of these.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  saver.join();
  other.join();
  EXPECT_EQ(overlaps.load(), 0);
  expect_next_save_whole(ww, dir.path(), "after the saves");
}

// A save that fails gives back what it took: the next save writes it,
// though the world changed meanwhile only in one file.
TEST(SaveNow, AFailedSaveLeavesItsMarksForTheNext) {
  kelvo::testing::TempDir dir("kelvo-save");
  WorkingWorld ww;
  ww.w().mark_all_dirty();
  ASSERT_TRUE(save_now(ww.shared, dir.path()));
  ww.shared.with([](World& w) {
    w.veins.set_amount(VeinId{7}, 3);
    w.save_marks.mark_overlays();
    for (auto& [id, s] : w.settlements) {
      s.population += 5;
      w.settlement_links.mark_dirty(id);
    }
  });
  {
    FileFaults faults(dir.path(), {{FileCall::Write, ENOSPC, 0, ".tmp"}});
    EXPECT_FALSE(save_now(ww.shared, dir.path()));
  }
  expect_next_save_whole(ww, dir.path(), "after the failed save");
}

// The end of a countdown saves the roster too: a roster that cannot be
// written fails the save, so that the countdown does not exit over it.
TEST(SaveNow, ARosterThatCannotBeWrittenFailsTheSave) {
  for (FileCall call : {FileCall::Rename, FileCall::Write, FileCall::Fsync}) {
    kelvo::testing::TempDir dir("kelvo-save");
    WorkingWorld ww;
    World& w = ww.w();
    w.chat_state.roster[ww.owner] = PlayerMeta{"ada", 10.0, 1'700'000'000};
    w.mark_all_dirty();
    FileFaults faults(dir.path(), {{call, ENOSPC, 0, "roster"}});
    auto r = save_held(w, dir.path());
    ASSERT_FALSE(r) << file_call_name(call);
    EXPECT_NE(r.error().message().find("roster.json"), std::string::npos) << r.error().message();
    EXPECT_FALSE(save_now(ww.shared, dir.path())) << file_call_name(call);
  }
}

// While the periodic saves keep failing the staff hear of it, at most once a
// minute; the first save that succeeds again is logged.
TEST(SaveNow, AutosaveFailuresAreToldAtMostOnceAMinute) {
  kelvo::testing::TempDir dir("kelvo-save");
  WorkingWorld ww;
  std::uint64_t now = 1'741'348'800;
  ww.w().wall_clock = [&now] { return now; };
  // A moderator and a player online: the notices go to the staff only.
  std::map<PlayerId, std::shared_ptr<OutboxReceiver>> inbox;
  for (auto [id, role] : {std::pair{pid(7), protocol::Role::Gm}, std::pair{pid(8), protocol::Role::User}}) {
    PlayerSession& session = ww.w().sessions.add(id);
    session.id = id;
    session.name = role == protocol::Role::Gm ? "gemma" : "bob";
    session.role = role;
    inbox[id] = session.outbox.receiver;
  }
  const auto notices = [&](const PlayerId& id) {
    std::vector<std::string> out;
    while (auto m = inbox.at(id)->try_recv()) {
      if (auto* n = std::get_if<protocol::ServerMsg::Notice>(&m->msg)) out.push_back(n->text);
    }
    return out;
  };
  kelvo::testing::LogCapture log("kelvo_server");
  {
    FileFaults faults(dir.path(), {{FileCall::Fsync, EIO, 0, ".tmp"}});
    for (int i = 0; i < 3; ++i) {
      ww.shared.with([](World& w) { w.mark_all_dirty(); });
      autosave(ww.shared, dir.path());
      now += 20;
    }
    EXPECT_EQ(log.count("error salvataggio automatico fallito (1 di fila)"), 1u) << log.text();
    EXPECT_EQ(log.count("error salvataggio automatico fallito"), 1u) << log.text();
    autosave(ww.shared, dir.path());
    EXPECT_EQ(log.count("error salvataggio automatico fallito (4 di fila)"), 1u) << log.text();
  }
  const auto told = notices(pid(7));
  ASSERT_EQ(told.size(), 2u);
  EXPECT_TRUE(told[0].starts_with("salvataggio automatico fallito (1 di fila): ")) << told[0];
  EXPECT_TRUE(told[1].starts_with("salvataggio automatico fallito (4 di fila): ")) << told[1];
  EXPECT_TRUE(notices(pid(8)).empty());
  autosave(ww.shared, dir.path());
  EXPECT_EQ(log.count("salvataggio riuscito dopo 4 falliti di fila"), 1u) << log.text();
  World back = fresh_world();
  ASSERT_TRUE(load_world(back, dir.path()));
  expect_same_world(back, ww.w(), "after the failures");
}

// ---- one generation ------------------------------------------------------------

// Demolishing a town hall in play ends its settlement there and then: its
// house goes with the world's file, its villager to its owner's other
// settlement, and the settlement's file goes at the next save. Restocked
// later, the house comes back with its stock at every start; demolished
// later, it stays gone: no file of the old settlement loads over the world.
TEST(OneGeneration, ADemolishedTownHallsSettlementNeverLoadsOverTheWorld) {
  kelvo::testing::TempDir dir("kelvo-save");
  const fs::path d = dir / "save";
  WorkingWorld ww;
  World& w = ww.w();
  const SettlementId gone = settlement_of(ww.other_hall);
  const BuildingId house = house_beside_other_hall(ww);
  const UnitId villager{
      w.spawn_unit(ww.other, protocol::UnitKind::Villager, protocol::SpherePath::stationary(at(405, 400))).id};
  w.settlement_links.link_unit(villager, gone);
  const BuildingId second_hall{w.add_building(ww.other, protocol::BuildingKind::TownHall, at(-400, 400), 0, {}, {},
                                              true, false, 1.0f, std::nullopt)
                                   .id};
  w.ensure_settlement(second_hall);
  w.link_building_settlement(second_hall);
  ASSERT_EQ(w.settlement_links.settlement_of_building(house), gone);
  w.mark_all_dirty();
  ASSERT_TRUE(save_now(ww.shared, d));

  handle_demolish(ww.shared, ww.nav, ww.other, ww.other_hall.value);
  EXPECT_FALSE(w.settlements.contains(gone));
  EXPECT_FALSE(w.settlement_links.building_linked(house));
  EXPECT_EQ(w.settlement_links.settlement_of_unit(villager), settlement_of(second_hall));
  ASSERT_TRUE(save_now(ww.shared, d));
  EXPECT_FALSE(fs::exists(settlement_path(d, gone.value)));

  const auto start = [&] {
    World back = started_world(0);
    EXPECT_TRUE(restore_at_start(back, d));
    return back;
  };
  SharedWorld first(start());
  EXPECT_FALSE(first.world.settlements.contains(gone));
  restock(first, house);
  ASSERT_TRUE(save_now(first, d));
  for (int i = 0; i < 2; ++i) {
    World back = start();
    ASSERT_TRUE(back.buildings.find(house)) << i;
    EXPECT_EQ(back.buildings.find(house)->stock.amount_of(protocol::Resource::Wood), 40u) << i;
    EXPECT_EQ(back.settlement_links.settlement_of_unit(villager), settlement_of(second_hall)) << i;
  }
  SharedWorld second(start());
  handle_demolish(second, ww.nav, ww.other, house.value);
  ASSERT_TRUE(save_now(second, d));
  for (int i = 0; i < 2; ++i) {
    World back = start();
    EXPECT_FALSE(back.buildings.contains(house)) << i;
    expect_same_world(back, second.world, fmt::format("start {}", i));
  }
}

// A save whose files were written before a town hall went missing from
// them (as the servers before this one left a demolished hall's settlement)
// loads as it did, and its first save puts the disk in step: the hall-less
// settlement's file goes and its house is written with the world, so the
// next start does not load the old file over it.
TEST(OneGeneration, AnOlderSaveWithAHalllessSettlementIsPutInStepByItsFirstSave) {
  kelvo::testing::TempDir dir("kelvo-save");
  const fs::path d = dir / "save";
  WorkingWorld ww;
  World& w = ww.w();
  const SettlementId gone = settlement_of(ww.other_hall);
  const BuildingId house = house_beside_other_hall(ww);
  w.mark_all_dirty();
  ASSERT_TRUE(save_world(w, d));
  // The hall left the world (an older server's demolition) and the file of
  // its settlement stayed; the folder names no files.
  w.remove_building(ww.other_hall);
  w.settlement_links.mark_dirty(*w.settlement_links.unlink_building(ww.other_hall));
  ASSERT_TRUE(save_world(w, d));
  fs::remove(d / "save.manifest");
  ASSERT_TRUE(fs::exists(settlement_path(d, gone.value)));

  World back = started_world(0);
  ASSERT_TRUE(restore_at_start(back, d));
  EXPECT_FALSE(back.settlements.contains(gone));
  ASSERT_TRUE(back.buildings.find(house));
  SharedWorld running(std::move(back));
  restock(running, house);
  ASSERT_TRUE(save_now(running, d));
  EXPECT_FALSE(fs::exists(settlement_path(d, gone.value)));
  World again = started_world(0);
  ASSERT_TRUE(restore_at_start(again, d));
  ASSERT_TRUE(again.buildings.find(house));
  EXPECT_EQ(again.buildings.find(house)->stock.amount_of(protocol::Resource::Wood), 40u);
  expect_same_world(again, running.world, "after the first save");
}

// A start that completes a committed journal asks after each temporary and
// each target; an answer it does not get (an lstat failing once) is no
// "renamed already": the start stops, naming the file, and nothing is
// renamed, deleted or removed. The next start completes the journal and
// loads the new save whole. Each temporary of the journal in turn.
TEST(RestoreAtStart, AJournalIsCompletedOnlyOnAnswersItGot) {
  kelvo::testing::TempDir dir("kelvo-save");
  const fs::path base = dir / "base";
  World old = cut_world(false);
  old.mark_all_dirty();
  ASSERT_TRUE(save_world(old, base));
  World later = cut_world(true);
  bool stop = false;
  ASSERT_FALSE(save_world(later, base, [&](std::string_view step) { return stop = stop || step == "giornale"; }));
  auto journal = parse_journal(*kelvo::read_text_file(base / "save.journal"));
  ASSERT_TRUE(journal);
  ASSERT_GE(journal->renames.size(), 8u);
  int n = 0;
  for (const SaveJournal::Rename& r : journal->renames) {
    for (const std::string& asked : {r.temporary, r.target}) {
      for (int err : {EIO, EACCES}) {
        const std::string what = fmt::format("{} answering {}", asked, std::strerror(err));
        const fs::path d = copy_of(base, dir / fmt::format("case-{}", n++));
        // The target is asked about only once its temporary is gone.
        if (asked == r.target) fs::remove(d / r.temporary);
        const auto kept = files_under(d);
        EXPECT_EQ(expect_refused_start(d, {{FileCall::Stat, err, 1, "/" + asked}}, d / asked, what), 1) << what;
        EXPECT_EQ(files_under(d), kept) << what;
        if (asked == r.target) continue;
        World start = started_world(42);
        ASSERT_TRUE(restore_at_start(start, d)) << what;
        expect_same_world(start, cut_world(true), what);
      }
    }
  }
}

// A question the start does not get answered stops it, at whatever point it
// is asked: a stat of world.ksave failing once at any of its asks, or the
// listing of settlements/ of a save whose world.ksave is gone failing (at
// once, part-way, or on a loop of links in its place). Never a move aside
// and never a new world; once the fault is gone the start does what the
// save calls for.
TEST(RestoreAtStart, AnAnswerTheSystemWithholdsIsNoAbsentFile) {
  kelvo::testing::TempDir dir("kelvo-save");
  const fs::path whole = dir / "whole";
  World old = cut_world(false);
  old.mark_all_dirty();
  ASSERT_TRUE(save_world(old, whole));
  // The same save without its world.ksave and its manifest, settlements only.
  const fs::path headless = copy_of(whole, dir / "headless");
  for (const char* gone : {"world.ksave", "save.manifest", "overlays.ksave", "travelers"}) {
    fs::remove_all(headless / gone);
  }

  // The same save as a server before manifests wrote it.
  const fs::path older = copy_of(whole, dir / "older");
  fs::remove(older / "save.manifest");

  // How often a start asks about world.ksave.
  const auto asks_of = [&](const fs::path& save) {
    int asks = 0;
    const fs::path counted = copy_of(save, dir / fmt::format("counted-{}", save.filename().string()));
    FileFaults counting(counted);
    counting.on_call([&](FileCall call, std::string_view path) {
      if (call == FileCall::Stat && path.ends_with("/world.ksave")) ++asks;
    });
    World start = started_world(42);
    EXPECT_TRUE(restore_at_start(start, counted));
    return asks;
  };
  struct Case {
    std::string what;
    fs::path from;
    std::vector<FaultRule> faults;
    std::function<void(const fs::path&)> damage, fix;
    bool then_whole;  // else: kept aside as a save without its world.ksave
  };
  std::vector<Case> cases;
  for (const fs::path& save : {whole, older}) {
    const int asks = asks_of(save);
    ASSERT_GE(asks, 2) << save;
    for (int k = 1; k <= asks; ++k) {
      cases.push_back({fmt::format("{}: stat of world.ksave failing at ask {}", save.filename().string(), k), save,
                       {{FileCall::Stat, EIO, k, "/world.ksave"}}, {}, {}, true});
    }
  }
  cases.push_back({"settlements/ that cannot be opened", headless, {{FileCall::OpenDir, EIO, 0, "/settlements"}}, {},
                   {}, false});
  cases.push_back({"settlements/ that fails part-way", headless, {{FileCall::ReadDir, EIO, 1, "/settlements"}}, {}, {},
                   false});
  cases.push_back({"settlements/ a loop of links", headless, {},
                   [](const fs::path& d) {
                     fs::rename(d / "settlements", d / "settlements.real");
                     fs::create_symlink("settlements", d / "settlements");
                   },
                   [](const fs::path& d) {
                     fs::remove(d / "settlements");
                     fs::rename(d / "settlements.real", d / "settlements");
                   },
                   false});
  int n = 0;
  for (const Case& c : cases) {
    const fs::path d = copy_of(c.from, dir / fmt::format("case-{}", n++));
    if (c.damage) c.damage(d);
    const auto kept = files_under(d);
    expect_refused_start(d, c.faults, d, c.what);
    EXPECT_EQ(files_under(d), kept) << c.what;
    if (c.fix) c.fix(d);
    World start = started_world(42);
    kelvo::testing::LogCapture log("kelvo_server");
    ASSERT_TRUE(restore_at_start(start, d)) << c.what;
    if (c.then_whole) {
      expect_same_world(start, cut_world(false), c.what);
    } else {
      EXPECT_EQ(log.count("manca, ma gli altri file del save ci sono"), 2u) << c.what << "\n" << log.text();
      EXPECT_EQ(start.clock, 42.0) << c.what;
    }
  }
}

// The roster is one of the save's files: a save stopped after any of its
// steps (as a kill would stop it) leaves, once the start has finished it, a
// roster of the world's own generation: a player who joined since the last
// save is in it exactly when the world knows the player.
TEST(SaveNow, TheRosterIsOfTheWorldsGeneration) {
  kelvo::testing::TempDir dir("kelvo-save");
  const PlayerId newcomer = pid(9);
  const auto generation = [&](bool later) {
    World w = cut_world(later);
    w.chat_state.roster[pid(4)] = PlayerMeta{"ugo", 1.0, later ? 200u : 100u, 2};
    if (later) {
      w.player_names[newcomer] = "nina";
      w.chat_state.roster[newcomer] = PlayerMeta{"nina", 150.0, 200};
      w.save_marks.mark_world();
    }
    return w;
  };
  const auto save = [&](World& w, const fs::path& d, const SaveStop& stop) {
    SaveSnapshot snap = snapshot_world(w, d);
    snap.roster = roster::save_text(w, d);
    return write_snapshot(snap, stop).result;
  };
  World earlier = generation(false);
  earlier.mark_all_dirty();
  ASSERT_TRUE(save(earlier, dir / "old", {}));
  std::vector<std::string> steps;
  {
    World w = generation(true);
    ASSERT_TRUE(save(w, copy_of(dir / "old", dir / "probe"), [&](std::string_view step) {
      steps.emplace_back(step);
      return false;
    }));
  }
  ASSERT_NE(std::find(steps.begin(), steps.end(), "rinomina roster.json"), steps.end());
  for (std::size_t k = 0; k < steps.size(); ++k) {
    const std::string what = fmt::format("stopped after «{}»", steps[k]);
    const fs::path d = copy_of(dir / "old", dir / fmt::format("cut-{}", k));
    World w = generation(true);
    std::size_t seen = 0;
    ASSERT_FALSE(save(w, d, [&](std::string_view) { return seen++ == k; })) << what;
    World back = started_world(0);
    ASSERT_TRUE(restore_at_start(back, d)) << what;
    ASSERT_TRUE(roster::load(back, d)) << what;
    const bool new_world = back.clock == 200.0;
    EXPECT_EQ(back.player_names.contains(newcomer), new_world) << what;
    EXPECT_EQ(back.chat_state.roster.contains(newcomer), new_world) << what;
    EXPECT_EQ(back.chat_state.roster.at(pid(4)).last_seen_unix, new_world ? 200u : 100u) << what;
    EXPECT_EQ(back.chat_state.roster.at(pid(4)).staff_role, std::optional<std::uint8_t>(2)) << what;
  }
}

// The save folder is fixed at the start: an oldest single-file save moved
// away while the server runs leaves its saves going into the folder beside
// it (never into a new folder at the location), and the next start, finding
// the file gone and its world in that folder, says so and goes on from it.
TEST(SaveNow, AnOldestFileMovedAwayLeavesTheSavesInItsFolder) {
  kelvo::testing::TempDir dir("kelvo-save");
  const fs::path location = dir / "old";
  WorldFileV1 v1;
  v1.config = in_process_config();
  v1.clock = 123.0;
  v1.players = {PlayerEntry{pid(5), "eva", FoundingArea{at(0, 0), 140.0}, at(0, 0)}};
  v1.buildings = {hall_of(pid(5), 40, at(0, 0))};
  write_bytes(location, codec::to_bytes(v1));
  World converted = started_world(0);
  ASSERT_TRUE(restore_at_start(converted, location));
  SharedWorld running(std::move(converted));
  ASSERT_TRUE(save_now(running, location));
  fs::rename(location, dir / "old-moved");
  running.with([](World& w) {
    w.clock = 130.0;
    w.save_marks.mark_world();
  });
  ASSERT_TRUE(save_now(running, location));
  EXPECT_FALSE(fs::exists(location));
  for (int i = 0; i < 2; ++i) {
    World back = started_world(0);
    kelvo::testing::LogCapture log("kelvo_server");
    auto r = restore_at_start(back, location);
    ASSERT_TRUE(r) << i << ": " << r.error().message() << "\n" << log.text();
    EXPECT_EQ(log.count(fmt::format("warning {} non c'è più: il mondo si riprende da {}.d", location.string(),
                                    location.string())),
              1u)
        << log.text();
    EXPECT_EQ(back.clock, 130.0) << i;
    expect_same_world(back, running.world, fmt::format("start {}", i));
    EXPECT_EQ(save_dir(location).value_or(fs::path()), dir / "old.d");
  }
}

// A save builds on the generation its server left in the folder. When the
// folder no longer holds it (moved away, emptied, another save or an older
// copy of its own put in its place while the server runs), a save of only
// what changed would name a world of that alone, or mix it into the other
// save: the next start would lose every settlement and villager it did not
// write, or bring back what the copy held. The save writes the whole world
// instead, says so, and the next start loads it whole; the other save's
// files it does not name go as leftovers.
TEST(OneGeneration, AFolderThatLostItsSaveWhileTheServerRunsGetsTheWholeWorld) {
  kelvo::testing::TempDir dir("kelvo-save");
  const fs::path other = dir / "other";
  {
    World w = cut_world(true);
    w.clock = 900.0;
    w.mark_all_dirty();
    ASSERT_TRUE(save_world(w, other));
  }
  struct Case {
    const char* what;
    std::function<void(const fs::path&, SharedWorld&)> change;
  };
  const Case cases[] = {
      {"moved away", [&](const fs::path& d, SharedWorld&) { fs::rename(d, d.string() + ".moved"); }},
      {"emptied", [](const fs::path& d, SharedWorld&) { fs::remove_all(d); }},
      {"its files removed, the folder kept",
       [](const fs::path& d, SharedWorld&) {
         for (const char* name : {"world.ksave", "overlays.ksave", "save.manifest", "settlements", "travelers"}) {
           fs::remove_all(d / name);
         }
       }},
      {"another save put in its place",
       [&](const fs::path& d, SharedWorld&) {
         fs::remove_all(d);
         fs::copy(other, d, fs::copy_options::recursive);
       }},
      {"a copy of its own from a save before put back",
       [](const fs::path& d, SharedWorld& running) {
         const fs::path copy = d.string() + ".copy";
         fs::copy(d, copy, fs::copy_options::recursive);
         running.with([](World& w) {
           w.settlements.begin()->second.population = 11;
           w.settlement_links.mark_dirty(w.settlements.begin()->first);
         });
         ASSERT_TRUE(save_now(running, d));
         fs::remove_all(d);
         fs::rename(copy, d);
       }},
  };
  int n = 0;
  // The periodic save, and a countdown's, which holds the world lock.
  for (const bool held : {false, true}) {
    for (const Case& c : cases) {
      const std::string what = fmt::format("{}{}", c.what, held ? ", a countdown's save" : "");
      const fs::path d = dir / fmt::format("case-{}", n++);
      const auto save = [&](SharedWorld& running) {
        return held ? running.with([&](World& w) { return save_held(w, d); }) : save_now(running, d);
      };
      {
        World w = cut_world(false);
        w.mark_all_dirty();
        ASSERT_TRUE(save_world(w, d)) << what;
      }
      World loaded = started_world(0);
      ASSERT_TRUE(restore_at_start(loaded, d)) << what;
      SharedWorld running(std::move(loaded));
      c.change(d, running);
      running.with([](World& w) {
        w.clock = 150.0;
        w.save_marks.mark_world();
      });
      kelvo::testing::LogCapture saving("kelvo_server::persist");
      ASSERT_TRUE(save(running)) << what;
      EXPECT_EQ(saving.count(fmt::format("warning {}: la cartella non contiene più il salvataggio", d.string())), 1u)
          << what << "\n" << saving.text();
      for (int i = 0; i < 2; ++i) {
        World back = started_world(0);
        ASSERT_TRUE(restore_at_start(back, d)) << what;
        EXPECT_EQ(back.clock, 150.0) << what;
        expect_same_world(back, running.world, fmt::format("{}, start {}", what, i));
      }
      // From then on a save writes only what changed again.
      running.with([](World& w) {
        w.clock = 160.0;
        w.save_marks.mark_world();
      });
      FileFaults counting(d);
      ASSERT_TRUE(save(running)) << what;
      EXPECT_EQ(counting.count(FileCall::Rename), 4) << what;  // world.ksave, roster, manifest, journal
    }
  }
}

// The clock moves on every second without marking anything (the world file
// would otherwise be written at every save of a quiet world). A save that
// writes any other file of the world (a settlement's day, a worked vein, a
// scout on the road) writes the world file with it: the next start goes on
// from the clock those files were written at, never from an older save's,
// which would leave the settlements waiting for a day they had already had.
TEST(OneGeneration, EverySaveOfTheWorldsFilesCarriesItsClock) {
  struct Case {
    const char* what;
    void (*change)(World&);
  };
  const Case cases[] = {
      {"a settlement",
       [](World& w) {
         w.settlements.begin()->second.population += 1;
         w.settlement_links.mark_dirty(w.settlements.begin()->first);
       }},
      {"the overlays",
       [](World& w) {
         w.veins.set_amount(VeinId{1}, 30);
         w.save_marks.mark_overlays();
       }},
      {"the travellers",
       [](World& w) {
         for (auto& [id, u] : w.units) {
           if (!w.settlement_links.unit_linked(id)) u.path.depart += 1.0;
         }
         w.save_marks.mark_travellers();
       }},
  };
  for (const Case& c : cases) {
    kelvo::testing::TempDir dir("kelvo-save");
    const fs::path d = dir / "save";
    {
      World w = cut_world(false);
      w.mark_all_dirty();
      ASSERT_TRUE(save_world(w, d)) << c.what;
    }
    World loaded = started_world(0);
    ASSERT_TRUE(restore_at_start(loaded, d)) << c.what;
    SharedWorld running(std::move(loaded));
    running.with([&](World& w) {
      w.clock += 3'600.0;
      c.change(w);
    });
    ASSERT_TRUE(save_now(running, d)) << c.what;
    World back = started_world(0);
    ASSERT_TRUE(restore_at_start(back, d)) << c.what;
    EXPECT_EQ(back.clock, 3'700.0) << c.what;
    expect_same_world(back, running.world, c.what);
  }
}

}  // namespace
