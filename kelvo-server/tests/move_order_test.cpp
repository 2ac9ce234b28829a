// The move order and its parallel path search, against a world whose
// players' outboxes the tests read.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <limits>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "kelvo/protocol/catalogue.hpp"
#include "kelvo/server/dispatch.hpp"
#include "kelvo/server/nav/grid.hpp"
#include "kelvo/server/nav/path.hpp"
#include "kelvo/server/orders/common.hpp"
#include "kelvo/server/orders/move.hpp"
#include "kelvo/server/orders/paths.hpp"

#include "orders_test_util.hpp"

using namespace server;
using namespace server::testing;
using protocol::JobTarget;
using protocol::UnitKind;

namespace {

// ---- parallel path search ---------------------------------------------------

TEST(PathSearch, ThreadCountIsBoundedByRequestsProcessorsAndEight) {
  const struct {
    std::size_t requests;
    unsigned processors;
    unsigned threads;
  } cases[] = {{0, 16, 0}, {1, 16, 0}, {2, 16, 2}, {3, 16, 3}, {100, 16, 8}, {100, 4, 4}, {100, 0, 2}, {5, 1, 1}};
  for (const auto& c : cases) {
    EXPECT_EQ(path_threads_for(c.requests, c.processors), c.threads) << c.requests << " on " << c.processors;
  }
}

// A search that answers with a path naming its request, after the request
// of the start's x coordinate 0 has waited until all the others are done:
// the first request finishes last.
struct GatedSearch {
  std::size_t total;
  std::mutex lock;
  std::condition_variable cv;
  std::size_t done = 0;
  std::set<std::thread::id> threads;

  std::optional<nav::PointPath> operator()(const Vec3& start, const Vec3& goal) {
    {
      std::unique_lock l(lock);
      threads.insert(std::this_thread::get_id());
      if (start.x == 0.0) {
        const bool others = cv.wait_for(l, std::chrono::seconds(60), [&] { return done == total - 1; });
        EXPECT_TRUE(others) << "the other requests never ran beside the first";
      }
    }
    std::optional<nav::PointPath> out;
    // Odd requests have no path.
    if (static_cast<int>(start.x) % 2 == 0) out = nav::PointPath{start, goal};
    std::lock_guard l(lock);
    ++done;
    cv.notify_all();
    return out;
  }
};

TEST(PathSearch, ResultsComeBackInRequestOrderWhateverFinishesFirst) {
  constexpr std::size_t n = 40;
  std::vector<PathRequest> requests;
  for (std::size_t i = 0; i < n; ++i) requests.push_back({Vec3{double(i), 0, 1}, Vec3{0, double(i), 1}});
  GatedSearch gated{n};
  const auto results = find_paths_parallel(requests, std::ref(gated), 4);
  ASSERT_EQ(results.size(), n);
  for (std::size_t i = 0; i < n; ++i) {
    if (i % 2 == 1) {
      EXPECT_FALSE(results[i]) << i;
      continue;
    }
    ASSERT_TRUE(results[i]) << i;
    EXPECT_EQ(*results[i], (nav::PointPath{requests[i].start, requests[i].goal})) << i;
  }
  EXPECT_LE(gated.threads.size(), 4u);
  EXPECT_GE(gated.threads.size(), 2u);
}

TEST(PathSearch, OneRequestRunsOnTheCallingThreadAndAFailureFailsTheCall) {
  std::thread::id seen;
  const auto one = find_paths_parallel(
      {PathRequest{Vec3{0, 0, 1}, Vec3{0, 1, 0}}},
      [&](const Vec3& a, const Vec3& b) {
        seen = std::this_thread::get_id();
        return std::optional<nav::PointPath>(nav::PointPath{a, b});
      },
      8);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(seen, std::this_thread::get_id());
  EXPECT_TRUE(find_paths_parallel({}, [](const Vec3&, const Vec3&) { return std::optional<nav::PointPath>{}; }, 8)
                  .empty());

  std::atomic<int> calls{0};
  std::vector<PathRequest> many(20, PathRequest{Vec3{0, 0, 1}, Vec3{0, 1, 0}});
  EXPECT_THROW(find_paths_parallel(
                   many,
                   [&](const Vec3&, const Vec3&) -> std::optional<nav::PointPath> {
                     if (calls.fetch_add(1) == 7) throw std::runtime_error("memoria esaurita");
                     return std::nullopt;
                   },
                   4),
               std::runtime_error);
  // The other threads went on with the batch before the call failed.
  EXPECT_EQ(calls.load(), 20);
}

// ---- the move order -----------------------------------------------------------

struct MoveFixture : ::testing::Test {
  OrdersWorld ow;
  World& w = ow.w();
  PlayerId me = pid(1), other = pid(2);
  PlayerSession& my_session = ow.connect(me, at(0, 0));
  PlayerSession& their_session = ow.connect(other, at(0, 0));

