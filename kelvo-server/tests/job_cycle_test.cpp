// The villagers' work cycles on a small world, driven by an injected clock.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "kelvo/core/calendar.hpp"
#include "kelvo/protocol/catalogue.hpp"
#include "kelvo/server/jobs/access.hpp"
#include "kelvo/server/jobs/planners.hpp"
#include "kelvo/server/jobs/transitions.hpp"

#include "economy_test_util.hpp"

using namespace server;
using namespace server::testing;
using protocol::JobTarget;
using protocol::Resource;

namespace {

std::uint32_t held(const protocol::BuildingRecord& b, Resource r) { return b.stock.amount_of(r); }

TEST(JobCycle, WoodCutterFellsAndCarriesToTheNearestStorage) {
  SmallWorld sw;
  World& w = sw.w();
  // A viewer at ground level next to the woods hears of the felling.
  auto& watcher = viewer(w, pid(9), at(40, 10));
  watcher.vision = spectator_vision();
  const auto trees = plant(sw.nav, {at(40, 12), at(60, -30)});
  const UnitId cutter = sw.villager(at(30, 0));
  ASSERT_TRUE(sw.order(cutter, JobTarget{JobTarget::WoodCutting{}}));

  ASSERT_TRUE(sw.run_jobs([&] { return held(sw.building(sw.warehouse), Resource::Wood) > 0; }));
  // The nearer tree went first, into the warehouse (nearer than the hall).
  EXPECT_TRUE(w.felled_trees.contains(trees[0]));
  EXPECT_FALSE(w.felled_trees.contains(trees[1]));
  // Unloaded, it has already claimed the next tree.
  EXPECT_FALSE(w.claims.contains(trees[0]));
  EXPECT_EQ(w.claims.holder(trees[1]), cutter);
  const auto& wk = balance::balance_current().work;
  EXPECT_EQ(held(sw.building(sw.warehouse), Resource::Wood), wk.wood_per_tree);
  EXPECT_EQ(held(sw.building(sw.hall), Resource::Wood), 0u);
  EXPECT_TRUE(w.units.find(cutter)->carried.empty());
  bool told = false;
  for (const auto& m : drain(watcher)) {
    if (const auto* f = std::get_if<protocol::ServerMsg::TreesFelled>(&m.msg)) {
      told = told || f->ids == std::vector<std::uint64_t>{trees[0].value};
    }
  }
  EXPECT_TRUE(told);

  // Back to the woods: the second tree is claimed and felled next.
  ASSERT_TRUE(sw.run_jobs([&] { return held(sw.building(sw.warehouse), Resource::Wood) == 2 * wk.wood_per_tree; }));
  EXPECT_TRUE(w.felled_trees.contains(trees[1]));
  // No tree left: the cutter waits with a back-off, idle.
  ASSERT_TRUE(sw.run_jobs([&] { return w.job_states.at(cutter).failures > 0; }));
  EXPECT_EQ(w.units.find(cutter)->activity.value, activity::IDLE);
  EXPECT_EQ(w.job_states.at(cutter).phase, JobPhase::PlanWork);
}

TEST(JobCycle, AHugeTreeSearchRadiusIsBounded) {
  // An administrator's tuning may name any radius; the trees a search can
  // reach, and those it leaves out, lie within the tree query's own bound.
  BalanceScope scope([](balance::Balance& b) { b.work.tree_search_gu = 1e12; });
  SmallWorld sw;
  World& w = sw.w();
  const auto trees = plant(sw.nav, {at(40, 12)});
  const UnitId cutter = sw.villager(at(30, 0));
  ASSERT_TRUE(sw.order(cutter, JobTarget{JobTarget::WoodCutting{}}));
  ASSERT_TRUE(sw.run_jobs([&] { return w.felled_trees.contains(trees[0]); }));
}

TEST(JobCycle, BuilderLoadsMaterialsCompletesTheSiteAndStops) {
  SmallWorld sw;
  World& w = sw.w();
  sw.building(sw.warehouse).stock = {{Resource::Wood, 100}, {Resource::Stone, 50}};
  const auto site = w.add_building(sw.owner, protocol::BuildingKind::House, at(10, 30), 0, {}, {}, false, false, 1.0f,
                                   std::nullopt);
  const protocol::Stock cost = site.missing;
  ASSERT_FALSE(cost.empty());
  w.link_building_settlement(BuildingId{site.id});
  const UnitId builder = sw.villager(at(5, 5));
  ASSERT_TRUE(sw.order(builder, JobTarget{JobTarget::Construction{site.id}}));

  ASSERT_TRUE(sw.run_jobs([&] { return sw.building(BuildingId{site.id}).completed; }));
  for (const auto& e : cost) {
    const std::uint32_t start = e.resource == Resource::Wood ? 100 : 50;
    EXPECT_EQ(held(sw.building(sw.warehouse), e.resource), start - e.amount) << protocol::resource_name(e.resource);
  }
  EXPECT_TRUE(sw.building(BuildingId{site.id}).missing.empty());
  // The finished house counts for the settlement's housing.
  EXPECT_EQ(w.settlements.at(sw.settlement()).housing_capacity,
            protocol::building_housing(protocol::BuildingKind::House) +
                protocol::building_housing(protocol::BuildingKind::TownHall));
  // No other site within reach: the job ends.
  EXPECT_FALSE(w.job_states.contains(builder));
  EXPECT_FALSE(w.units.find(builder)->task);
}

TEST(JobCycle, FinishedSiteSendsItsBuildersToTheNextSiteWallsFirst) {
  SmallWorld sw;
  World& w = sw.w();
  auto place = [&](protocol::BuildingKind kind, const Vec3& at) {
    return BuildingId{w.add_building(sw.owner, kind, at, 0, {}, {}, false, false, 1.0f, std::nullopt).id};
  };
  const BuildingId done = place(protocol::BuildingKind::House, at(0, 20));
  const BuildingId house = place(protocol::BuildingKind::House, at(0, 30));  // 10 away
  const BuildingId wall = place(protocol::BuildingKind::WallSegment, at(60, 20));  // 60 away
  sw.building(done).missing = {{Resource::Stone, 3}};
  const UnitId a = sw.villager(at(0, 20)), b = sw.villager(at(0, 21));
  ASSERT_TRUE(sw.order(a, JobTarget{JobTarget::Construction{done.value}}));
  ASSERT_TRUE(sw.order(b, JobTarget{JobTarget::Construction{done.value}}));
  w.job_states.at(a).phase = JobPhase::Build;
  w.units.find(a)->carried = {{Resource::Stone, 10}};
  w.units.find(b)->carried = {{Resource::Wood, 4}};  // still walking with goods the wall needs
  const auto next = jobs::on_build(w, sw.nav, a);
  EXPECT_TRUE(sw.building(done).completed);
  EXPECT_TRUE(sw.building(done).missing.empty());  // the 7 extra stone are gone
  ASSERT_EQ(next.step, jobs::Next::Step::ReassignBuilders);
  const auto gen_b = w.generation(b);
  jobs::reassign_builders(w, next.site);
  EXPECT_EQ(w.job_states.at(a).site, wall);
  EXPECT_EQ(w.job_states.at(a).phase, JobPhase::PlanSupply);
  EXPECT_EQ(w.units.find(a)->activity.value, activity::IDLE);
  EXPECT_EQ(w.job_states.at(b).site, wall);
  EXPECT_EQ(w.job_states.at(b).phase, JobPhase::PlanSite);  // takes its wood along
  EXPECT_EQ(w.job_states.at(b).carry_resource, static_cast<std::uint8_t>(Resource::Wood));
  EXPECT_GT(w.generation(b), gen_b);
  EXPECT_EQ(std::get<JobTarget::Construction>(w.units.find(b)->task->value).site, wall.value);
  (void)house;
}

TEST(JobCycle, MinerEmptiesTheVeinAndThenStandsIdle) {
  SmallWorld sw;
  World& w = sw.w();
  w.veins.add(VeinId{7}, Vein{at(50, -20), 25, 0});
  auto& watcher = viewer(w, pid(9), at(50, -20));
  watcher.vision = spectator_vision();
  const UnitId miner = sw.villager(at(10, 0));
  ASSERT_TRUE(sw.order(miner, JobTarget{JobTarget::Mining{7}}));
  ASSERT_TRUE(sw.run_jobs([&] { return w.vein_amount(VeinId{7}) == 0 && w.units.find(miner)->carried.empty(); }));
  // 10 + 10 + 5 stone carried to the warehouse.
  EXPECT_EQ(held(sw.building(sw.warehouse), Resource::Stone), 25u);
  std::vector<std::uint32_t> amounts;
  bool depleted = false;
  for (const auto& m : drain(watcher)) {
    if (const auto* v = std::get_if<protocol::ServerMsg::VeinAmounts>(&m.msg)) amounts.push_back(v->veins[0].amount);
    if (const auto* v = std::get_if<protocol::ServerMsg::VeinsDepleted>(&m.msg)) depleted = v->ids == std::vector<std::uint64_t>{7};
  }
  EXPECT_EQ(amounts, (std::vector<std::uint32_t>{15, 5}));
  EXPECT_TRUE(depleted);
  // The walk back finds the vein empty: idle, no event, the job kept.
  ASSERT_TRUE(sw.run_jobs([&] { return w.queue.events.empty(); }));
  EXPECT_TRUE(w.job_states.contains(miner));
  EXPECT_EQ(w.units.find(miner)->activity.value, activity::IDLE);
  EXPECT_TRUE(w.queue.events.empty());
}

TEST(JobCycle, WorkshopWorkerFetchesInputsAndProduces) {
  // A house made a workshop: two wheat in, three straw out per cycle.
  BalanceScope scope([](balance::Balance& b) {
    auto& p = b.buildings[protocol::BuildingKind::House];
    p.worker_slots = 2;
    p.inputs = {{Resource::Wheat, 2}};
    p.outputs = {{Resource::Straw, 3}};
    p.produce_secs = 600.0;
  });
  SmallWorld sw;
  World& w = sw.w();
  sw.building(sw.hall).stock = {{Resource::Wheat, 5}};
  const auto shop = w.add_building(sw.owner, protocol::BuildingKind::House, at(-20, 10), 0, {}, {}, true, false, 1.0f,
                                   std::nullopt);
  const UnitId worker = sw.villager(at(-5, 0));
  ASSERT_TRUE(sw.order(worker, JobTarget{JobTarget::Staff{shop.id, 0}}));
  // Fetch two wheat, produce three straw, carry them to the nearest storage
  // (the hall), again; the last wheat is fetched alone and still makes a
  // cycle (whatever a worker brings is used up); then nothing is left to fetch.
  ASSERT_TRUE(sw.run_jobs([&] { return w.job_states.at(worker).phase == JobPhase::PlanSupply; }));
  EXPECT_EQ(held(sw.building(sw.hall), Resource::Wheat), 0u);
  EXPECT_EQ(held(sw.building(sw.hall), Resource::Straw), 9u);
  EXPECT_EQ(held(sw.building(sw.warehouse), Resource::Straw), 0u);
  EXPECT_EQ(w.units.find(worker)->activity.value, activity::IDLE);
}

TEST(JobCycle, RetryDelaysDoubleUpToTheCap) {
  const std::vector<double> expected{200, 400, 800, 1600, 3200, 6400, 12800, 25600, 43200, 43200, 43200};
  SmallWorld sw;
  World& w = sw.w();
  w.veins.add(VeinId{3}, Vein{at(2000, 0), 500, 1});  // far outside the territory
  const UnitId miner = sw.villager(at(5, 0));
  ASSERT_TRUE(sw.order(miner, JobTarget{JobTarget::Mining{3}}));
  ASSERT_TRUE(w.pop_due_event(w.clock));
  for (double delay : expected) {
    jobs::go_to_work(sw.shared, sw.nav, miner);
    const auto e = w.pop_due_event(1e12);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->time - w.clock, delay);
    EXPECT_EQ(w.job_states.at(miner).phase, JobPhase::PlanWork);
  }
  EXPECT_EQ(w.job_states.at(miner).failures, expected.size());
  // The exponent stops at 16 whatever the count; a walk resets the count.
  EXPECT_EQ(jobs::retry_delay(1.0, 4'000'000'000u, 1e9), 65536.0);
  w.start_unit_walk(miner, {at(5, 0), at(6, 0)}, at(6, 0), w.clock, activity::WALKING, JobPhase::WalkToWork);
  EXPECT_EQ(w.job_states.at(miner).failures, 0u);
}

TEST(JobCycle, UnloadingStopsAtStorageCapacity) {
  SmallWorld sw;
  World& w = sw.w();
  const auto capacity = balance::balance_current().storage.warehouse;
  sw.building(sw.warehouse).stock = {{Resource::Stone, capacity - 5}};
  const UnitId u = sw.villager(at(25, 1));
  ASSERT_TRUE(sw.order(u, JobTarget{JobTarget::Mining{1}}));
  auto& job = w.job_states.at(u);
  job.warehouse = sw.warehouse;
  job.trip_started = 0.0;
  w.units.find(u)->carried = {{Resource::Wood, 10}};
  EXPECT_EQ(jobs::on_unload(w, sw.nav, u).step, jobs::Next::Step::GoToWork);
  EXPECT_EQ(held(sw.building(sw.warehouse), Resource::Wood), 5u);  // 5 stored, 5 lost
  EXPECT_TRUE(w.units.find(u)->carried.empty());
  EXPECT_FALSE(w.job_states.at(u).warehouse);

  // A house stores nothing; a town hall by its level (0 as 1, beyond as the last).
  const auto& levels = balance::balance_current().storage.town_hall_per_level;
  auto hall = sw.building(sw.hall);
  hall.stock = {};
  const struct {
    std::uint8_t level;
    std::uint32_t capacity;
  } cases[] = {{0, levels.front()}, {1, levels.front()}, {2, levels[1]}, {200, levels.back()}};
  for (const auto& c : cases) {
    hall.level = c.level;
    EXPECT_EQ(storage_free(hall), c.capacity) << int(c.level);
  }
  hall.kind = protocol::BuildingKind::House;
  EXPECT_EQ(storage_capacity(hall), 0u);
}

TEST(JobCycle, DeliveriesSmoothTheSettlementRate) {
  SmallWorld sw;
  World& w = sw.w();
  const UnitId u = sw.villager(at(25, 1));
  ASSERT_TRUE(sw.order(u, JobTarget{JobTarget::WoodCutting{}}));
  w.settlement_links.link_unit(u, sw.settlement());
  auto deliver = [&](std::uint32_t amount, double started, double now) {
    w.clock = now;
    auto& job = w.job_states.at(u);
    job.warehouse = sw.warehouse;
    job.trip_started = started;
    w.units.find(u)->carried = {{Resource::Wood, amount}};
    jobs::on_unload(w, sw.nav, u);
  };
  deliver(20, 100.0, 300.0);  // first: 20 / 200 s
  EXPECT_DOUBLE_EQ(w.settlements.at(sw.settlement()).delivery_rates.at(Resource::Wood), 0.1);
  deliver(20, 300.0, 400.0);  // 0.25 x 0.2 + 0.75 x 0.1
  EXPECT_DOUBLE_EQ(w.settlements.at(sw.settlement()).delivery_rates.at(Resource::Wood), 0.125);
  deliver(20, 0.0, 500.0);  // no trip start: unchanged
  EXPECT_DOUBLE_EQ(w.settlements.at(sw.settlement()).delivery_rates.at(Resource::Wood), 0.125);
}

TEST(JobCycle, ArrivalsWithTheirTargetGone) {
  SmallWorld sw;
  World& w = sw.w();
  const UnitId u = sw.villager(at(5, 0));
  // A wood cutter at a tree felled 10 days ago (regrowth 20 days): plan again.
  ASSERT_TRUE(sw.order(u, JobTarget{JobTarget::WoodCutting{}}));
  const TreeId t = tree_at(at(6, 0));
  w.clock = 40 * calendar::DAY_SECS;
  w.job_states.at(u).reserved_tree = t;
  w.fell_tree(t, w.clock - 10 * calendar::DAY_SECS);
  EXPECT_EQ(jobs::on_walk_to_work(w, sw.nav, u).step, jobs::Next::Step::GoToWork);
  w.felled_trees.set(t, w.clock - 20 * calendar::DAY_SECS);  // exactly grown back: felling starts
  EXPECT_EQ(jobs::on_walk_to_work(w, sw.nav, u).step, jobs::Next::Step::None);
  EXPECT_EQ(w.job_states.at(u).phase, JobPhase::Work);
  EXPECT_EQ(w.units.find(u)->activity.value, activity::FELLING);

  // Clay is dug, stone mined.
  for (const auto& [kind, shown] : {std::pair{std::uint8_t{2}, activity::DIGGING}, std::pair{std::uint8_t{0}, activity::MINING}}) {
    w.veins.add(VeinId{50 + kind}, Vein{at(7, 0), 9, kind});
    ASSERT_TRUE(sw.order(u, JobTarget{JobTarget::Mining{50u + kind}}));
    jobs::on_walk_to_work(w, sw.nav, u);
    EXPECT_EQ(w.units.find(u)->activity.value, shown);
  }

  // A site that needs nothing more ends the builder's job on arrival.
  const auto site = w.add_building(sw.owner, protocol::BuildingKind::House, at(0, 40), 0, {}, {}, false, false, 1, {});
  sw.building(BuildingId{site.id}).missing = {{Resource::Wood, 0}};
  ASSERT_TRUE(sw.order(u, JobTarget{JobTarget::Construction{site.id}}));
  w.units.find(u)->carried = {{Resource::Wood, 4}};
  jobs::on_walk_to_site(w, sw.nav, u);
  EXPECT_FALSE(w.job_states.contains(u));
  EXPECT_TRUE(w.units.find(u)->carried.empty());
}

TEST(JobCycle, SupplySearchTriesTheNearestOfferFirst) {
  SmallWorld sw;
  World& w = sw.w();
  // The hall (0, 0) holds wood, the warehouse (25, 0) stone; the site needs
  // wood then stone; the builder stands beside the warehouse.
  sw.building(sw.hall).stock = {{Resource::Wood, 50}};
  sw.building(sw.warehouse).stock = {{Resource::Wood, 0}, {Resource::Stone, 40}};
  const auto site = w.add_building(sw.owner, protocol::BuildingKind::House, at(30, 20), 0, {}, {}, false, false, 1, {});
  const UnitId u = sw.villager(at(26, 3));
  ASSERT_TRUE(sw.order(u, JobTarget{JobTarget::Construction{site.id}}));
  ASSERT_TRUE(w.pop_due_event(w.clock));
  jobs::find_supply(sw.shared, sw.nav, u);
  EXPECT_EQ(w.job_states.at(u).source, sw.warehouse);
  EXPECT_EQ(w.job_states.at(u).carry_resource, static_cast<std::uint8_t>(Resource::Stone));
  EXPECT_EQ(w.job_states.at(u).phase, JobPhase::WalkToSource);

  // No storage building holds anything needed: a fixed retry, idle.
  sw.building(sw.hall).stock = {};
  sw.building(sw.warehouse).stock = {};
  w.clock = 1000.0;
  w.queue.events.clear();
  jobs::find_supply(sw.shared, sw.nav, u);
  EXPECT_EQ(w.job_states.at(u).phase, JobPhase::PlanSupply);
  EXPECT_EQ(w.queue.events.top().time, 1000.0 + balance::balance_current().work.supply_retry_secs);
  EXPECT_EQ(w.job_states.at(u).failures, 0u);
}

// A planner that finds the unit re-ordered when it takes the lock again
// writes nothing: the search is held up on the blocked-cell lock while the
// test gives the unit a new order.
TEST(JobCycle, PlannerDropsItsResultWhenTheGenerationChangedMeanwhile) {
  for (const bool wood : {true, false}) {
    SmallWorld sw;
    World& w = sw.w();
    w.clock = 500.0;
    plant(sw.nav, {at(40, 12)});
    w.veins.add(VeinId{4}, Vein{at(30, 30), 100, 0});
    const UnitId u = sw.villager(at(30, 0));
    ASSERT_TRUE(sw.order(u, wood ? JobTarget{JobTarget::WoodCutting{}} : JobTarget{JobTarget::Mining{4}}));
    ASSERT_TRUE(w.pop_due_event(w.clock));
    const protocol::UnitRecord before = *w.units.find(u);

    // Declared first, joined last: the lock is given back before the join.
    std::jthread planner;
    std::unique_lock searches_wait(sw.nav.blocked_lock);
    planner = std::jthread([&] { jobs::go_to_work(sw.shared, sw.nav, u); });
    // The planner has read the world once it marked the trip's start.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!sw.shared.with([&](World& world) { return world.job_states.at(u).trip_started > 0.0; })) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline);
      std::this_thread::yield();
    }
    sw.shared.with([&](World& world) {
      auto order = JobTarget{JobTarget::Mining{4}};
      ASSERT_TRUE(world.apply_unit_command(world.clock, u, sw.owner, order));
      ASSERT_TRUE(world.pop_due_event(world.clock));
    });
    searches_wait.unlock();
    planner.join();

    EXPECT_TRUE(w.claims.empty()) << wood;
    EXPECT_EQ(w.units.find(u)->path, before.path) << wood;
    EXPECT_EQ(w.job_states.at(u).phase, JobPhase::PlanWork) << wood;
    EXPECT_FALSE(w.job_states.at(u).reserved_tree) << wood;
    EXPECT_TRUE(w.queue.events.empty()) << wood;
  }
}

}  // namespace
