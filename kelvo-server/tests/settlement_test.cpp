// Settlements: the daily step, collapsed production, the live and collapsed
// forms and the panels, as tables of the rules' numbers.

#include <gtest/gtest.h>

#include <cmath>

#include "kelvo/core/calendar.hpp"
#include "kelvo/protocol/catalogue.hpp"
#include "kelvo/server/settlement.hpp"

#include "economy_test_util.hpp"

using namespace server;
using namespace server::testing;
using protocol::BuildingKind;
using protocol::JobTarget;
using protocol::Resource;
using protocol::ServerMsg;
using protocol::Stock;

namespace {

constexpr double kHour = 3600.0;
constexpr double kDay = calendar::DAY_SECS;
// The panels report production as float, so the expected values must be multiplied by a float day.
// Multiplying by the double kDay could round differently and break the exact comparisons in the
// panel test.
constexpr float kDayF = static_cast<float>(kDay);

// This is a reference into the world's own table, so a test can set counters through it, run a
// step and read the results from the same variable.
Settlement& settlement(SmallWorld& sw) { return sw.w().settlements.at(sw.settlement()); }

// ---- the daily step -------------------------------------------------------

TEST(DailyStep, EatingFamineMoraleAndGrowth) {
  // The hall's housing is the capacity: 5 with the default balance.
  const struct Case {
    const char* name;
    // famine_before is the famine day count going into the step, and grace is the count at which a
    // villager is lost. With 2 before and a grace of 5 the count becomes 3 and nobody goes; with a
    // grace of 3 it reaches the limit, one villager goes and the count returns to 0.
    std::uint32_t population, famine_before, grace;
    // Morale lost for each famine day, the new one included: 3 days at 0.2 leave 1 - 0.6 = 0.4.
    // The day that costs a villager still counts, so 3 days at 0.25 give 0.25 although the count
    // has been reset.
    float penalty;
    Stock stock;
    Stock stock_after;
    // Everyone starts idle, so idle_after must follow population_after. A step that changed one
    // counter without the other would fail here.
    std::uint32_t famine, population_after, idle_after;
    float morale;
  } cases[] = {
      {"nobody needs food and the hall has room", 0, 0, 3, 0.25f, {}, {}, 0, 1, 1, 1.0f},
      {"largest food first", 4, 0, 3, 0.25f, {{Resource::Wheat, 10}, {Resource::Apples, 3}},
       {{Resource::Wheat, 6}, {Resource::Apples, 3}}, 0, 5, 5, 1.0f},
      {"variety above the minimum", 1, 0, 3, 0.25f,
       {{Resource::Wheat, 20}, {Resource::Apples, 15}, {Resource::Fish, 12}},
       {{Resource::Wheat, 19}, {Resource::Apples, 15}, {Resource::Fish, 12}}, 0, 2, 2, 1.3f},
      {"third famine day within the grace", 3, 2, 5, 0.2f, {}, {}, 3, 3, 3, 0.4f},
      {"famine reaches the grace: one villager less", 3, 2, 3, 0.25f, {}, {}, 0, 2, 2, 0.25f},
      {"no grace: full and fed still declines", 5, 0, 0, 0.25f, {{Resource::Fish, 50}}, {{Resource::Fish, 45}}, 0, 4,
       4, 1.0f},
  };
  for (const Case& c : cases) {
    // The food rules are fixed here because the table's numbers depend on them. At one food a
    // head, 4 villagers take 10 wheat down to 6 and leave the smaller pile of apples alone. Three
    // foods of at least 10 give two steps of variety above the first, 1 + 2 * 0.15 = 1.3.
    BalanceScope scope([&](balance::Balance& b) {
      b.food.per_villager_per_day = 1.0;
      b.food.starve_grace_days = c.grace;
      b.food.starve_morale_penalty = c.penalty;
      b.food.morale_per_variety = 0.15f;
      b.food.variety_min_stock = 10;
    });
    SmallWorld sw;
    Settlement& s = settlement(sw);
    s.population = c.population;
    s.idle_villagers = c.population;
    s.famine_days = c.famine_before;
    sw.building(sw.hall).stock = c.stock;
    settlement::daily_step(sw.shared, sw.nav, sw.settlement());
    EXPECT_EQ(sw.building(sw.hall).stock, c.stock_after) << c.name;
    EXPECT_EQ(s.famine_days, c.famine) << c.name;
    EXPECT_FLOAT_EQ(s.morale, c.morale) << c.name;
    EXPECT_EQ(s.population, c.population_after) << c.name;
    EXPECT_EQ(s.idle_villagers, c.idle_after) << c.name;
    EXPECT_EQ(s.housing_capacity, 5u) << c.name;
    EXPECT_TRUE(sw.w().settlement_links.is_dirty(sw.settlement())) << c.name;
  }
}

TEST(DailyStep, NextDawnFollowsTheLongitude) {
  const Vec3 lon0{0.0, 0.0, 1.0};   // atan2(x, z) = 0: local time is the clock's
  const Vec3 lon90{1.0, 0.0, 0.0};  // a quarter day ahead
  const struct {
    Vec3 at;
    // Both are seconds of the world clock, not local time. The result is strictly later than now:
    // at exactly 06:00 local the next dawn is a full day away, so a step run at dawn cannot fall
    // due again at the same instant.
    double now, next;
  } cases[] = {
      {lon0, 5 * kHour, 6 * kHour},
      {lon0, 6 * kHour, 30 * kHour},
      {lon0, 10 * kDay + 23 * kHour, 11 * kDay + 6 * kHour},
      {lon90, 0.0, 0.0 + 24 * kHour},  // 06:00 local exactly
      {lon90, kHour, 24 * kHour},
  };
  // At lon90 local time runs six hours ahead. Clock 1 h is 07:00 there, the next 06:00 is 23 hours
  // off, and the answer is clock 24 h.
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(settlement::next_dawn(c.at, c.now), c.next) << c.now;

  // A settlement whose hall is gone does nothing and stays due.
  SmallWorld sw;
  sw.w().remove_building(sw.hall);
  settlement::run_daily_steps(sw.shared, sw.nav);
  EXPECT_EQ(settlement(sw).next_daily_step, sw.w().clock);
}

TEST(DailyStep, LiveSettlementsGainAndLoseUnits) {
  SmallWorld sw;
  World& w = sw.w();
  auto& s = viewer(w, pid(9), at(0, 0), std::nullopt);
  Settlement& st = settlement(sw);
  // Liveness is set by hand and the two villagers have no units. The newborn is then the only
  // linked unit, which is why the first link below can be taken as the one born.
  st.live = 1;
  st.population = 2;
  sw.building(sw.hall).stock = {{Resource::Fish, 100}};
  settlement::daily_step(sw.shared, sw.nav, sw.settlement());
  ASSERT_EQ(st.population, 3u);
  ASSERT_EQ(w.settlement_links.unit_links().size(), 1u);
  const UnitId born = w.settlement_links.unit_links().begin()->first;
  EXPECT_EQ(w.units.find(born)->kind, protocol::UnitKind::Villager);
  EXPECT_LT(sphere::distance(w.units.find(born)->path.points.at(0), nav::normalise(at(0, 0))), 1.0);
  EXPECT_EQ(messages_of<ServerMsg::Units>(drain(s)).size(), 1u);

  // Starving with every villager at work: the count drops, the units stay.
  BalanceScope scope([](balance::Balance& b) { b.food.starve_grace_days = 1; });
  sw.building(sw.hall).stock = {};
  // With the only unit at work there is no idle villager to remove, so the loss shows in the
  // population alone. The grace of 1 makes the first day without food cost a villager.
  ASSERT_TRUE(sw.order(born, JobTarget{JobTarget::WoodCutting{}}));
  w.clock = st.next_daily_step;
  settlement::daily_step(sw.shared, sw.nav, sw.settlement());
  EXPECT_EQ(st.population, 2u);
  EXPECT_TRUE(w.units.contains(born));
  // An idle villager is the one to go, with its job state and known entries.
  w.stop_unit(born, sw.owner);
  // The viewer must already know the unit for its removal to be seen, both in the known set and in
  // the message sent to it.
  s.known_units.insert(born);
  w.clock = st.next_daily_step;
  settlement::daily_step(sw.shared, sw.nav, sw.settlement());
  EXPECT_EQ(st.population, 1u);
  EXPECT_FALSE(w.units.contains(born));
  EXPECT_FALSE(w.settlement_links.unit_links().contains(born));
  EXPECT_FALSE(s.known_units.contains(born));
  // The queue was last drained after the birth, so it covers both starving days. Exactly one
  // message shows that the first day, which kept the unit, announced no removal.
  const auto gone = messages_of<ServerMsg::UnitsGone>(drain(s));
  ASSERT_EQ(gone.size(), 1u);
  EXPECT_EQ(gone[0].ids, std::vector<std::uint64_t>{born.value});
}

// ---- production -------------------------------------------------------------

// A settlement producing over `secs` seconds of uniform daylight.
struct Producing {
  // Members are initialised in the order they are declared, so the balance is tuned before the
  // small world is built. Keep scope above sw.
  BalanceScope scope;
  SmallWorld sw;
  explicit Producing(const std::function<void(balance::Balance&)>& tune = {})
      : scope([&](balance::Balance& b) {
          // A night factor of 1 makes the daylight average 1 over any interval, so the amount
          // wanted is simply workers times rate times seconds. The tune callback runs after these
          // defaults and can replace them.
          b.world.night_production_factor = 1.0;
          b.work.wood_per_tree = 10;
          b.world.tree_regrow_days = 2.0;
          if (tune) tune(b);
        }) {
    // Starting at day ten leaves room to put production and felling times days into the past
    // without going below zero.
    sw.w().clock = 10 * kDay;
  }
  void run(double secs) {
    // Moving produced_until back is what creates the time owed. Each call to run owes secs again,
    // even if the clock has not moved; a test that wants no time owed must call produce itself.
    settlement(sw).produced_until = sw.w().clock - secs;
    settlement::produce(sw.shared, sw.nav, sw.settlement());
  }
  std::uint32_t held(Resource r) { return sw.building(sw.hall).stock.amount_of(r); }
};

TEST(Production, WoodFromTheNearestStandingTrees) {
  const struct {
    const char* name;
    int standing;  // of three trees, nearest first
    // Zero here does not mean felled just now: it selects the infinite felling time below, for a
    // tree that never regrows. Other values are compared with the regrowth time of 2 days, so 3
    // days ago is usable and 1 day ago is not.
    double felled_days_ago;
    std::uint32_t wood;
    int felled;
  } cases[] = {
      {"three usable trees", 3, 0, 25, 3},
      {"two usable trees", 2, 0, 20, 2},
      {"a tree felled three days ago is usable again", 2, 3, 25, 3},
      {"one felled a day ago is not", 2, 1, 20, 2},
  };
  for (const auto& c : cases) {
    Producing p;
    World& w = p.sw.w();
    const auto trees = plant(p.sw.nav, {at(10, 0), at(20, 0), at(30, 0)});
    for (int i = c.standing; i < 3; ++i) {
      if (c.felled_days_ago > 0) {
        w.felled_trees.fell(trees[i], w.clock - c.felled_days_ago * kDay);
      } else {
        w.felled_trees.set(trees[i], std::numeric_limits<double>::infinity());
      }
    }
    Settlement& s = settlement(p.sw);
    s.resource_workers[Resource::Wood] = 1;
    s.delivery_rates[Resource::Wood] = 1.0;
    p.run(25.0);  // 25 wood wanted
    // One worker at 1.0 a second wants 25 wood and a tree gives 10. Three trees give 10 + 10 + 5,
    // and the last is felled although only half of it was needed; two trees stop at 20.
    EXPECT_EQ(p.held(Resource::Wood), c.wood) << c.name;
    int felled_now = 0;
    // Production stamps the trees it fells with the current clock, so this equality leaves out
    // trees felled earlier and those set to infinity.
    for (TreeId t : trees) felled_now += w.felled_trees.time_of(t) == w.clock;
    EXPECT_EQ(felled_now, c.felled) << c.name;
    // The time counts as used even when the trees ran short, so the missing wood is not made up
    // later.
    EXPECT_EQ(s.produced_until, w.clock) << c.name;
    EXPECT_TRUE(w.save_marks.overlays_dirty()) << c.name;
  }
}

TEST(Production, OreAndBuildingGoods) {
  {  // A vein with 3 left and 10 wanted gives 3 and is empty.
    Producing p;
    p.sw.w().veins.add(VeinId{7}, Vein{at(30, 30), 3, 1});
    settlement(p.sw).vein_workers[VeinId{7}] = 1;
    settlement(p.sw).delivery_rates[Resource::IronOre] = 1.0;
    p.run(10.0);
    EXPECT_EQ(p.held(Resource::IronOre), 3u);
    EXPECT_EQ(p.sw.w().vein_amount(VeinId{7}), 0u);
    // The worker is still assigned and another ten seconds are owed, so only the empty vein can
    // hold the hall at 3.
    p.sw.w().clock += 10.0;
    p.run(10.0);
    EXPECT_EQ(p.held(Resource::IronOre), 3u);
  }
  {  // Inputs: 2 wheat a cycle, 1 straw out, 4 asked, 5 wheat held: 2 cycles.
    // One worker at one second a cycle asks for 4 cycles in 4 seconds. Five wheat cover only two
    // whole cycles, which use 4 and leave 1.
    Producing p([](balance::Balance& b) {
      auto& k = b.buildings[BuildingKind::House];
      k.inputs = {{Resource::Wheat, 2}};
      k.outputs = {{Resource::Straw, 1}};
      k.produce_secs = 1.0;
    });
    const BuildingId shop{p.sw.w().add_building(p.sw.owner, BuildingKind::House, at(10, 10), 0, {}, {}, true, false,
                                                1.0f, std::nullopt).id};
    settlement(p.sw).building_workers[shop] = 1;
    p.sw.building(p.sw.hall).stock = {{Resource::Wheat, 5}};
    p.run(4.0);
    EXPECT_EQ(p.held(Resource::Wheat), 1u);
    EXPECT_EQ(p.held(Resource::Straw), 2u);
  }
  {  // Outputs 3 olives and 1 straw, 10 made: 7 olives, the last output the rest.
    // A cycle makes 4 goods, so 2.5 cycles make 10. The olives' share is 10 * 3 / 4 = 7.5, rounded
    // down to 7, and straw takes the remaining 3. Rounding both down would lose one.
    Producing p([](balance::Balance& b) {
      auto& k = b.buildings[BuildingKind::House];
      k.outputs = {{Resource::Olives, 3}, {Resource::Straw, 1}};
      k.produce_secs = 1.0;
    });
    const BuildingId shop{p.sw.w().add_building(p.sw.owner, BuildingKind::House, at(10, 10), 0, {}, {}, true, false,
                                                1.0f, std::nullopt).id};
    settlement(p.sw).building_workers[shop] = 1;
    p.run(2.5);
    EXPECT_EQ(p.held(Resource::Olives), 7u);
    EXPECT_EQ(p.held(Resource::Straw), 3u);
  }
  {  // A field in the wrong climate makes nothing and takes no inputs.
    // The grove is given an input so that a wrongly run cycle would show as missing wheat, even if
    // it delivered no olives.
    Producing p([](balance::Balance& b) { b.buildings[BuildingKind::OliveGrove].inputs = {{Resource::Wheat, 1}}; });
    const Vec3 north{0.5, std::sqrt(3.0) / 2.0, 0.0};  // 60 degrees north: no olives
    const BuildingId grove{p.sw.w().add_building(p.sw.owner, BuildingKind::OliveGrove, north, 0, {}, {}, true, false,
                                                 1.0f, std::nullopt).id};
    settlement(p.sw).building_workers[grove] = 3;
    p.sw.building(p.sw.hall).stock = {{Resource::Wheat, 50}};
    p.run(kDay);
    EXPECT_EQ(p.sw.building(p.sw.hall).stock, (Stock{{Resource::Wheat, 50}}));
  }
}

TEST(Production, RoomTimeAndDaylight) {
  {  // A full hall produces nothing, yet the time owed is gone.
    Producing p;
    const auto cap = storage_capacity(p.sw.building(p.sw.hall));
    p.sw.building(p.sw.hall).stock = {{Resource::Stone, cap}};
    settlement(p.sw).vein_workers[VeinId{1}] = 5;
    p.sw.w().veins.add(VeinId{1}, Vein{at(5, 5), 100, 0});
    p.run(kDay);
    // Without room the ore must stay in the vein, not be dug and thrown away.
    EXPECT_EQ(p.sw.w().vein_amount(VeinId{1}), 100u);
    EXPECT_EQ(settlement(p.sw).produced_until, p.sw.w().clock);
    // A second call in the same second changes nothing.
    p.sw.building(p.sw.hall).stock = {};
    // Calling produce directly keeps produced_until at the clock. The hall is empty again and the
    // vein is full, so the zero seconds owed are all that prevents production.
    settlement::produce(p.sw.shared, p.sw.nav, p.sw.settlement());
    EXPECT_EQ(p.sw.w().vein_amount(VeinId{1}), 100u);
  }
  {  // Without its hall nothing changes, the time included.
    Producing p;
    p.sw.w().remove_building(p.sw.hall);
    p.run(kDay);
    EXPECT_EQ(settlement(p.sw).produced_until, p.sw.w().clock - kDay);
  }
  // Daylight: noon near 1, midnight the night factor; factor 1 is always 1.
  const Vec3 d{0.0, 0.0, 1.0};  // second 0 of a day is midnight here
  const struct {
    // The average comes from samples, so the table gives bounds. From 23:00 to 01:00 it is dark
    // throughout and the result is the night factor itself; ten whole days mix day and night and
    // must land near one half.
    double night, last, now, low, high;
  } cases[] = {
      {0.0, 11 * kHour, 13 * kHour, 0.999, 1.0},
      {0.0, 23 * kHour, 25 * kHour, 0.0, 0.0},
      {0.3, 23 * kHour, 25 * kHour, 0.3, 0.3},
      {1.0, 0.0, 10 * kDay, 1.0, 1.0},
      {0.0, 0.0, 10 * kDay, 0.3, 0.7},  // ten days, 64 samples
  };
  for (const auto& c : cases) {
    BalanceScope scope([&](balance::Balance& b) { b.world.night_production_factor = c.night; });
    const double avg = settlement::daylight_average(d, c.last, c.now);
    EXPECT_GE(avg, c.low - 1e-12) << c.night << " " << c.last;
    EXPECT_LE(avg, c.high + 1e-12) << c.night << " " << c.last;
  }
}

// ---- live and collapsed -------------------------------------------------------

TEST(Liveness, CountersBecomeUnitsInTheirOrder) {
  SmallWorld sw;
  World& w = sw.w();
  w.veins.add(VeinId{7}, Vein{at(40, 40), 500, 0});
  const BuildingId field{w.add_building(sw.owner, BuildingKind::CerealField, at(-30, 10), 0, {}, {}, true, false, 1.0f,
                                        std::nullopt).id};
  Settlement& s = settlement(sw);
  s.vein_workers[VeinId{7}] = 3;
  s.resource_workers[Resource::Stone] = 3;
  s.building_workers[field] = 2;
  s.resource_workers[Resource::Wood] = 1;
  s.idle_villagers = 2;
  s.builders = 1;
  // The three stone workers are the same people as the three on the vein, counted by resource as
  // well. The total is therefore 3 miners, 2 in the field, 1 wood cutter, 2 idle and 1 builder: 9,
  // not 12.
  s.population = 9;
  settlement::materialise(sw.shared, sw.nav, sw.settlement());
  ASSERT_EQ(s.live, 1);
  ASSERT_EQ(w.units.size(), 9u);
  std::vector<std::optional<JobTarget>> tasks;
  // The comparison with want depends on order: miners first, then field staff with their slots,
  // then the wood cutter, and last the three without a task, who are the idle pair and the
  // builder.
  for (const auto& [id, u] : w.units) tasks.push_back(u.task);
  const std::vector<std::optional<JobTarget>> want = {
      JobTarget{JobTarget::Mining{7}},       JobTarget{JobTarget::Mining{7}},       JobTarget{JobTarget::Mining{7}},
      JobTarget{JobTarget::Staff{field.value, 0}}, JobTarget{JobTarget::Staff{field.value, 1}},
      JobTarget{JobTarget::WoodCutting{}},   std::nullopt, std::nullopt, std::nullopt};
  EXPECT_EQ(tasks, want);
  // The counters must be empty once the units exist, or the same villagers would be counted in
  // both forms.
  EXPECT_TRUE(s.vein_workers.empty() && s.building_workers.empty() && s.resource_workers.empty());
  EXPECT_EQ(s.builders + s.idle_villagers, 0u);
  for (const auto& [id, u] : w.units) EXPECT_EQ(w.settlement_links.unit_links().at(id), sw.settlement());

  // Collapsing counts them again (the builder came back idle).
  settlement::collapse(sw.shared, sw.settlement());
  EXPECT_EQ(s.live, 0);
  EXPECT_EQ(s.population, 9u);
  EXPECT_EQ(s.vein_workers.at(VeinId{7}), 3u);
  // A miner adds to both its vein and its resource on the way back, which restores the pair of
  // counters set above.
  EXPECT_EQ(s.resource_workers.at(Resource::Stone), 3u);
  EXPECT_EQ(s.building_workers.at(field), 2u);
  EXPECT_EQ(s.resource_workers.at(Resource::Wood), 1u);
  EXPECT_EQ(s.idle_villagers, 3u);
  EXPECT_TRUE(w.units.empty());
  EXPECT_TRUE(w.job_states.empty());
  EXPECT_TRUE(w.settlement_links.unit_links().empty());
}

TEST(Liveness, AtMost64UnitsASecond) {
  SmallWorld sw;
  World& w = sw.w();
  auto& watcher = viewer(w, pid(9), at(0, 0), std::nullopt);
  // A vision circle holds the cosine of its angular radius, so a distance along the ground is
  // divided by the planet's radius first.
  watcher.vision = {VisionCircle{nav::normalise(at(0, 0)), std::cos(140.0 / nav::PLANET_RADIUS_GU)}};
  w.time_scale = 60.0;
  Settlement& s = settlement(sw);
  s.idle_villagers = 100;
  s.population = 100;
  settlement::update_liveness(sw.shared, sw.nav);
  // Between the two calls the settlement is half converted: 64 units exist, 36 villagers are still
  // counters, and live stays 0 until the second call has made the rest.
  EXPECT_EQ(w.units.size(), 64u);
  EXPECT_EQ(s.live, 0);
  EXPECT_EQ(s.idle_villagers, 36u);
  settlement::update_liveness(sw.shared, sw.nav);
  EXPECT_EQ(w.units.size(), 100u);
  EXPECT_EQ(s.live, 1);
  EXPECT_EQ(s.idle_villagers, 0u);
  // The hysteresis is real seconds: at time scale 60 each is a game minute.
  EXPECT_EQ(s.live_until, w.clock + balance::balance_current().world.live_hysteresis_real_secs * 60.0);

  // Unwatched past the hysteresis: counters again, and the clients are told.
  watcher.reported_center = at(5000, 0);
  // The clock is put exactly on live_until, so the limit itself already counts as past. Only the
  // reported centre was moved; the test leaves the vision circle over the settlement.
  w.clock = s.live_until;
  // Clears the messages from the units' creation, so that what is read below comes from the
  // collapse.
  drain(watcher);
  settlement::update_liveness(sw.shared, sw.nav);
  EXPECT_EQ(s.live, 0);
  EXPECT_EQ(s.idle_villagers, 100u);
  EXPECT_TRUE(w.units.empty());
  const auto gone = messages_of<ServerMsg::UnitsGone>(drain(watcher));
  ASSERT_EQ(gone.size(), 1u);
  // The limit of 64 applies to making units, not to removing them: all 100 go in one call and one
  // message.
  EXPECT_EQ(gone[0].ids.size(), 100u);
}

TEST(Liveness, WhatASettlementSeesAndKeeps) {
  // Seen through a vision circle widened by 140 game units, inside the cone.
  for (const auto& [outside_gu, seen] : {std::pair{130.0, true}, std::pair{150.0, false}}) {
    SmallWorld sw;
    World& w = sw.w();
    auto& p = viewer(w, pid(9), at(0, 0), std::nullopt);
    // The circle has a radius of 100 and its centre lies 100 + outside_gu away, so its edge is
    // outside_gu from the hall. With 140 of widening, 130 is inside by 10 and 150 is outside by
    // 10.
    const Vec3 circle = offset(at(0, 0), 0.0, 100.0 + outside_gu);
    p.vision = {VisionCircle{circle, std::cos(100.0 / nav::PLANET_RADIUS_GU)}};
    settlement::update_liveness(sw.shared, sw.nav);
    EXPECT_EQ(settlement(sw).live, seen ? 1 : 0) << outside_gu;  // no villagers: live at once
    EXPECT_TRUE(w.units.empty());
  }

  // Collapsing: soldiers and scouts stay; carried goods go to the hall's room.
  SmallWorld sw;
  World& w = sw.w();
  Settlement& s = settlement(sw);
  s.live = 1;
  const auto cap = storage_capacity(sw.building(sw.hall));
  // Leaves room for exactly 4 goods. The carrier brings 10 wood, so 4 are stored and the other 6
  // are lost when its unit goes.
  sw.building(sw.hall).stock = {{Resource::Stone, cap - 4}};
  const UnitId soldier{w.spawn_unit(sw.owner, protocol::UnitKind::Soldier, protocol::SpherePath::stationary(at(1, 1))).id};
  const UnitId scout{w.spawn_unit(sw.owner, protocol::UnitKind::Scout, protocol::SpherePath::stationary(at(1, 1))).id};
  const UnitId carrier = sw.villager(at(2, 2));
  // Soldier and scout are linked like the villager, so collapse must tell them apart by kind: they
  // stay on the map and are not counted in the population.
  for (UnitId u : {soldier, scout, carrier}) w.settlement_links.link_unit(u, sw.settlement());
  w.settlement_links.link_unit(UnitId{999}, sw.settlement());  // a unit that is gone
  ASSERT_TRUE(sw.order(carrier, JobTarget{JobTarget::WoodCutting{}}));
  w.units.find(carrier)->carried = {{Resource::Wood, 10}};
  settlement::collapse(sw.shared, sw.settlement());
  EXPECT_EQ(sw.building(sw.hall).stock.amount_of(Resource::Wood), 4u);
  EXPECT_EQ(s.population, 1u);
  EXPECT_TRUE(w.units.contains(soldier) && w.units.contains(scout));
  EXPECT_FALSE(w.settlement_links.unit_links().contains(UnitId{999}));
  // Collapsed production counts from this moment. An older time would pay the settlement again for
  // the seconds its villagers worked as units.
  EXPECT_EQ(s.produced_until, w.clock);

  // A collapsed settlement with only soldiers and a scout left collapses to 0.
  s.live = 1;
  settlement::collapse(sw.shared, sw.settlement());
  // The population is counted afresh from the linked villagers. The carrier went in the first
  // collapse, so nobody is left to count.
  EXPECT_EQ(s.population, 0u);
}

TEST(Liveness, ReleaseWorkerCounters) {
  Settlement s;
  s.vein_workers[VeinId{4}] = 2;
  s.resource_workers[Resource::Stone] = 1;
  s.builders = 1;
  s.idle_villagers = 1;
  // A miner is held in two counters, so the call names both the job and the resource. The vein
  // goes from 2 to 1 and keeps its entry.
  s.release_worker(JobTarget{JobTarget::Mining{4}}, Resource::Stone);
  EXPECT_EQ(s.vein_workers.at(VeinId{4}), 1u);
  EXPECT_FALSE(s.resource_workers.contains(Resource::Stone));  // from 1 the entry goes
  s.release_worker(JobTarget{JobTarget::Staff{8, 0}}, std::nullopt);  // a missing entry stays missing
  EXPECT_TRUE(s.building_workers.empty());
  s.release_worker(std::nullopt, std::nullopt);  // builders first
  EXPECT_EQ(s.builders, 0u);
  EXPECT_EQ(s.idle_villagers, 1u);
  s.release_worker(std::nullopt, std::nullopt);
  // One call more than there are idle villagers: the counter must stop at 0.
  s.release_worker(std::nullopt, std::nullopt);
  EXPECT_EQ(s.idle_villagers, 0u);
}

// ---- panels ------------------------------------------------------------------

TEST(Panels, SummariesNearTheView) {
  SmallWorld sw;
  World& w = sw.w();
  Settlement& s = settlement(sw);
  const BuildingId field{w.add_building(sw.owner, BuildingKind::CerealField, at(20, 20), 0, {}, {}, true, false, 1.0f,
                                        Resource::Rice).id};
  // For a settlement that is not live the panel's stock carries worker counts, not the hall's
  // goods. These 3 cutters and the field's 2 workers come back as Wood 3 and Rice 2, and the
  // hall's 9 wood does not appear.
  s.resource_workers[Resource::Wood] = 3;
  s.building_workers[field] = 2;
  sw.building(sw.hall).stock = {{Resource::Fish, 12}, {Resource::Fish, 10}, {Resource::Apples, 3}, {Resource::Wood, 9}};
  // A second settlement far off but still within the cone; a third beyond it.
  const BuildingId far_hall{w.add_building(pid(2), BuildingKind::TownHall, offset(at(0, 0), 0.0, 2000.0), 0, {}, {},
                                           true, false, 1.0f, std::nullopt).id};
  // A settlement takes the id value of its hall, which is why the remote view is later compared
  // with far_hall.
  w.ensure_settlement(far_hall);
  const BuildingId beyond{w.add_building(pid(2), BuildingKind::TownHall, offset(at(0, 0), 0.0, 0.25 * 12742.0), 0,
                                         {}, {}, true, false, 1.0f, std::nullopt).id};
  w.ensure_settlement(beyond);

  auto& p = w.sessions.add(pid(9));
  p.id = pid(9);
  // This session has neither a reported centre nor vision, so it must be sent nothing at all, not
  // even an empty list.
  auto& blind = w.sessions.add(pid(8));
  blind.id = pid(8);
  p.reported_center = at(0, 0);
  p.vision = {VisionCircle{nav::normalise(at(0, 0)), std::cos(140.0 / nav::PLANET_RADIUS_GU)}};
  settlement::send_panels(sw.shared);
  EXPECT_TRUE(drain(blind).empty());
  const auto msgs = messages_of<ServerMsg::Settlements>(drain(p));
  ASSERT_EQ(msgs.size(), 1u);
  const auto& list = msgs[0].settlements;
  ASSERT_EQ(list.size(), 2u);
  // std::get throws if the view is of the other kind, so these two lines also check that the near
  // settlement is shown in full and the far one only as remote.
  const auto& mine = std::get<protocol::SettlementView::Visible>(list[0].value);
  const auto& theirs = std::get<protocol::SettlementView::Remote>(list[1].value);
  EXPECT_EQ(mine.id, sw.settlement().value);
  EXPECT_EQ(theirs.id, far_hall.value);
  EXPECT_EQ(theirs.inner_radius, 40.0f);
  EXPECT_EQ(theirs.outer_radius, 140.0f);
  // Not simulated: the counters, the field's crop in place of its cereal.
  EXPECT_EQ(mine.stock, (Stock{{Resource::Rice, 2}, {Resource::Wood, 3}}));
  // Food is taken from the hall: 12 + 10 fish and 3 apples. The wood is no food, and the 3 apples
  // add to the total but not to the kinds.
  EXPECT_EQ(mine.food, 25u);
  EXPECT_EQ(mine.food_kinds, 2u);  // a food listed twice counts twice
  EXPECT_FALSE(mine.live);
  // Per game day, largest first: three wood cutters at the bootstrap rate
  // above two field workers (whose food rate is the larger of their cycles
  // and the bootstrap rate).
  const double bootstrap = balance::balance_current().world.bootstrap_rate_per_worker;
  ASSERT_EQ(mine.production.size(), 2u);
  // No delivery rate was set, so the bootstrap rate applies. The comparison is exact, so the steps
  // must keep this order: product in double, cast to float, then times the day.
  EXPECT_EQ(mine.production[0], (std::pair{Resource::Wood, static_cast<float>(3 * bootstrap) * kDayF}));
  EXPECT_EQ(mine.production[1], (std::pair{Resource::Rice, static_cast<float>(2 * bootstrap) * kDayF}));

  // Morale multiplies production, capped at 2; none at all below 0.
  const struct {
    float morale, factor;
  } morale[] = {{2.5f, 2.0f}, {1.0f, 1.0f}, {-1.0f, 0.0f}};
  for (const auto& m : morale) {
    s.morale = m.morale;
    const auto info = settlement::info(s, w, w.clock);
    float wood = 0.0f;
    // Picks out the wood entry and stays at 0 when there is none, which is the case for negative
    // morale. The check after it makes sure the list is then empty and does not hold zeros.
    for (const auto& [r, v] : info.production) wood = r == Resource::Wood ? v : wood;
    EXPECT_EQ(wood, static_cast<float>(3 * bootstrap) * kDayF * m.factor) << m.morale;
    if (m.factor == 0.0f) EXPECT_TRUE(info.production.empty());
    // Only the production factor is limited. The panel shows morale as it is, 2.5 and -1 included.
    EXPECT_EQ(info.morale, m.morale);
  }
}

}  // namespace
