// The orders handled on the connection's own task: jobs, the mine order,
// demolition, loading reports, view reports and region requests.

#include <gtest/gtest.h>

#include "kelvo/protocol/catalogue.hpp"
#include "kelvo/server/orders/common.hpp"
#include "kelvo/server/orders/inline.hpp"

#include "orders_test_util.hpp"

using namespace server;
using namespace server::testing;
using protocol::JobTarget;
using protocol::UnitKind;

namespace {

// Runs the handlers directly against a small world with two connected players and checks both what
// changed in the world and which messages each player received. Messages wait in a session until a
// drain takes them, and save marks stay set until they are cleared. The tests therefore drain both
// players and clear the marks after the setup, so that the checks see only what the order under
// test did. The second player serves as the onlooker who hears the broadcasts and as the stranger
// whose orders and units must not count.
struct InlineFixture : ::testing::Test {
  // Members are initialised in the order they are declared: the world has to come first, and the
  // two ids before the sessions connected with them.
  OrdersWorld ow;
  World& w = ow.w();
  SharedWorld& shared = *ow.shared;
  PlayerId me = pid(1), other = pid(2);
  PlayerSession& mine = ow.connect(me, at(0, 0));
  PlayerSession& theirs = ow.connect(other, at(0, 0));

  void clear_marks() {
    w.save_marks.clear();
    w.settlement_links.clear_dirty();
  }
  void drain_all() {
    drain(mine);
    drain(theirs);
  }
};

TEST_F(InlineFixture, JobsGoOnlyToTheSendersOwnUnitsAndOnlyOnceThePlayHasStarted) {
  const BuildingId hall = ow.town_hall(me, at(0, 0), true);
  const UnitId villager = ow.unit(me, UnitKind::Villager, at(5, 0));
  const UnitId soldier = ow.unit(me, UnitKind::Soldier, at(6, 0));  // takes no job
  const UnitId foreign = ow.unit(other, UnitKind::Villager, at(7, 0));
  // The dirty settlement expected further down is found through this link.
  w.settlement_links.link_unit(villager, settlement_of(hall));
  // The one usable unit stands last, behind a stranger's unit, an id of no unit and a soldier, so
  // a handler that stopped at the first bad id would fail the test.
  const std::vector<std::uint64_t> ids{foreign.value, 999, soldier.value, villager.value};
  drain_all();
  clear_marks();

  handle_assign_units(shared, me, ids, JobTarget{JobTarget::WoodCutting{}});
  EXPECT_FALSE(w.units.find(villager)->task);
  EXPECT_TRUE(drain(mine).empty());

  w.started = true;
  // With no usable unit in the list the order leaves no trace: no message, no dirty settlement, no
  // mark for saving.
  handle_assign_units(shared, me, {foreign.value, soldier.value}, JobTarget{JobTarget::WoodCutting{}});
  EXPECT_TRUE(drain(mine).empty());
  EXPECT_TRUE(w.settlement_links.dirty().empty());
  EXPECT_FALSE(w.save_marks.travellers_dirty());

  handle_assign_units(shared, me, ids, JobTarget{JobTarget::WoodCutting{}});
  const auto told = received<ServerMsg::Units>(mine);
  ASSERT_EQ(told.size(), 1u);
  ASSERT_EQ(told[0].units.size(), 1u);
  EXPECT_EQ(told[0].units[0].id, villager.value);
  EXPECT_TRUE(w.units.find(villager)->task);
  EXPECT_FALSE(w.units.find(foreign)->task);
  // The job state comes and goes with the task: the release below has to remove both.
  EXPECT_TRUE(w.job_states.contains(villager));
  EXPECT_EQ(w.settlement_links.dirty(), std::set<SettlementId>{settlement_of(hall)});

  // Release works at any time, for the sender's units only.
  w.started = false;
  handle_release_units(shared, other, {villager.value});
  EXPECT_TRUE(w.units.find(villager)->task);
  handle_release_units(shared, me, {villager.value});
  EXPECT_FALSE(w.units.find(villager)->task);
  EXPECT_FALSE(w.job_states.contains(villager));
  // Nothing was drained between the two releases, so the count of one also shows that the
  // stranger's attempt sent no unit update here.
  EXPECT_EQ(received<ServerMsg::Units>(mine).size(), 1u);
}

TEST_F(InlineFixture, TheMineOrderNeedsAUnitWithinThirtyUnitsAndTakesAtMostTwenty) {
  const Vec3 vein_at = at(100, 0);
  const VeinId vein{7};
  // The vein is stored at three times the length of its direction, so the range to a unit has to
  // be measured by direction and not between the raw points.
  w.veins.add(vein, Vein{vein_at * 3.0, 100, 0});
  // Just outside the range of 30; the same unit is later put at 29.9, just inside it.
  const UnitId digger = ow.unit(me, UnitKind::Villager, offset(vein_at, 1.0, 30.1));
  // Their unit near the vein does not help me.
  ow.unit(other, UnitKind::Villager, vein_at);
  drain_all();
  clear_marks();

  handle_mine_vein(shared, me, vein.value, 5);
  auto notices = messages_of<ServerMsg::Notice>(drain(mine));
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].text, MINE_REFUSAL);
  EXPECT_EQ(w.vein_amount(vein), 100u);
  EXPECT_FALSE(w.save_marks.overlays_dirty());

  // Replacing the path moves the unit at once, without a walking order or any simulation step.
  w.units.find(digger)->path = protocol::SpherePath::stationary(offset(vein_at, 1.0, 29.9));
  // The amount carries over from row to row: asking 0 leaves 100, asking 1000 takes the limit of
  // 20 and leaves 80, asking 15 leaves 65, and the last 1000 gets only the 5 that remain.
  const struct {
    std::uint32_t asked;
    std::uint32_t left;
  } steps[] = {{0, 100}, {1000, 80}, {15, 65}, {1000, 45}, {1000, 25}, {1000, 5}, {1000, 0}};
  for (const auto& s : steps) {
    clear_marks();
    handle_mine_vein(shared, me, vein.value, s.asked);
    EXPECT_EQ(w.vein_amount(vein), s.left) << s.asked;
    // This holds for the first row too: an accepted order for 0 still marks the overlays and sends
    // the amount.
    EXPECT_TRUE(w.save_marks.overlays_dirty());
    // A viewer of the vein learns the amount, or the exhaustion.
    const auto msgs = drain(theirs);
    if (s.left > 0) {
      const auto amounts = messages_of<ServerMsg::VeinAmounts>(msgs);
      ASSERT_EQ(amounts.size(), 1u);
      EXPECT_EQ(amounts[0].veins, (std::vector<protocol::VeinAmount>{{vein.value, s.left}}));
    } else {
      EXPECT_EQ(messages_of<ServerMsg::VeinsDepleted>(msgs).size(), 1u);
    }
  }
  EXPECT_TRUE(messages_of<ServerMsg::Notice>(drain(mine)).empty());

  // A vein id of no vein: nothing at all.
  clear_marks();
  handle_mine_vein(shared, me, 12345, 5);
  EXPECT_TRUE(drain(mine).empty());
  EXPECT_FALSE(w.save_marks.overlays_dirty());
}

