// The building-site order on open ground: checked, created, blocked for path
// finding, shown, builders put to work, and the walkers whose routes cross
// the new building re-routed around it.

#include <gtest/gtest.h>

#include <functional>

#include "kelvo/protocol/catalogue.hpp"
#include "kelvo/server/nav/grid.hpp"
#include "kelvo/server/nav/path.hpp"
#include "kelvo/server/nav/region.hpp"
#include "kelvo/server/orders/common.hpp"
#include "kelvo/server/orders/site.hpp"
#include "kelvo/server/orders/site_checks.hpp"

#include "orders_test_util.hpp"

using namespace server;
using namespace server::testing;
using protocol::BuildingKind;
using protocol::JobTarget;
using protocol::UnitKind;

namespace {

// Runs building orders against a small world of two connected players and checks what each order
// leaves behind in the buildings, the blocked cells, the units, the event queue and the messages
// sent. The early tests send whole orders through `place`. The later ones block the cells by hand
// and call `reroute_blocked_units` directly, so that they can swap in their own path search or
// inspect the queue. Member order matters: the world reference and both sessions are initialised
// from `ow` and the player ids, which must be declared before them. Draining a session empties it,
// so tests drain before the step whose messages they count.
struct SiteFixture : ::testing::Test {
  OrdersWorld ow;
  World& w = ow.w();
  PlayerId me = pid(1), other = pid(2);
  PlayerSession& mine = ow.connect(me, at(0, 0));
  PlayerSession& theirs = ow.connect(other, at(0, 0));
  BuildingId hall{};

  // The two territories have a radius of 140 and centres 1000 units apart, so they cannot overlap:
  // a spot at (30, 0) is the first player's ground and one at (1000, 20) is the other's.
  SiteFixture() {
    w.started = true;
    w.home_zones[me] = HomeZone{at(0, 0), 140.0};
    w.home_zones[other] = HomeZone{at(1000, 0), 140.0};
    hall = ow.town_hall(me, at(0, 0), true);
  }

  // Sends the order as `me` and runs the task on the calling thread, so a test can check the world
  // on its next line. The outline is always the single point `where`; a test of other outlines has
  // to build its own order.
  void place(BuildingKind kind, const Vec3& where, std::vector<std::uint64_t> builders = {}, float heading = 0.0f) {
    protocol::ClientMsg::PlaceBuilding order{};
    order.kind = kind;
    order.position = where * 3.0;  // any length: the direction counts
    order.heading = heading;
    order.points = {where};
    order.builders = std::move(builders);
    place_building_task(*ow.shared, ow.nav, me, std::move(order));
  }

  // A unit walking a straight route that started at `depart`.
  UnitId walker(UnitKind kind, const Vec3& from, const Vec3& to, double depart) {
    // Sets the path by hand rather than through an order, so the route is exactly the straight
    // line asked for, with no path search bending it.
    const UnitId id = ow.unit(me, kind, from);
    protocol::UnitRecord& u = *w.units.find(id);
    u.path = protocol::SpherePath{{from, to}, depart, 0.01};
    // The index entry has to match the path set by hand. It holds the goal, not where the unit is
    // now, together with the cells of the whole route; a stored detour is expected in the same
    // form.
    w.spatial_update(id, to, nav::path_cells(u.path.points));
    return id;
  }