  // The order as it arrives: stamped for its units, then run.
  void move(std::vector<std::uint64_t> ids, const Vec3& target, PathOptions options = {}) {
    const std::uint64_t order = w.units.stamp_order(ids);
    move_units_task(*ow.shared, ow.nav, me, std::move(ids), target, order, options);
  }
};

TEST_F(MoveFixture, AnOrderNoUnitMayFollowIsRefusedWithOneText) {
  const UnitId theirs = ow.unit(other, UnitKind::Soldier, at(5, 0));
  // A villager of a settlement whose territory (140 around its own town
  // hall) does not reach the target.
  const BuildingId hall = ow.town_hall(me, at(0, 0), false);
  const UnitId villager = ow.unit(me, UnitKind::Villager, at(2, 0));
  w.settlement_links.link_unit(villager, settlement_of(hall));
  const struct {
    const char* what;
    std::vector<std::uint64_t> ids;
  } cases[] = {{"no ids", {}}, {"no such unit", {999}}, {"someone else's", {theirs.value}},
               {"villager held back", {villager.value}}};
  for (const auto& c : cases) {
    drain(their_session);
    move(c.ids, at(300, 0));
    EXPECT_EQ(refusals(drain(my_session)), std::vector<std::string>{std::string(MOVE_REFUSAL)}) << c.what;
    EXPECT_TRUE(drain(their_session).empty()) << c.what;
  }
  EXPECT_EQ(w.units.find(theirs)->path.points.size(), 1u);
  EXPECT_EQ(w.units.find(villager)->path.points.size(), 1u);

  // A sender who left gets nothing; nothing breaks.
  w.sessions.remove(me);
  move({villager.value}, at(300, 0));
}

TEST_F(MoveFixture, VillagersStayInTheirTerritoryWhileSoldiersGoAnywhere) {
  // The capital's villagers are held by the owner's start territory.
  w.home_zones[me] = HomeZone{at(0, 0), 140.0};
  const BuildingId capital = ow.town_hall(me, at(0, 0), true);
  const UnitId villager = ow.unit(me, UnitKind::Villager, at(1, 0));
  const UnitId soldier = ow.unit(me, UnitKind::Soldier, at(-1, 0));
  const UnitId traveller = ow.unit(me, UnitKind::Villager, at(0, 1));  // of no settlement
  w.settlement_links.link_unit(villager, settlement_of(capital));

  // A target exactly at the territory's radius: the villager goes.
  const Vec3 edge = offset(at(0, 0), 0.0, 140.0);
  w.home_zones[me].radius = distance_gu(edge, at(0, 0));
  move({villager.value}, edge);
  EXPECT_TRUE(refusals(drain(my_session)).empty());
  EXPECT_GT(w.units.find(villager)->path.points.size(), 1u);

  // A little beyond: the villager keeps its route, the others go.
  const auto before = w.units.find(villager)->path;
  move({villager.value, soldier.value, traveller.value}, offset(at(0, 0), 0.0, 140.5));
  EXPECT_TRUE(refusals(drain(my_session)).empty());
  EXPECT_EQ(w.units.find(villager)->path, before);
  EXPECT_GT(w.units.find(soldier)->path.points.size(), 1u);
  EXPECT_GT(w.units.find(traveller)->path.points.size(), 1u);
}

TEST_F(MoveFixture, NewRoutesAreStoredIndexedShownAndMarkedForSaving) {
  w.clock = 5000.0;
  const BuildingId hall = ow.town_hall(me, at(0, 0), false);
  const UnitId a = ow.unit(me, UnitKind::Soldier, at(0, 0));
  const UnitId b = ow.unit(me, UnitKind::Villager, at(3, 0));
  w.settlement_links.link_unit(b, settlement_of(hall));
  // Someone else's unit in the list is left out without a word.
  const UnitId theirs = ow.unit(other, UnitKind::Soldier, at(0, 3));
  drain(my_session);
  drain(their_session);
  const Vec3 target = at(60, 20) * 1000.0;  // a long vector: its direction counts

  move({a.value, theirs.value, b.value}, target);

  const auto slots = nav::spiral_positions(ow.nav, sphere::normalise(target), 2, MOVE_SLOT_SPACING);
  ASSERT_EQ(slots.size(), 2u);
  const struct {
    UnitId id;
    UnitKind kind;
    Vec3 start;
    Vec3 slot;
  } moved[] = {{a, UnitKind::Soldier, at(0, 0), slots[0]}, {b, UnitKind::Villager, at(3, 0), slots[1]}};
  for (const auto& m : moved) {
    const auto& path = w.units.find(m.id)->path;
    ASSERT_GE(path.points.size(), 2u);
    EXPECT_TRUE(same_direction(path.points.front(), m.start));
    EXPECT_TRUE(same_direction(path.points.back(), m.slot));
    EXPECT_EQ(path.depart, 5000.0);  // the clock when the route was stored
    const double length = nav::PLANET_RADIUS_GU * [&] {
      double s = 0;
      for (std::size_t i = 0; i + 1 < path.points.size(); ++i) s += sphere::angle_between(path.points[i], path.points[i + 1]);
      return s;
    }();
    EXPECT_EQ(path.speed, protocol::unit_speed_for(m.kind, length));
    ASSERT_TRUE(w.units.object_pos(m.id));
    EXPECT_EQ(*w.units.object_pos(m.id), m.slot);
    EXPECT_EQ(*w.units.object_cells(m.id), nav::path_cells(path.points));
  }
  EXPECT_EQ(w.units.find(theirs)->path.points.size(), 1u);
  // The owner and the other player (who sees the walk) hear of both.
  for (PlayerSession* s : {&my_session, &their_session}) {
    std::set<std::uint64_t> told;
    for (const auto& m : messages_of<ServerMsg::Units>(drain(*s))) {
      for (const auto& u : m.units) told.insert(u.id);
    }
    EXPECT_EQ(told, (std::set<std::uint64_t>{a.value, b.value}));
  }
  EXPECT_TRUE(w.save_marks.travellers_dirty());  // the soldier belongs to no settlement
  EXPECT_TRUE(w.settlement_links.is_dirty(settlement_of(hall)));
}

TEST_F(MoveFixture, UnitsShareTheSlotsInTurnWhenFewerSlotsThanUnits) {
  // Only the target's own fine cell is open ground: the spiral finds a few
  // slots in it and none around.
  const Vec3 target = at(200, 0);
  const nav::NavCell open = nav::cell_of(target, nav::FINE_N);
  auto ground = std::make_unique<nav::FineGrid>();
  nav::stamp_disc(*ground, target, 6.0);
  ground->faces[open.face].words[(open.u + std::size_t{nav::FINE_N} * open.v) >> 6] &=
      ~(std::uint64_t{1} << ((open.u + std::size_t{nav::FINE_N} * open.v) & 63));
  ow.nav.publish_fine(std::shared_ptr<const nav::FineGrid>(std::move(ground)));
  const auto slots = nav::spiral_positions(ow.nav, target, 10, MOVE_SLOT_SPACING);
  ASSERT_GE(slots.size(), 2u);
  ASSERT_LT(slots.size(), 10u);

  std::vector<std::uint64_t> ids;
  for (int i = 0; i < 10; ++i) ids.push_back(ow.unit(me, UnitKind::Soldier, at(-5.0 * i, 30)).value);
  // The island cannot be walked to; the slots do not depend on the way.
  PathOptions straight;
  straight.search = [](const Vec3& a, const Vec3& b) { return std::optional<nav::PointPath>(nav::PointPath{a, b}); };
  move(ids, target, straight);
  for (std::size_t i = 0; i < ids.size(); ++i) {
    ASSERT_TRUE(w.units.object_pos(UnitId{ids[i]})) << i;
    EXPECT_EQ(*w.units.object_pos(UnitId{ids[i]}), slots[i % slots.size()]) << i;
  }
}

TEST_F(MoveFixture, ATargetWithoutGroundNearChangesNothingAndSendsNothing) {
  // Open sea: a wide disc of blocked ground around the target.
  auto sea = std::make_unique<nav::FineGrid>();
  nav::stamp_disc(*sea, at(500, 0), 60.0);
  ow.nav.publish_fine(std::shared_ptr<const nav::FineGrid>(std::move(sea)));
  const UnitId a = ow.unit(me, UnitKind::Soldier, at(0, 0));
  drain(my_session);
  move({a.value}, at(500, 0));
  EXPECT_TRUE(drain(my_session).empty());
  EXPECT_EQ(w.units.find(a)->path.points.size(), 1u);
  EXPECT_FALSE(w.units.object_pos(a));

  // A target that is no direction at all is ignored the same way.
  move({a.value}, Vec3{0, 0, 0});
  move({a.value}, Vec3{std::nan(""), 0, 1});
  EXPECT_TRUE(drain(my_session).empty());
}

// A zero or non-finite target lies in no territory: a villager bound to its
// territory is held back with the refusal text; a soldier finds no ground
// there and nothing is said.
TEST_F(MoveFixture, ATargetThatIsNoDirectionIsOutsideEveryTerritory) {
  const BuildingId hall = ow.town_hall(me, at(0, 0), false);
  const UnitId villager = ow.unit(me, UnitKind::Villager, at(2, 0));
  w.settlement_links.link_unit(villager, settlement_of(hall));
  const UnitId soldier = ow.unit(me, UnitKind::Soldier, at(-2, 0));
  const double inf = std::numeric_limits<double>::infinity();
  const Vec3 targets[] = {Vec3{0, 0, 0}, Vec3{std::nan(""), 0, 1}, Vec3{inf, 0, 0}, Vec3{1e300, 1e300, 0}};
  for (const Vec3& t : targets) {
    SCOPED_TRACE(::testing::Message() << t.x << " " << t.y << " " << t.z);
    drain(my_session);
    move({villager.value}, t);
    EXPECT_EQ(refusals(drain(my_session)), std::vector<std::string>{std::string(MOVE_REFUSAL)});
    move({soldier.value}, t);
    move({villager.value, soldier.value}, t);
    EXPECT_TRUE(drain(my_session).empty());
    EXPECT_EQ(w.units.find(villager)->path.points.size(), 1u);
    EXPECT_EQ(w.units.find(soldier)->path.points.size(), 1u);
  }
}

// The clock moves on while a search runs (the simulation ticks beside it): a
// route starts when it is stored, where the unit stood, not some way along.
TEST_F(MoveFixture, ARouteIsTimedWhenItIsStored) {
  w.clock = 5000.0;
  const UnitId a = ow.unit(me, UnitKind::Soldier, at(0, 0));
  PathOptions slow;
  slow.search = [&](const Vec3& start, const Vec3& goal) -> std::optional<nav::PointPath> {
    ow.shared->with([](World& world) { world.clock += 6.0; });
    return nav::PointPath{start, goal};
  };
  move({a.value}, at(0, 40), slow);
  const auto& path = w.units.find(a)->path;
  ASSERT_EQ(path.points.size(), 2u);
  EXPECT_EQ(path.depart, 5006.0);
  EXPECT_TRUE(same_direction(path.position_at(w.clock, nav::PLANET_RADIUS_GU).position, at(0, 0)));
}

TEST_F(MoveFixture, AUnitWhosePathSearchFailsKeepsWalkingItsOldRoute) {
  const UnitId lost = ow.unit(me, UnitKind::Soldier, at(0, 0));
  const UnitId found = ow.unit(me, UnitKind::Soldier, at(10, 0));
  // The lost unit is already on its way somewhere.
  w.units.find(lost)->path = protocol::SpherePath{{at(0, 0), at(0, 50)}, 10.0, 0.01};
  const auto old_route = w.units.find(lost)->path;
  PathOptions options;
  options.search = [&](const Vec3& start, const Vec3& goal) -> std::optional<nav::PointPath> {
    if (same_direction(start, at(0, 0))) return std::nullopt;
    return nav::PointPath{start, goal};
  };
  move({lost.value, found.value}, at(0, -40), options);
  EXPECT_EQ(w.units.find(lost)->path, old_route);
  EXPECT_EQ(w.units.find(found)->path.points.size(), 2u);
}

// A unit given another order after a move arrived follows that order, whether
// it came before the move's search began or while it ran: its job stays live
// where the job has it, a stop holds, a later move's route stands. A new route
// that the unit's own job gives it is no order: the move still takes it.
TEST_F(MoveFixture, AnOrderGivenAfterAMoveArrivedWinsOverIt) {
  w.started = true;
  const Vec3 target = at(0, 40);
  const Vec3 slot = nav::spiral_positions(ow.nav, target, 1, MOVE_SLOT_SPACING).at(0);
  PathOptions straight;
  straight.search = [](const Vec3& a, const Vec3& b) { return std::optional<nav::PointPath>(nav::PointPath{a, b}); };
  auto job = [&](UnitId id) {
    ow.shared->with([&](World& world) {
      protocol::JobTarget order{JobTarget::WoodCutting{}};
      ASSERT_TRUE(world.apply_unit_command(world.clock, id, me, order));
    });
  };
  auto stop = [&](UnitId id) { ow.shared->with([&](World& world) { ASSERT_TRUE(world.stop_unit(id, me)); }); };
  auto later_move = [&](UnitId id) {
    const std::uint64_t order = ow.shared->with([&](World& world) { return world.units.stamp_order(id); });
    move_units_task(*ow.shared, ow.nav, me, {id.value}, at(0, -40), order, straight);
  };
  auto own_route = [&](UnitId id) {
    ow.shared->with([&](World& world) {
      protocol::UnitRecord& u = *world.units.find(id);
      u.path = protocol::SpherePath{{u.path.points.front(), at(20, 0)}, world.clock, 0.01};
    });
  };
  const struct {
    const char* what;
    bool during_search;  // else after the move arrived, before its search
    std::function<void(UnitId)> then;
    bool move_stands;
    bool job_live;
  } cases[] = {
      {"a job before the search", false, job, false, true},
      {"a job during the search", true, job, false, true},
      {"a stop during the search", true, stop, false, false},
      {"a later move stored first", true, later_move, false, false},
      {"the job's own new route", true, own_route, true, false},
  };
  double x = 0.0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const UnitId id = ow.unit(me, UnitKind::Villager, at(x += 5.0, 0));
    std::optional<protocol::SpherePath> ordered;
    auto then = [&] {
      c.then(id);
      ordered = ow.shared->with([&](World& world) { return world.units.find(id)->path; });
    };
    PathOptions options;
    options.search = [&](const Vec3& a, const Vec3& b) -> std::optional<nav::PointPath> {
      if (c.during_search) then();
      return nav::PointPath{a, b};
    };
    const std::uint64_t order = w.units.stamp_order(id);
    if (!c.during_search) then();
    move_units_task(*ow.shared, ow.nav, me, {id.value}, target, order, options);
    ASSERT_TRUE(ordered);
    const protocol::SpherePath& path = w.units.find(id)->path;
    if (c.move_stands) {
      ASSERT_EQ(path.points.size(), 2u);
      EXPECT_TRUE(same_direction(path.points.back(), slot));
    } else {
      EXPECT_EQ(path, *ordered);
    }
    EXPECT_EQ(w.job_states.find(id) != nullptr, c.job_live);
  }
  // Nothing was refused: an order overtaken for all its units ends quietly.
  EXPECT_TRUE(refusals(drain(my_session)).empty());
}