TEST_F(InlineFixture, DemolitionFreesTheGroundAndTellsEverybody) {
  const BuildingId hall = ow.town_hall(me, at(0, 0), true);
  const std::vector<std::uint64_t> cells = nav::footprint_cells(ow.nav, at(20, 0), 0.0f, protocol::BuildingKind::House);
  // An empty list would make the loop over the freed cells pass without checking anything, and
  // cells[0] is read below.
  ASSERT_FALSE(cells.empty());
  // The house is added straight to the world, so the test itself does the linking, the blocking of
  // the ground and the capacity refresh.
  const BuildingId house{w.add_building(me, protocol::BuildingKind::House, at(20, 0), 0, {}, cells, true, false, 1.0f,
                                        std::nullopt)
                             .id};
  w.link_building_settlement(house);
  ow.nav.block_cells(cells);
  // Sets the starting point, hall plus house, from which the demolition has to come down to the
  // hall alone.
  w.refresh_capacity_at(me, at(0, 0));
  const std::uint32_t with_house = w.settlements.at(settlement_of(hall)).housing_capacity;
  const std::uint32_t hall_only = protocol::building_housing(protocol::BuildingKind::TownHall);
  ASSERT_EQ(with_house, hall_only + protocol::building_housing(protocol::BuildingKind::House));
  drain_all();
  clear_marks();

  // Someone else's building, or no building: nothing.
  handle_demolish(shared, ow.nav, other, house.value);
  handle_demolish(shared, ow.nav, me, 999);
  EXPECT_TRUE(drain(mine).empty());
  EXPECT_TRUE(w.buildings.contains(house));
  EXPECT_TRUE(ow.nav.blocked.contains(cells[0]));

  handle_demolish(shared, ow.nav, me, house.value);
  EXPECT_FALSE(w.buildings.contains(house));
  for (std::uint64_t c : cells) EXPECT_FALSE(ow.nav.blocked.contains(c));
  for (PlayerSession* s : {&mine, &theirs}) {
    const auto gone = received<ServerMsg::BuildingsGone>(*s);
    ASSERT_EQ(gone.size(), 1u);
    EXPECT_EQ(gone[0].ids, std::vector<std::uint64_t>{house.value});
    EXPECT_FALSE(s->known_buildings.contains(house));
  }
  // The test calls no refresh after the demolition: the handler has to bring the capacity up to
  // date itself.
  EXPECT_EQ(w.settlements.at(settlement_of(hall)).housing_capacity, hall_only);
  EXPECT_FALSE(w.settlement_links.building_links().contains(house));
  // The settlement is marked even though its link to the house is already gone.
  EXPECT_TRUE(w.settlement_links.is_dirty(settlement_of(hall)));

  // A building that blocked no cells goes from every client all the same.
  const BuildingId shed{w.add_building(me, protocol::BuildingKind::House, at(-20, 0), 0, {}, {}, true, false, 1.0f,
                                       std::nullopt)
                            .id};
  w.link_building_settlement(shed);
  drain_all();
  clear_marks();
  handle_demolish(shared, ow.nav, me, shed.value);
  EXPECT_FALSE(w.buildings.contains(shed));
  for (PlayerSession* s : {&mine, &theirs}) {
    const auto gone = received<ServerMsg::BuildingsGone>(*s);
    ASSERT_EQ(gone.size(), 1u);
    EXPECT_EQ(gone[0].ids, std::vector<std::uint64_t>{shed.value});
  }
  EXPECT_TRUE(w.settlement_links.is_dirty(settlement_of(hall)));
}

