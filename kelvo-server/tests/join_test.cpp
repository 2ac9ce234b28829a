// Joining players: the snapshots a new or returning player receives, the
// player list, the start of play, and the administration's player lookup.

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <stdexcept>

#include "kelvo/core/calendar.hpp"
#include "kelvo/server/nav/cell.hpp"

#include "economy_test_util.hpp"

using namespace server;
using namespace server::testing;
using protocol::BuildingKind;
using protocol::ServerMsg;

namespace {

constexpr double kDay = calendar::DAY_SECS;

PlayerSession& join(World& w, PlayerId p, std::string name) {
  auto& s = w.sessions.contains(p) ? w.sessions.at(p) : w.sessions.add(p);
  s.id = p;
  s.name = std::move(name);
  return s;
}

std::vector<std::uint32_t> tags(const std::vector<ServerMsg>& msgs) {
  std::vector<std::uint32_t> out;
  for (const auto& m : msgs) out.push_back(m.tag());
  return out;
}

template <class M>
const M& first(const std::vector<ServerMsg>& msgs) {
  for (const auto& m : msgs) {
    if (const auto* x = std::get_if<M>(&m.msg)) return *x;
  }
  throw std::runtime_error("message missing");
}

TEST(Join, SnapshotsOfANewAndOfAReturningPlayer) {
  World w{WorldSettings{}};
  w.clock = 100 * kDay;
  w.started = true;
  const PlayerId me = pid(1), other = pid(2);
  auto& them = join(w, other, "bruno");
  w.home_zones[me] = HomeZone{at(0, 0), 140};
  w.home_zones[other] = HomeZone{at(3000, 0), 140};
  // Mine anywhere; theirs only inside the view cone (2600 around the home).
  const auto my_unit = w.spawn_unit(me, protocol::UnitKind::Villager, protocol::SpherePath::stationary(at(5000, 0)));
  const auto their_near = w.spawn_unit(other, protocol::UnitKind::Scout, protocol::SpherePath::stationary(at(2000, 0)));
  w.spawn_unit(other, protocol::UnitKind::Scout, protocol::SpherePath::stationary(at(2800, 0)));
  const auto my_building = w.add_building(me, BuildingKind::House, at(5000, 0), 0, {}, {}, true, false, 1, {});
  const auto their_building = w.add_building(other, BuildingKind::House, at(100, 0), 0, {}, {}, true, false, 1, {});
  // Veins and trees count only inside my vision (the 140 home zone).
  for (std::uint64_t v : {1, 2, 3}) w.veins.add(VeinId{v}, Vein{at(v == 3 ? 500.0 : 10.0 * v, 0), 100, 0});
  w.veins.set_amount(VeinId{1}, 0);
  w.veins.set_amount(VeinId{2}, 35);
  w.veins.set_amount(VeinId{3}, 0);  // in the cone, outside the vision
  const TreeId recent = tree_at(at(20, 20)), old = tree_at(at(30, 20)), forever = tree_at(at(40, 20));
  w.felled_trees.fell(recent, w.clock - 19.9 * kDay);
  w.felled_trees.fell(old, w.clock - 20.0 * kDay);
  w.felled_trees.set(forever, -std::numeric_limits<double>::infinity());

  auto& s = join(w, me, "anna");
  s.home = w.home_zones[me];
  w.join_player(me, false);
  const auto msgs = drain(s);
  using M = ServerMsg::Variant;
  auto tag = [](auto alt) { return static_cast<std::uint32_t>(M(alt).index()); };
  EXPECT_EQ(tags(msgs), (std::vector<std::uint32_t>{
                            tag(ServerMsg::PlayerList{}), tag(ServerMsg::GameStarted{}), tag(ServerMsg::Territories{}),
                            tag(ServerMsg::TerritoryAssigned{}), tag(ServerMsg::UnitsReset{}), tag(ServerMsg::Units{}),
                            tag(ServerMsg::VeinsReset{}), tag(ServerMsg::VeinsDepleted{}), tag(ServerMsg::VeinAmounts{}),
                            tag(ServerMsg::TreesReset{}), tag(ServerMsg::TreesFelled{}), tag(ServerMsg::BuildingsReset{}),
                            tag(ServerMsg::Buildings{}), tag(ServerMsg::Notice{})}));
  EXPECT_EQ(first<ServerMsg::PlayerList>(msgs).players.size(), 2u);
  EXPECT_EQ(first<ServerMsg::Territories>(msgs).entries.size(), 2u);
  std::vector<std::uint64_t> unit_ids;
  for (const auto& u : first<ServerMsg::Units>(msgs).units) unit_ids.push_back(u.id);
  EXPECT_EQ(unit_ids, (std::vector<std::uint64_t>{my_unit.id, their_near.id}));
  EXPECT_EQ(first<ServerMsg::VeinsDepleted>(msgs).ids, std::vector<std::uint64_t>{1});
  EXPECT_EQ(first<ServerMsg::VeinAmounts>(msgs).veins, (std::vector<protocol::VeinAmount>{{2, 35}}));
  auto trees = first<ServerMsg::TreesFelled>(msgs).ids;
  EXPECT_EQ(trees, (std::vector<std::uint64_t>{std::min(recent, forever).value, std::max(recent, forever).value}));
  std::vector<std::uint64_t> building_ids;
  for (const auto& b : first<ServerMsg::Buildings>(msgs).buildings) building_ids.push_back(b.id);
  EXPECT_EQ(building_ids, (std::vector<std::uint64_t>{my_building.id, their_building.id}));
  EXPECT_EQ(first<ServerMsg::Notice>(msgs).text, "anna è entrato nel mondo");
  // What the client now holds.
  EXPECT_EQ(s.known_units.size(), 2u);
  EXPECT_EQ(s.known_buildings.size(), 2u);
  EXPECT_EQ(s.known_veins.sorted(), (std::vector<VeinId>{VeinId{1}, VeinId{2}}));
  EXPECT_EQ(s.known_trees.size(), 2u);
  EXPECT_EQ(s.vision.size(), 1u);
  EXPECT_TRUE(w.save_marks.world_dirty());
  // The others hear of the list and the arrival.
  EXPECT_EQ(tags(drain(them)), (std::vector<std::uint32_t>{tag(ServerMsg::PlayerList{}), tag(ServerMsg::Notice{})}));

  // Coming back on another device: everything again, without the notice;
  // the others' lists show the player as they did, so they hear nothing.
  w.join_player(me, true);
  const auto again = drain(s);
  EXPECT_EQ(tags(again).size(), tags(msgs).size() - 1);
  EXPECT_EQ(again.back().tag(), tag(ServerMsg::Buildings{}));
  EXPECT_TRUE(drain(them).empty());
}

TEST(Join, APlayerWithoutAViewKnowsItsOwnAndWhatItsCirclesHold) {
  World w{WorldSettings{}};
  const PlayerId me = pid(1);
  w.add_building(me, BuildingKind::TownHall, at(4000, 0), 0, {}, {}, true, false, 1, {});  // a 140 circle
  w.add_building(pid(2), BuildingKind::House, at(4010, 0), 0, {}, {}, true, false, 1, {});
  w.veins.add(VeinId{1}, Vein{at(4020, 0), 50, 0});
  w.veins.add(VeinId{2}, Vein{at(0, 0), 50, 0});
  w.veins.set_amount(VeinId{1}, 9);
  w.veins.set_amount(VeinId{2}, 9);
  auto& s = join(w, me, "solo");
  w.join_player(me, false);
  const auto msgs = drain(s);
  EXPECT_EQ(first<ServerMsg::Buildings>(msgs).buildings.size(), 1u);  // its own only
  EXPECT_EQ(first<ServerMsg::VeinAmounts>(msgs).veins, (std::vector<protocol::VeinAmount>{{1, 9}}));
}

// Leaving and joining again, in a loop or under fresh keys of one address,
// tells a bystander of it a few times a minute at most; what was held back
// is settled once the key's turn comes again: the state it ended in, or
// nothing when that is what the bystander was told last, and a list that
// ends right.
TEST(Join, LeavingAndComingBackTellsTheOthersAFewTimesAMinute) {
  struct Case {
    const char* what;
    bool fresh_keys;    // a new key each cycle, all from one address
    bool stays_at_end;  // the last cycle's key joins once more and stays
    std::size_t notices;  // to the bystander over the 20 cycles
    std::size_t settled;  // and once the minute is over
  };
  const PresenceNews::Limits limits;
  const Case cases[] = {
      {"one key, 20 times", false, false, limits.notices_per_key, 0},
      {"one key, 20 times, staying", false, true, limits.notices_per_key, 1},
      {"20 fresh keys of one address", true, false, limits.notices_per_group, 0},
      {"20 fresh keys of one address, the last staying", true, true, limits.notices_per_group, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    World w{WorldSettings{}};
    std::uint64_t now = 1'741'348'800;
    w.wall_clock = [&] { return now; };
    PlayerSession& bystander = join(w, pid(1), "bea");
    bystander.address_group = asio::ip::make_address("192.0.2.1");
    w.join_player(pid(1), false);
    drain(bystander);
    const auto cycle = [&](std::uint8_t id, bool leave) {
      join(w, pid(id), "visitatore con un nome lungo").address_group = asio::ip::make_address("10.0.0.7");
      w.join_player(pid(id), false);
      if (!leave) return;
      ASSERT_TRUE(w.end_session(pid(id)));
      w.tell_departure(pid(id), "visitatore con un nome lungo", asio::ip::make_address("10.0.0.7"));
    };
    for (std::uint8_t k = 0; k < 20; ++k) cycle(c.fresh_keys ? static_cast<std::uint8_t>(10 + k) : 10, true);
    const std::uint8_t last = c.fresh_keys ? 29 : 10;
    if (c.stays_at_end) cycle(last, false);
    const auto count = [](const std::vector<ServerMsg>& msgs, auto kind) {
      return static_cast<std::size_t>(std::count_if(msgs.begin(), msgs.end(), [&](const ServerMsg& m) {
        return std::holds_alternative<decltype(kind)>(m.msg);
      }));
    };
    const auto during = drain(bystander);
    EXPECT_EQ(count(during, ServerMsg::Notice{}), c.notices);
    EXPECT_LE(count(during, ServerMsg::PlayerList{}), c.fresh_keys ? limits.lists_per_group : limits.lists_per_key);
    // Settled once a second: a list held back goes at once, the notices
    // held back once the minute is over.
    w.settle_presence();
    const auto settled = drain(bystander);
    EXPECT_EQ(count(settled, ServerMsg::Notice{}), 0u);
    EXPECT_LE(count(settled, ServerMsg::PlayerList{}), 1u);
    now += limits.window;
    w.settle_presence();
    const auto after = drain(bystander);
    EXPECT_EQ(count(after, ServerMsg::Notice{}), c.settled);
    if (c.settled > 0) {
      EXPECT_EQ(std::get<ServerMsg::Notice>(after.front().msg).text, "visitatore con un nome lungo è entrato nel mondo");
    }
    // The last list the bystander got names who is here.
    std::vector<ServerMsg> all = during;
    all.insert(all.end(), settled.begin(), settled.end());
    all.insert(all.end(), after.begin(), after.end());
    const auto list = std::find_if(all.rbegin(), all.rend(), [](const ServerMsg& m) {
      return std::holds_alternative<ServerMsg::PlayerList>(m.msg);
    });
    ASSERT_NE(list, all.rend());
    EXPECT_EQ(std::get<ServerMsg::PlayerList>(list->msg).players.size(), c.stays_at_end ? 2u : 1u);
    w.settle_presence();
    EXPECT_TRUE(drain(bystander).empty()) << "nothing left to settle";
    EXPECT_LE(w.presence.owed.size(), 1u);
  }
}

TEST(StartOfPlay, PlayerListAndReadiness) {
  World w{WorldSettings{}};
  w.settings.min_players = 2;
  w.settings.max_players = 6;
  auto& anna = join(w, pid(1), "anna");
  join(w, pid(2), "annabella");
  auto& zoe = join(w, pid(3), "Zoe");
  auto list = w.player_list();
  ASSERT_EQ(list.players.size(), 3u);
  EXPECT_EQ(list.players[0].name, "Zoe");  // upper case before lower case
  EXPECT_EQ(list.players[1].name, "anna");
  EXPECT_EQ(list.players[2].name, "annabella");
  EXPECT_EQ(list.players_needed, 2u);
  EXPECT_EQ(list.max_players, 6u);
  EXPECT_EQ(list.phase, protocol::GamePhase::Lobby);

  for (auto& [id, s] : w.sessions) s.load_progress = 100;
  anna.capital = at(0, 0);
  EXPECT_FALSE(w.try_start_game());  // one capital of two needed
  EXPECT_TRUE(w.player_list().players[1].ready);
  // A spectator with a capital counts; one that never loads holds nothing back.
  auto& watcher = join(w, pid(4), "occhio");
  watcher.spectator = true;
  watcher.capital = at(5, 5);
  zoe.load_progress = 99;
  EXPECT_FALSE(w.try_start_game());  // Zoe is still loading
  zoe.load_progress = 100;
  EXPECT_TRUE(w.try_start_game());
  EXPECT_FALSE(w.try_start_game());
  EXPECT_EQ(w.player_list().phase, protocol::GamePhase::Started);
}

// A player who leaves without having set foot in the world (no capital, no
// building, no unit) gives the start territory back, and every client still
// connected hears it gone; a player who founded keeps it, and so does a
// player whose session was taken over. A restored world lets go of the
// territories of the players who had not founded when it was saved.
// A client that stopped reading until its queue overflowed is on its way
// out: it holds up no start of play, is no viewer of the settlement step and
// hears no view-filtered update, and the queue takes nothing more.
TEST(StartOfPlay, AClientThatStoppedReadingHoldsUpNobody) {
  WorldSettings settings;
  settings.min_players = 1;
  World w{settings};
  PlayerSession& ready = join(w, pid(1), "ada");
  ready.capital = at(0, 0);
  ready.load_progress = 100;
  ready.reported_center = at(0, 0);
  PlayerSession& stalled = join(w, pid(2), "bob");
  stalled.reported_center = at(10, 0);
  stalled.outbox.set_byte_limit(4096);
  for (int i = 0; i < 200 && !stalled.outbox.too_slow(); ++i) stalled.send(ServerMsg::Notice{std::string(100, 'x')});
  ASSERT_TRUE(stalled.outbox.too_slow());
  EXPECT_TRUE(stalled.closing());
  EXPECT_EQ(player_view_points(w.sessions).size(), 1u);
  EXPECT_TRUE(w.try_start_game());
}

TEST(StartTerritory, ReleasedByAPlayerWhoLeavesWithoutFounding) {
  struct Case {
    const char* what;
    std::function<void(World&, const PlayerId&)> before_leaving;
    bool kept;
  };
  const std::vector<Case> cases{
      {"nothing founded", [](World&, const PlayerId&) {}, false},
      {"a capital",
       [](World& w, const PlayerId& p) { w.sessions.at(p).capital = w.home_zones.at(p).centre; },
       true},
      {"a building",
       [](World& w, const PlayerId& p) {
         w.add_building(p, BuildingKind::House, w.home_zones.at(p).centre, 0, {}, {}, true, false, 1, {});
       },
       true},
      {"a unit",
       [](World& w, const PlayerId& p) {
         w.spawn_unit(p, protocol::UnitKind::Scout, protocol::SpherePath::stationary(w.home_zones.at(p).centre));
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    World w{WorldSettings{}};
    const PlayerId leaving = pid(1), staying = pid(2);
    w.home_zones[leaving] = HomeZone{at(0, 0), 140.0};
    w.home_zones[staying] = HomeZone{at(1000, 0), 140.0};
    join(w, leaving, "Via");
    PlayerSession& other = join(w, staying, "Resta");
    c.before_leaving(w, leaving);
    drain(other);

    ASSERT_TRUE(w.end_session(leaving));
    EXPECT_EQ(w.home_zones.contains(leaving), c.kept);
    EXPECT_TRUE(w.home_zones.contains(staying));
    const auto gone = messages_of<ServerMsg::TerritoriesGone>(drain(other));
    if (c.kept) {
      EXPECT_TRUE(gone.empty());
    } else {
      ASSERT_EQ(gone.size(), 1u);
      EXPECT_EQ(gone[0].players, std::vector<PlayerId>{leaving});
    }
  }

  // A take-over ends the older session, not the player's presence.
  World w{WorldSettings{}};
  w.home_zones[pid(3)] = HomeZone{at(0, 0), 140.0};
  join(w, pid(3), "Due volte").session_seq = 1;
  w.sessions.add(pid(3)).session_seq = 2;
  EXPECT_FALSE(w.end_session(pid(3), 1));
  EXPECT_TRUE(w.home_zones.contains(pid(3)));

  // Restored: nobody is connected.
  w.sessions.take_all();
  w.home_zones[pid(4)] = HomeZone{at(2000, 0), 140.0};
  w.capital_positions[pid(4)] = at(2000, 0);
  w.release_unused_home_zones();
  EXPECT_FALSE(w.home_zones.contains(pid(3)));
  EXPECT_TRUE(w.home_zones.contains(pid(4)));
}

TEST(PlayerLookup, NamesAndCountdownTexts) {
  World w{WorldSettings{}};
  join(w, pid(1), "Émile");
  w.player_names[pid(1)] = "Émile";
  w.player_names[pid(2)] = "Bruno";
  w.player_names[pid(3)] = "émile";
  // Émile and émile are two players: the name chooses neither.
  EXPECT_TRUE(w.find_player_id("  ÉMILE \t").several);
  EXPECT_FALSE(w.find_player_id("  ÉMILE \t"));
  EXPECT_EQ(w.find_player_id("bruno").player, pid(2));
  EXPECT_FALSE(w.find_player_id("nessuno"));

  const struct {
    std::uint64_t secs;
    const char* text;
  } cases[] = {{0, "adesso"},   {45, "45 s"}, {120, "2 min"},      {125, "2 min 5 s"},
               {3600, "1 h"},   {3725, "1 h 2 min"}, {3605, "1 h 0 min"}, {59, "59 s"}};
  for (const auto& c : cases) EXPECT_EQ(admin::countdown_text(c.secs), c.text) << c.secs;
}

}  // namespace