// The same through the dispatcher: a move waits for the blocking pool while
// the job given just after it is handled at once.
TEST_F(MoveFixture, AJobGivenJustAfterAMoveIsNotWalkedAwayFrom) {
  w.started = true;
  const UnitId villager = ow.unit(me, UnitKind::Villager, at(5, 0));
  const auto before = w.units.find(villager)->path;
  rt::BlockingPool pool(1);
  std::promise<void> open;
  pool.submit([gate = open.get_future().share()] { gate.wait(); });
  const DispatchContext ctx{ow.shared, std::shared_ptr<nav::NavData>(std::shared_ptr<void>{}, &ow.nav), &pool};
  EXPECT_TRUE(dispatch_client_msg(ctx, me, protocol::ClientMsg{protocol::ClientMsg::MoveUnits{{villager.value}, at(0, 40)}}));
  EXPECT_TRUE(dispatch_client_msg(
      ctx, me, protocol::ClientMsg{protocol::ClientMsg::AssignUnits{{villager.value}, JobTarget{JobTarget::WoodCutting{}}}}));
  open.set_value();
  pool.shutdown();
  EXPECT_EQ(w.units.find(villager)->path, before);
  EXPECT_TRUE(w.units.find(villager)->task);
  EXPECT_NE(w.job_states.find(villager), nullptr);
}