TEST_F(InlineFixture, LoadingReportsAreCappedToldOnChangeAndStartThePlayOnce) {
  // One player is enough for a start, so what holds it back below is only the other connected
  // player's loading.
  w.settings.min_players = 1;
  // The capital and its town hall make this player a founder, who is due the starting villagers
  // when the play begins.
  w.sessions.at(me).capital = at(0, 0);
  w.capital_positions[me] = at(0, 0);
  ow.town_hall(me, at(0, 0), true);
  drain_all();

  handle_loading_progress(shared, ow.nav, me, 250);
  EXPECT_EQ(w.sessions.at(me).load_progress, 100);
  EXPECT_EQ(received<ServerMsg::PlayerList>(theirs).size(), 1u);
  EXPECT_FALSE(w.started);  // the other player is still loading

  // Equal to the stored value after the cap, so it is no progress and nobody is told.
  handle_loading_progress(shared, ow.nav, me, 100);
  EXPECT_TRUE(drain(theirs).empty());

  handle_loading_progress(shared, ow.nav, other, 100);
  EXPECT_TRUE(w.started);
  // Drained once and searched twice, because a second drain would find the queue already empty.
  const auto msgs = drain(theirs);
  EXPECT_EQ(messages_of<ServerMsg::PlayerList>(msgs).size(), 1u);
  EXPECT_EQ(messages_of<ServerMsg::GameStarted>(msgs).size(), 1u);
  // The founder got the starting villagers at the start of play.
  EXPECT_EQ(w.units.owned_by(me).size(), balance::balance_current().people.starting_villagers);

  // The 90 does not lower the stored 100, so the 100 after it is no new arrival and brings neither
  // a second start nor more villagers.
  handle_loading_progress(shared, ow.nav, other, 90);
  handle_loading_progress(shared, ow.nav, other, 100);
  EXPECT_TRUE(messages_of<ServerMsg::GameStarted>(drain(theirs)).empty());
  EXPECT_EQ(w.units.owned_by(me).size(), balance::balance_current().people.starting_villagers);
}

