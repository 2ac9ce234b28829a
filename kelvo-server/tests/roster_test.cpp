// The roster file, the roster's join and leave updates and the social list.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <limits>

#include "kelvo/core/calendar.hpp"
#include "kelvo/server/chat/chat.hpp"
#include "kelvo/server/chat/roster.hpp"
#include "kelvo/testing/log_capture.hpp"
#include "kelvo/testing/temp_dir.hpp"

#include "file_faults.hpp"
#include "persist_fixture.hpp"

using namespace server;
using namespace server::testing;
namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t NOW = 1'741'348'800;

std::string entry_text(std::uint8_t first_byte, std::string_view meta) {
  std::string id = fmt::format("[{}", first_byte);
  for (int i = 1; i < 32; ++i) id += ",0";
  return fmt::format("[{}], {}]", id, meta);
}

TEST(RosterFile, TextAndRefusals) {
  EXPECT_EQ(roster::to_json({}), "[]");
  PlayerMap<PlayerMeta> one{{pid(7), PlayerMeta{"ada", 1.5, 42}}};
  std::string expected = "[\n  [\n    [\n      7";
  for (int i = 1; i < 32; ++i) expected += ",\n      0";
  expected +=
      "\n    ],\n    {\n      \"name\": \"ada\",\n      \"first_game_time\": 1.5,\n      \"last_seen_unix\": 42\n"
      "    }\n  ]\n]";
  EXPECT_EQ(roster::to_json(one), expected);
  EXPECT_EQ(roster::from_json(expected).value(), one);
  // A staff rank is kept for the next run; a user's entry has none.
  PlayerMap<PlayerMeta> staff{{pid(7), PlayerMeta{"ada", 1.5, 42, 2}}};
  const std::string staff_text = roster::to_json(staff);
  EXPECT_NE(staff_text.find("\"staff_role\": 2"), std::string::npos) << staff_text;
  EXPECT_EQ(roster::from_json(staff_text).value(), staff);

  // An integer first game time and an extra key are fine; a later entry of an id wins.
  auto twice = roster::from_json(
      "[" + entry_text(1, R"({"name":"a","first_game_time":3,"last_seen_unix":1,"extra":[1]})") + "," +
      entry_text(1, R"({"name":"b","first_game_time":4.5,"last_seen_unix":2})") + "]");
  ASSERT_TRUE(twice);
  ASSERT_EQ(twice->size(), 1u);
  EXPECT_EQ(twice->at(pid(1)), (PlayerMeta{"b", 4.5, 2}));

  const std::string refused[] = {
      "{}",
      "[[1,2]]",
      "[" + entry_text(1, R"({"name":"a","first_game_time":0,"last_seen_unix":-5})") + "]",
      "[" + entry_text(1, R"({"name":"a","first_game_time":0,"last_seen_unix":1.5})") + "]",
      "[" + entry_text(1, R"({"name":"a","name":"b","first_game_time":0,"last_seen_unix":1})") + "]",
      "[" + entry_text(1, R"({"name":7,"first_game_time":0,"last_seen_unix":1})") + "]",
      "[" + entry_text(0, R"({"name":"a","first_game_time":0,"last_seen_unix":1})").replace(2, 1, "256") + "]",
      "[[[1,2,3],{\"name\":\"a\",\"first_game_time\":0,\"last_seen_unix\":1}]]",
      "[] x",
  };
  for (const auto& text : refused) EXPECT_FALSE(roster::from_json(text)) << text;
}