  // Copies the set under the shared lock, so callers can compare it at leisure without holding the
  // lock.
  std::unordered_set<std::uint64_t> blocked_set() const {
    std::shared_lock l(ow.nav.blocked_lock);
    return ow.nav.blocked;
  }
};

TEST_F(SiteFixture, NothingIsPlacedBeforeThePlayStartsOrWhereAReasonForbidsIt) {
  // An order before the start is dropped without a reply, unlike a refusal, which names its
  // reason. The one building counted is the hall from the fixture.
  w.started = false;
  place(BuildingKind::House, at(30, 0));
  EXPECT_EQ(w.buildings.size(), 1u);
  EXPECT_TRUE(drain(mine).empty());

  w.started = true;
  // Each case breaks a different rule: the house stands in the other player's territory, the watch
  // tower is on own ground but is refused for its kind, and the warehouse is 4 units from the
  // hall.
  const struct {
    BuildingKind kind;
    Vec3 where;
    std::string_view reason;
  } refused[] = {{BuildingKind::House, at(1000, 20), site_reason::OUTSIDE},
                 {BuildingKind::WatchTower, at(30, 0), site_reason::WALLS},
                 {BuildingKind::Warehouse, at(4, 0), site_reason::NEAR_BUILDING}};
  for (const auto& r : refused) {
    place(r.kind, r.where);
    EXPECT_EQ(refusals(drain(mine)), std::vector<std::string>{std::string(r.reason)});
  }
  // A refusal must come before anything is changed: neither a building nor a blocked cell may
  // remain from the three orders.
  EXPECT_EQ(w.buildings.size(), 1u);
  EXPECT_TRUE(blocked_set().empty());
}

TEST_F(SiteFixture, APlacedSiteIsBlockedShownLinkedAndGetsItsBuilders) {
  const UnitId builder = ow.unit(me, UnitKind::Villager, at(10, 10));
  const UnitId soldier = ow.unit(me, UnitKind::Soldier, at(11, 10));
  const UnitId foreign = ow.unit(other, UnitKind::Villager, at(12, 10));
  drain(mine);
  drain(theirs);

  // Of the four builder ids only the own villager may get the job. The foreign villager, the own
  // soldier and the unknown id 999 are passed over without spoiling the order.
  place(BuildingKind::House, at(30, 0), {foreign.value, builder.value, soldier.value, 999}, 0.5f);

  ASSERT_EQ(w.buildings.size(), 2u);
  // Takes the last building in iteration order as the new one, the hall being the only other.
  const protocol::BuildingRecord& house = std::prev(w.buildings.end())->second;
  const BuildingId id{house.id};
  EXPECT_EQ(house.kind, BuildingKind::House);
  // Only the direction can be compared, since `place` sent the position at three times its length.
  EXPECT_TRUE(same_direction(house.position, at(30, 0)));
  EXPECT_EQ(house.heading, 0.5f);
  EXPECT_EQ(house.points, std::vector<Vec3>{at(30, 0)});
  EXPECT_FALSE(house.completed);
  EXPECT_EQ(house.missing, protocol::building_build_cost(BuildingKind::House));
  const auto cells = nav::footprint_cells(ow.nav, at(30, 0), 0.5f, BuildingKind::House);
  EXPECT_EQ(*w.buildings.building_cells(id), cells);
  // The sets must be equal, so a stray blocked cell fails too. The hall adds none, because the
  // fixture set it up without blocking its cells.
  EXPECT_EQ(blocked_set(), std::unordered_set<std::uint64_t>(cells.begin(), cells.end()));
  EXPECT_EQ(w.settlement_links.building_links().at(id), settlement_of(hall));
  // Everybody who sees it hears of it; no reply of its own.
  for (PlayerSession* s : {&mine, &theirs}) {
    const auto msgs = drain(*s);
    EXPECT_TRUE(refusals(msgs).empty());
    const auto shown = messages_of<ServerMsg::Buildings>(msgs);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].buildings[0].id, id.value);
    if (s == &mine) {
      const auto units = messages_of<ServerMsg::Units>(msgs);
      ASSERT_EQ(units.size(), 1u);
      // Exactly one unit is reported to the owner, so the ignored ids cause no unit message
      // either.
      ASSERT_EQ(units[0].units.size(), 1u);
      EXPECT_EQ(units[0].units[0].id, builder.value);
    }
  }
  EXPECT_EQ(w.units.find(builder)->task, (JobTarget{JobTarget::Construction{id.value}}));
  EXPECT_FALSE(w.units.find(soldier)->task);
  EXPECT_FALSE(w.units.find(foreign)->task);

  // The same spot again: the first is in the way.
  place(BuildingKind::House, at(31, 0));
  EXPECT_EQ(refusals(drain(mine)), std::vector<std::string>{std::string(site_reason::NEAR_BUILDING)});
}