// Loading only goes forward: a report tells everybody only when it passes
// the one stored, so a client that reports back and forth (0, 1, 0, 1, ...)
// costs one list per step forward, not one per report.
TEST_F(InlineFixture, LoadingReportsActOnlyOnProgress) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> reports;
    std::size_t lists;
    std::uint8_t stored;
  };
  std::vector<std::uint8_t> toggling;
  for (int i = 0; i < 200; ++i) toggling.push_back(static_cast<std::uint8_t>(i % 2));
  // A list is due only when a report passes the highest so far. In 40, 20, 40, 60, 50, 60 only the
  // first 40 and the first 60 do, which makes two; in 100, 250, 99, 100 the 250 is capped to 100
  // and adds none.
  const std::vector<Case> cases{
      {"toggling", toggling, 1, 1},
      {"steps forward", {10, 20, 20, 30}, 3, 30},
      {"back and forth", {40, 20, 40, 60, 50, 60}, 2, 60},
      {"past the cap", {100, 250, 99, 100}, 1, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const PlayerId player = pid(10);
    ow.connect(player, at(0, 0));
    drain_all();
    // Taken after each report: lists waiting together leave as one.
    std::size_t lists = 0;
    for (std::uint8_t p : c.reports) {
      handle_loading_progress(shared, ow.nav, player, p);
      lists += received<ServerMsg::PlayerList>(theirs).size();
    }
    EXPECT_EQ(lists, c.lists);
    EXPECT_EQ(w.sessions.at(player).load_progress, c.stored);
    // The next case connects the same id again and has to begin with no progress stored.
    w.sessions.remove(player);
  }
}

TEST_F(InlineFixture, ViewReportsAndRegionRequestsReachOnlyConnectedPlayers) {
  // The centre is kept as it was sent, with its length of 2, and is not normalised.
  handle_view_center(shared, me, Vec3{0, 0, 2}, 350.0f);
  EXPECT_EQ(w.sessions.at(me).reported_center, (Vec3{0, 0, 2}));
  EXPECT_EQ(w.sessions.at(me).view_height, 350.0f);
  // A report from an id without a session must not create one.
  handle_view_center(shared, pid(9), Vec3{1, 0, 0}, 1.0f);
  EXPECT_FALSE(w.sessions.contains(pid(9)));

  // Answered before the start of play, from the navigation data.
  drain_all();
  // The centre lies at five times the length of its direction and still has to yield cells.
  handle_request_region(shared, ow.nav, me, at(0, 0) * 5.0, 0.0005f, true);
  const auto region = received<ServerMsg::NavRegion>(mine);
  ASSERT_EQ(region.size(), 1u);
  EXPECT_FALSE(region[0].cells.empty());
  EXPECT_LE(region[0].cells.size(), REGION_CELL_BUDGET);
  handle_request_region(shared, ow.nav, pid(9), at(0, 0), 0.0005f, true);
  EXPECT_TRUE(drain(theirs).empty());
}

}  // namespace