// A first game time that is no number (a clock that ran out of range) is
// written so that the reader takes it: as a time not known, left out of
// the entry, never as null. A null or a missing time in a file, as older
// servers wrote them, reads as not known and counts no years; everything
// else of the roster stays.
TEST(RosterFile, AFirstTimeThatIsNoNumberIsNotKnown) {
  constexpr double Inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* what;
    std::optional<double> first;
    std::optional<double> read_back;
  };
  const Case cases[] = {
      {"infinite", Inf, std::nullopt},
      {"minus infinite", -Inf, std::nullopt},
      {"not a number", std::numeric_limits<double>::quiet_NaN(), std::nullopt},
      {"not known", std::nullopt, std::nullopt},
      {"a time", 1.5, 1.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    kelvo::testing::TempDir dir("kelvo-roster");
    World w{WorldSettings{}};
    w.chat_state.roster[pid(1)] = PlayerMeta{"ada", c.first, 42, 2};
    w.chat_state.roster[pid(2)] = PlayerMeta{"bob", 7.0, 43};
    roster::save(w, dir.path());
    std::ifstream in(dir / "roster.json");
    const std::string text(std::istreambuf_iterator<char>(in), {});
    EXPECT_EQ(text.find("null"), std::string::npos) << text;
    World again{WorldSettings{}};
    kelvo::testing::LogCapture log("kelvo_server::chat");
    roster::load(again, dir.path());
    EXPECT_EQ(log.count("anagrafica: 2 giocatori da "), 1u) << log.text();
    EXPECT_EQ(again.chat_state.roster.at(pid(1)), (PlayerMeta{"ada", c.read_back, 42, 2}));
    EXPECT_EQ(again.chat_state.roster.at(pid(2)), (PlayerMeta{"bob", 7.0, 43}));
  }

  // Joining at a clock that is no number records no time.
  World w{WorldSettings{}};
  roster::touch(w, pid(3), "carla", Inf);
  EXPECT_FALSE(w.chat_state.roster.at(pid(3)).first_game_time);

  // A null, or no time at all, in a file of an older server.
  for (const char* meta : {R"({"name":"a","first_game_time":null,"last_seen_unix":1})",
                           R"({"name":"a","last_seen_unix":1})"}) {
    SCOPED_TRACE(meta);
    auto read = roster::from_json("[" + entry_text(1, meta) + "]");
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(read->at(pid(1)), (PlayerMeta{"a", std::nullopt, 1}));
    World known{WorldSettings{}};
    known.clock = 5 * calendar::YEAR_SECS;
    known.chat_state.roster = *read;
    const auto list = chat::social_list(known);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].years, 0.0);
  }
}

TEST(RosterFile, LoadAndSave) {
  kelvo::testing::TempDir dir("kelvo-roster");
  World w{WorldSettings{}};
  kelvo::testing::LogCapture log("kelvo_server::chat");
  // No file: silently nothing.
  roster::load(w, dir.path());
  EXPECT_TRUE(log.lines().empty());

  roster::save(w, dir.path());
  roster::load(w, dir.path());
  EXPECT_EQ(log.count("anagrafica: 0 giocatori da "), 1u);

  w.chat_state.roster[pid(1)] = PlayerMeta{"ada", 0, 5};
  roster::save(w, dir.path());
  EXPECT_FALSE(fs::exists(dir / "roster.tmp"));
  std::ofstream(dir / "roster.json") << "[" << entry_text(2, R"({"name":"a","first_game_time":0,"last_seen_unix":-5})")
                                     << "]";
  roster::load(w, dir.path());
  EXPECT_EQ(log.count("anagrafica illeggibile ("), 1u);
  EXPECT_EQ(w.chat_state.roster.size(), 1u);  // unchanged

  // A save that cannot write warns and changes nothing.
  std::ofstream(dir / "file") << "x";
  roster::save(w, dir / "file");
  EXPECT_EQ(log.count("anagrafica non salvata: "), 1u);
}