// The outline is kept, saved and sent with the building: one longer than
// any the game sends is refused like any unfit site, and nothing is built.
TEST_F(SiteFixture, AnOutlineBeyondTheBoundIsRefused) {
  struct Case {
    std::size_t points;
    bool built;
  };
  // Moves 30 units on after each accepted house, so the next is not refused for standing too near.
  // The cases use 30, 60, 90 and 90 again: a refused house leaves its spot free.
  double east = 30.0;
  for (const Case c : {Case{0, true}, Case{MAX_OUTLINE_POINTS, true}, Case{MAX_OUTLINE_POINTS + 1, false},
                       Case{100'000, false}}) {
    SCOPED_TRACE(c.points);
    drain(mine);
    const std::size_t before = w.buildings.size();
    protocol::ClientMsg::PlaceBuilding order{};
    order.kind = BuildingKind::House;
    order.position = at(east, 0);
    // All the points are the same, as only their number is tested here.
    order.points.assign(c.points, at(east, 0));
    place_building_task(*ow.shared, ow.nav, me, std::move(order));
    const auto said = refusals(drain(mine));
    if (c.built) {
      ASSERT_EQ(w.buildings.size(), before + 1);
      // An accepted outline is kept at full length, and an empty one is accepted as it is.
      EXPECT_EQ(std::prev(w.buildings.end())->second.points.size(), c.points);
      EXPECT_TRUE(said.empty());
      east += 30.0;
    } else {
      EXPECT_EQ(w.buildings.size(), before);
      EXPECT_EQ(said, std::vector<std::string>{std::string(OUTLINE_TOO_LONG)});
    }
  }
}

TEST_F(SiteFixture, ATownHallMayStandOutsideEveryTerritoryAndFoundsASettlement) {
  // The spot is 2000 units from the home zone's centre, far beyond its radius of 140, where
  // another kind would be refused as outside.
  place(BuildingKind::TownHall, at(-2000, 0));
  EXPECT_TRUE(refusals(drain(mine)).empty());
  ASSERT_EQ(w.buildings.size(), 2u);
  const BuildingId id{std::prev(w.buildings.end())->second.id};
  EXPECT_TRUE(w.settlements.contains(settlement_of(id)));
  EXPECT_FALSE(w.buildings.find(id)->capital);
  // Its village is the player's ground from now on.
  place(BuildingKind::Warehouse, at(-2000, 40));
  EXPECT_TRUE(refusals(drain(mine)).empty());
  EXPECT_EQ(w.buildings.size(), 3u);
}

TEST_F(SiteFixture, AKindWithoutCostIsFinishedAtOnceAndTakesNoBuilders) {
  // The changed balance must outlast the order and the checks, so the scope is a named local that
  // lives to the end of the test.
  BalanceScope free_houses([](balance::Balance& b) { b.buildings[BuildingKind::House].build_cost = {}; });
  const UnitId builder = ow.unit(me, UnitKind::Villager, at(10, 10));
  place(BuildingKind::House, at(30, 0), {builder.value});
  const protocol::BuildingRecord& house = std::prev(w.buildings.end())->second;
  EXPECT_TRUE(house.completed);
  EXPECT_FALSE(w.units.find(builder)->task);
  // A finished house counts for the settlement's housing at once.
  EXPECT_EQ(w.settlements.at(settlement_of(hall)).housing_capacity,
            protocol::building_housing(BuildingKind::TownHall) + protocol::building_housing(BuildingKind::House));
}

TEST_F(SiteFixture, WalkersThroughTheNewBuildingAreReroutedFromWhereTheyStand) {
  w.clock = 1000.0;
  // One walks straight through the site, one passes 15 units beside it.
  const UnitId through = walker(UnitKind::Soldier, at(0, 30), at(60, 30), 900.0);
  const UnitId beside = walker(UnitKind::Soldier, at(0, 45), at(60, 45), 900.0);
  // A copy, not a reference, or the later comparison would set the path against itself.
  const auto beside_route = w.units.find(beside)->path;
  // Worked out before the order, since the detour replaces the path from which the position is
  // derived. The unit left at 900 and the clock stands at 1000, so it is already under way.
  const Vec3 here = w.units.find(through)->path.position_at(1000.0, nav::PLANET_RADIUS_GU).position;
  drain(mine);
  LogLines log("kelvo_server::orders");

  place(BuildingKind::House, at(30, 30));

  const auto blocked = blocked_set();
  const auto& path = w.units.find(through)->path;
  ASSERT_GE(path.points.size(), 2u);
  EXPECT_TRUE(same_direction(path.points.front(), here));
  EXPECT_TRUE(same_direction(path.points.back(), at(60, 30)));
  EXPECT_EQ(path.depart, 1000.0);
  EXPECT_FALSE(nav::path_crosses_cells(path.points, blocked));
  // The speed is set anew from the detour's length; the old route's 0.01 is not carried over.
  EXPECT_EQ(path.speed, protocol::unit_speed_for(UnitKind::Soldier, route_length_gu(path.points)));
  // The detour keeps the goal, so the indexed position stays the same while the indexed cells
  // follow the new route.
  EXPECT_EQ(*w.units.object_pos(through), at(60, 30));
  EXPECT_EQ(*w.units.object_cells(through), nav::path_cells(path.points));
  EXPECT_EQ(w.units.find(beside)->path, beside_route);
  EXPECT_TRUE(log.contains("invalidazione: 1 unità re-instradate"));
  std::set<std::uint64_t> told;
  for (const auto& m : messages_of<ServerMsg::Units>(drain(mine))) {
    for (const auto& u : m.units) told.insert(u.id);
  }
  // The walker 15 units to the side keeps its route, so no message may mention it.
  EXPECT_EQ(told, std::set<std::uint64_t>{through.value});

  // A building where nobody walks re-routes nobody and says nothing.
  LogLines quiet("kelvo_server::orders");
  place(BuildingKind::House, at(-60, -60));
  EXPECT_FALSE(quiet.contains("invalidazione"));
}

// An order given while the detours are searched without the lock is newer
// than the detour: a new route, a new job or a stop all stand, and the unit
// does not walk back towards its old goal.
TEST_F(SiteFixture, AnOrderGivenDuringTheDetourSearchStands) {
  w.clock = 1000.0;
  const auto cells = nav::footprint_cells(ow.nav, at(30, 30), 0.0f, BuildingKind::House);
  // No building is added here: the cells are blocked by hand because `reroute_blocked_units` is
  // called without the order that normally precedes it.
  ow.nav.block_cells(cells);
  const struct {
    const char* what;
    std::function<void(World&, UnitId)> order;
  } cases[] = {
      {"move", [](World& world, UnitId id) {
         // Writes the route straight into the record without a unit command, so the change shows
         // in the path itself: it departs at 1000 instead of 900 and leads to (-40, 30).
         protocol::UnitRecord& u = *world.units.find(id);
         u.path = protocol::SpherePath{{u.path.points.front(), at(-40, 30)}, world.clock, 0.01};
       }},
      {"job", [&](World& world, UnitId id) {
         protocol::JobTarget job{JobTarget::WoodCutting{}};
         ASSERT_TRUE(world.apply_unit_command(world.clock, id, me, job));
       }},
      {"stop", [&](World& world, UnitId id) { ASSERT_TRUE(world.stop_unit(id, me)); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const UnitId id = walker(UnitKind::Villager, at(0, 30), at(60, 30), 900.0);
    std::optional<protocol::SpherePath> ordered;
    std::uint64_t generation = 0;
    // Gives the player's order in the middle of the search, then returns the result of a real
    // search, so the caller has a detour in hand that it must discard.
    auto search = [&](const Vec3& start, const Vec3& goal) -> std::optional<nav::PointPath> {
      ow.shared->with([&](World& world) {
        c.order(world, id);
        ordered = world.units.find(id)->path;
        generation = world.generation(id);
      });
      return nav::find_path(ow.nav, start, goal);
    };
    reroute_blocked_units(*ow.shared, ow.nav, at(30, 30), cells, search);
    // Set only inside the search, so this also proves that the search ran and the order was given.
    ASSERT_TRUE(ordered);
    EXPECT_EQ(w.units.find(id)->path, *ordered);
    EXPECT_EQ(w.generation(id), generation);
    // Removes the unit so that the next case again has a single walker on this route.
    w.units.erase(id);
  }
}

// A detour is timed from when it is stored: a search that takes six game
// seconds must not have the unit start six seconds along its new route.
TEST_F(SiteFixture, ADetourIsTimedWhenItIsStored) {
  w.clock = 1000.0;
  const auto cells = nav::footprint_cells(ow.nav, at(30, 30), 0.0f, BuildingKind::House);
  ow.nav.block_cells(cells);
  const UnitId id = walker(UnitKind::Villager, at(0, 30), at(60, 30), 1000.0);
  auto slow = [&](const Vec3& start, const Vec3& goal) -> std::optional<nav::PointPath> {
    // Moves the clock from 1000 to 1006 during the search, so a departure taken before it would
    // show as 1000.
    ow.shared->with([](World& world) { world.clock += 6.0; });
    return nav::find_path(ow.nav, start, goal);
  };
  reroute_blocked_units(*ow.shared, ow.nav, at(30, 30), cells, slow);
  const protocol::SpherePath& path = w.units.find(id)->path;
  ASSERT_GE(path.points.size(), 2u);
  EXPECT_FALSE(nav::path_crosses_cells(path.points, {cells.begin(), cells.end()}));
  EXPECT_EQ(path.depart, 1006.0);
}

TEST_F(SiteFixture, AJobHolderWithNoWayLeftStopsAndItsJobComesDueAtOnce) {
  // Its goal lies in a wide lake: no walkable ground within reach of it.
  auto lake = std::make_unique<nav::FineGrid>();
  // The lake reaches from 130 to 270 along the route's line, which leaves the goal at its centre
  // 70 units from the shore.
  nav::stamp_disc(*lake, at(200, 0), 70.0);
  ow.nav.publish_fine(std::shared_ptr<const nav::FineGrid>(std::move(lake)));
  w.clock = 500.0;
  const UnitId worker = walker(UnitKind::Villager, at(20, 0), at(200, 0), 500.0);
  protocol::JobTarget job{JobTarget::WoodCutting{}};
  ASSERT_TRUE(w.apply_unit_command(w.clock, worker, me, job));
  // Puts the straight route back after the job is given, so the test does not depend on what the
  // command does to the path. It departs at the current clock, so the worker still stands at (20,
  // 0).
  w.units.find(worker)->path = protocol::SpherePath{{at(20, 0), at(200, 0)}, 500.0, 0.01};
  const std::uint64_t generation = w.generation(worker);
  while (!w.queue.events.empty()) w.queue.events.pop();

  const auto cells = nav::footprint_cells(ow.nav, at(40, 0), 0.0f, BuildingKind::House);
  ow.nav.block_cells(cells);
  reroute_blocked_units(*ow.shared, ow.nav, at(40, 0), cells);

  const auto& path = w.units.find(worker)->path;
  ASSERT_EQ(path.points.size(), 1u);
  EXPECT_TRUE(same_direction(path.points[0], at(20, 0)));
  EXPECT_EQ(path.depart, 0.0);
  // The generation must rise, and the queued event must carry the new number, or it would not
  // match the unit it is meant to wake.
  EXPECT_GT(w.generation(worker), generation);
  ASSERT_FALSE(w.queue.events.empty());
  EXPECT_EQ(w.queue.events.top().time, 0.0);  // due at once
  EXPECT_EQ(w.queue.events.top().id, worker);
  EXPECT_EQ(w.queue.events.top().generation, w.generation(worker));
}

TEST_F(SiteFixture, AStoppedWorkerReplansTheTripItsJobNeedsNext) {
  // With both villager speeds at zero a detour may be found but cannot be walked, which is another
  // way to end up stopped than having no path.
  BalanceScope still([](balance::Balance& b) { b.people.speeds[UnitKind::Villager] = {0.0, 0.0}; });
  w.clock = 700.0;
  const BuildingId site{w.add_building(me, BuildingKind::House, at(0, 80), 0, {}, {}, false, false, 1.0f,
                                       std::nullopt)
                            .id};
  // The job and the load together decide the next trip. A builder with goods heads for the site
  // and one without for supplies; a woodcutter with goods heads for the warehouse and one without
  // for work.
  const struct {
    JobTarget job;
    bool carrying;
    JobPhase phase;
  } cases[] = {
      {JobTarget{JobTarget::Construction{site.value}}, true, JobPhase::PlanSite},
      {JobTarget{JobTarget::Construction{site.value}}, false, JobPhase::PlanSupply},
      {JobTarget{JobTarget::WoodCutting{}}, true, JobPhase::PlanWarehouse},
      {JobTarget{JobTarget::WoodCutting{}}, false, JobPhase::PlanWork},
  };
  std::vector<UnitId> workers;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // Gives the four workers parallel routes at y = -30, -10, 10 and 30, all within the wall's
    // span of -40 to 40.
    const double y = -30.0 + 20.0 * i;
    const UnitId id = walker(UnitKind::Villager, at(0, y), at(60, y), 650.0);
    protocol::JobTarget job = cases[i].job;
    ASSERT_TRUE(w.apply_unit_command(w.clock, id, me, job));
    protocol::UnitRecord& u = *w.units.find(id);
    u.path = protocol::SpherePath{{at(0, y), at(60, y)}, 650.0, 0.01};
    if (cases[i].carrying) u.carried = {{protocol::Resource::Wood, 5}};
    workers.push_back(id);
  }
  while (!w.queue.events.empty()) w.queue.events.pop();

  // A long wall across all their routes.
  std::vector<std::uint64_t> cells;
  // Tower footprints every 0.5 units, 161 in all, form the wall at x = 30. Overlapping footprints
  // may list a cell twice, which does no harm as the blocked cells are a set.
  for (double y = -40.0; y <= 40.0; y += 0.5) {
    const auto c = nav::footprint_cells(round_footprints()[BuildingKind::WatchTower], at(30, y), 0.0f);
    cells.insert(cells.end(), c.begin(), c.end());
  }
  ow.nav.block_cells(cells);
  reroute_blocked_units(*ow.shared, ow.nav, at(30, 0), cells);

  std::size_t due = 0;
  while (!w.queue.events.empty()) {
    // These events are due at the current clock, 700, not at 0 as for the worker whose goal could
    // not be reached.
    EXPECT_EQ(w.queue.events.pop().time, 700.0);
    ++due;
  }
  // One event for each worker: a missing one would leave a worker idle, and an extra one would
  // plan its trip twice.
  EXPECT_EQ(due, workers.size());
  for (std::size_t i = 0; i < workers.size(); ++i) {
    EXPECT_EQ(w.job_states.at(workers[i]).phase, cases[i].phase) << i;
    EXPECT_EQ(w.units.find(workers[i])->path.speed, 0.0) << i;
    // A unit that cannot walk leaves the cell index.
    EXPECT_FALSE(w.units.object_pos(workers[i])) << i;
  }
}

}  // namespace