TEST(MovePlan, SixtyFourUnitsAreSearchedOneByOneAndSixtyFiveInGroups) {
  OrdersWorld ow;
  const Vec3 target = at(300, 100);
  for (std::size_t n : {std::size_t{64}, std::size_t{65}}) {
    std::vector<MovableUnit> units;
    for (std::size_t i = 0; i < n; ++i) {
      units.push_back({UnitId{i + 1}, UnitKind::Soldier, at(3.0 * (i % 10), 3.0 * (i / 10))});
    }
    std::atomic<std::size_t> calls{0};
    PathOptions options;
    options.search = [&](const Vec3& a, const Vec3& b) {
      ++calls;
      return std::optional<nav::PointPath>(nav::PointPath{a, sphere::normalise(a + b), b});
    };
    const MovePlan plan = plan_move(ow.nav, units, target, options);
    ASSERT_EQ(plan.paths.size(), n);
    EXPECT_EQ(plan.searches, calls.load());
    if (n == 64) {
      EXPECT_EQ(plan.searches, 64u);
      // Each unit its own search, from its own place to its own slot.
      for (const auto& [i, path] : plan.paths) EXPECT_EQ(path.front(), units[i].position);
      continue;
    }
    const auto groups = nav::group_points(
        [&] {
          std::vector<Vec3> p;
          for (const auto& u : units) p.push_back(u.position);
          return p;
        }(),
        MAX_GROUPS);
    ASSERT_GT(groups.size(), 1u);
    EXPECT_EQ(plan.searches, groups.size());
    EXPECT_LE(plan.searches, 64u);
    // Every member starts where it stands and ends at its own slot.
    std::set<std::size_t> covered;
    for (const auto& [i, path] : plan.paths) {
      covered.insert(i);
      EXPECT_TRUE(same_direction(path.front(), units[i].position));
      EXPECT_TRUE(same_direction(path.back(), plan.slots[i % plan.slots.size()]));
    }
    EXPECT_EQ(covered.size(), n);
  }
}

TEST(MovePlan, FormationOffsetsSpiralOutFromTheGroupsFirstMember) {
  EXPECT_EQ(formation_offset(0), (std::pair<double, double>{0.0, 0.0}));
  for (std::size_t k : {1u, 2u, 9u, 64u}) {
    const auto [x, y] = formation_offset(k);
    EXPECT_NEAR(std::hypot(x, y), 0.4 * std::sqrt(double(k)), 1e-12) << k;
    EXPECT_NEAR(std::atan2(y, x), std::remainder(k * 2.399963229728653, 2 * M_PI), 1e-9) << k;
  }
}

}  // namespace