// A roster.json that cannot be read would be replaced by the empty roster
// at the next save, and every player's history with it: it is moved beside
// itself, under a name for the time, before anything can save.
TEST(RosterFile, AnUnreadableRosterIsKeptBesideTheNewOne) {
  struct Case {
    const char* what;
    void (*make)(const fs::path& roster);
  };
  const Case cases[] = {
      {"not JSON", [](const fs::path& p) { std::ofstream(p) << "[[1, "; }},
      {"an entry refused",
       [](const fs::path& p) { std::ofstream(p) << "[" << entry_text(2, R"({"name":"a","first_game_time":0})") << "]"; }},
  };
  for (const Case& c : cases) {
    kelvo::testing::TempDir dir("kelvo-roster");
    const fs::path roster = dir / "roster.json";
    c.make(roster);
    const auto before = files_under(dir.path());
    World w{WorldSettings{}};
    w.wall_clock = [] { return NOW; };
    kelvo::testing::LogCapture log("kelvo_server::chat");
    roster::load(w, dir.path());
    const fs::path aside = dir / "roster.unreadable-20250307-120000.json";
    EXPECT_EQ(log.count("warning anagrafica illeggibile ("), 1u) << c.what << "\n" << log.text();
    EXPECT_EQ(log.count(fmt::format("error anagrafica illeggibile: conservata in {}", aside.string())), 1u)
        << c.what << "\n" << log.text();
    EXPECT_TRUE(w.chat_state.roster.empty()) << c.what;
    EXPECT_FALSE(fs::exists(roster)) << c.what;

    // The next save writes the new roster; the old one stays as it was.
    w.chat_state.roster[pid(1)] = PlayerMeta{"ada", 0, 5};
    roster::save(w, dir.path());
    auto after = files_under(dir.path());
    ASSERT_TRUE(after.contains("roster.json")) << c.what;
    after.erase("roster.json");
    auto moved = before;
    auto old = moved.extract("roster.json");
    ASSERT_TRUE(old) << c.what;
    old.key() = "roster.unreadable-20250307-120000.json";
    moved.insert(std::move(old));
    EXPECT_EQ(after, moved) << c.what;
  }

  // Unreadable twice in one second: the second is kept beside the first.
  kelvo::testing::TempDir dir("kelvo-roster");
  World w{WorldSettings{}};
  w.wall_clock = [] { return NOW; };
  for (const char* text : {"x", "y"}) {
    std::ofstream(dir / "roster.json") << text;
    roster::load(w, dir.path());
  }
  EXPECT_EQ(files_under(dir.path()),
            (std::map<std::string, std::vector<std::uint8_t>>{{"roster.unreadable-20250307-120000-2.json", {'y'}},
                                                              {"roster.unreadable-20250307-120000.json", {'x'}}}));
}

// A roster.json the system will not let be read is no damaged roster: kept
// aside or replaced by an empty one, it would lose every player's history
// the moment the refusal passed. The load fails, so that the start stops,
// with one ERROR naming the file; nothing is moved and the roster is
// unchanged. Once the cause is gone it loads.
TEST(RosterFile, ARosterTheSystemRefusesStopsTheStart) {
  struct Case {
    const char* what;
    std::vector<FaultRule> faults;
    void (*make)(const fs::path& roster);
  };
  const Case cases[] = {
      {"a refused permission", {{FileCall::Open, EACCES, 0, "roster.json"}}, nullptr},
      {"an I/O error", {{FileCall::Open, EIO, 0, "roster.json"}}, nullptr},
      {"a folder in its place", {},
       [](const fs::path& p) {
         fs::rename(p, p.string() + ".real");
         fs::create_directories(p / "inside");
       }},
      {"a pipe in its place", {},
       [](const fs::path& p) {
         fs::rename(p, p.string() + ".real");
         ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    kelvo::testing::TempDir dir("kelvo-roster");
    const fs::path roster = dir / "roster.json";
    World saved{WorldSettings{}};
    saved.chat_state.roster[pid(1)] = PlayerMeta{"ada", 3.0, 5, 2};
    ASSERT_TRUE(roster::save(saved, dir.path()));
    if (c.make) c.make(roster);
    const auto before = files_under(dir.path());
    World w{WorldSettings{}};
    w.wall_clock = [] { return NOW; };
    w.chat_state.roster[pid(2)] = PlayerMeta{"bob", 1.0, 4};
    const auto roster_before = w.chat_state.roster;
    {
      FileFaults faults(dir.path(), c.faults);
      kelvo::testing::LogCapture log("kelvo_server::chat");
      auto r = roster::load(w, dir.path());
      ASSERT_FALSE(r);
      EXPECT_NE(r.error().message().find(roster.string()), std::string::npos) << r.error().message();
      EXPECT_EQ(log.count("error "), 1u) << log.text();
      EXPECT_NE(log.text().find(roster.string()), std::string::npos) << log.text();
      EXPECT_EQ(log.count("illeggibile ("), 0u) << log.text();
    }
    EXPECT_EQ(w.chat_state.roster, roster_before);
    EXPECT_EQ(files_under(dir.path()), before);
    if (c.make) {
      fs::remove_all(roster);
      fs::rename(roster.string() + ".real", roster);
    }
    ASSERT_TRUE(roster::load(w, dir.path()));
    EXPECT_EQ(w.chat_state.roster, saved.chat_state.roster);
  }
}

TEST(Roster, JoinsLeavesAndTheSocialList) {
  World w{WorldSettings{}};
  std::uint64_t now = NOW;
  w.wall_clock = [&] { return now; };
  w.clock = calendar::YEAR_SECS * 2;

  // Joins and leaves keep the roster.
  roster::touch(w, pid(1), "ada", 100.0);
  now += 10;
  roster::touch(w, pid(1), "Ada", 999.0);
  EXPECT_EQ(w.chat_state.roster.at(pid(1)), (PlayerMeta{"Ada", 100.0, NOW + 10}));
  now += 10;
  roster::mark_seen(w, pid(1));
  roster::mark_seen(w, pid(9));
  EXPECT_EQ(w.chat_state.roster.at(pid(1)).last_seen_unix, NOW + 20);
  EXPECT_FALSE(w.chat_state.roster.contains(pid(9)));

  now = NOW;
  auto& online = w.sessions.add(pid(1));
  online.name = "zed";
  w.chat_state.roster[pid(1)] = PlayerMeta{"Ada", 0.0, NOW - 400 * calendar::CIVIL_DAY_SECS};
  w.chat_state.roster[pid(2)] = PlayerMeta{"bob", calendar::YEAR_SECS, NOW - 23 * 3600};
  w.chat_state.roster[pid(3)] = PlayerMeta{"Alice", 0.0, NOW - calendar::CIVIL_DAY_SECS};
  w.chat_state.roster[pid(4)] = PlayerMeta{"old", 0.0, NOW - 400 * calendar::CIVIL_DAY_SECS};
  w.player_names[pid(5)] = "nameonly";
  w.sessions.add(pid(6)).name = "watcher";
  w.sessions.at(pid(6)).spectator = true;
  // bob's two villages: the capital first, whatever the population.
  const auto hall = w.add_building(pid(2), protocol::BuildingKind::TownHall, at(0, 0), 0, {}, {}, true, true, 1, {});
  const auto colony = w.add_building(pid(2), protocol::BuildingKind::TownHall, at(900, 0), 0, {}, {}, true, false, 1, {});
  w.ensure_settlement(BuildingId{hall.id});
  w.ensure_settlement(BuildingId{colony.id});
  w.settlements.at(SettlementId{hall.id}).population = 2;
  w.settlements.at(SettlementId{colony.id}).population = 5;
  w.settlements.at(SettlementId{hall.id}).owner = pid(2);

  const auto list = chat::social_list(w);
  std::vector<std::string> names;
  for (const auto& e : list) names.push_back(e.name);
  // Connected first; then population; then the name in lower case.
  EXPECT_EQ(names, (std::vector<std::string>{"zed", "bob", "Alice", "nameonly", "old"}));
  EXPECT_EQ(list[0].seen, protocol::LastSeen::Online);
  EXPECT_EQ(list[1].seen, protocol::LastSeen::Within24Hours);  // 23 hours
  EXPECT_EQ(list[2].seen, protocol::LastSeen::Within7Days);    // exactly a day
  EXPECT_EQ(list[3].seen, protocol::LastSeen::OverYear);       // no roster entry
  EXPECT_EQ(list[3].years, 0.0);
  EXPECT_EQ(list[4].seen, protocol::LastSeen::OverYear);       // 400 days
  EXPECT_EQ(list[1].years, 1.0);
  ASSERT_EQ(list[1].villages.size(), 2u);
  EXPECT_EQ(list[1].villages[0].name, "bobia");
  EXPECT_TRUE(list[1].villages[0].capital);
  EXPECT_EQ(list[1].villages[1].name, fmt::format("Colonia {}", colony.id % 1000));
  EXPECT_EQ(list[1].population, 7u);
}

}  // namespace
