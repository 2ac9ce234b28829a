// A whole game day of a working settlement through the simulation and job
// steps as the server's loops run them: the same seed, orders and clock give
// the same bytes to the client.

#include <gtest/gtest.h>

#include "kelvo/core/calendar.hpp"
#include "kelvo/server/settlement.hpp"
#include "kelvo/server/sim.hpp"

#include "economy_test_util.hpp"

using namespace server;
using namespace server::testing;
using protocol::BuildingKind;
using protocol::JobTarget;
using protocol::Resource;

namespace {

// What one run leaves to compare: the player's frames joined in sending order, and totals read
// from the world once the day is over.
struct DayResult {
  std::vector<std::uint8_t> stream;
  std::uint32_t wood = 0, stone = 0, cereals = 0;
  std::size_t felled = 0;
  bool site_done = false;
  std::uint32_t population = 0;
};

// Each call builds its own world and navigation data from the same fixed settings, so a second
// call starts where the first did, apart from process-wide state.
DayResult run_day() {
  WorldSettings settings;
  settings.seed = 517194;
  settings.time_scale = 60.0;
  settings.start_day = 15;
  settings.start_month = 7;
  SharedWorld shared{World{settings}};
  nav::NavData nav;
  World& w = shared.world;
  const PlayerId me = pid(1);
  const Vec3 centre = at(0, 0);

  const auto hall = w.add_building(me, BuildingKind::TownHall, centre, 0.3f, {}, {}, true, true, 1.0f, std::nullopt);
  w.home_zones[me] = HomeZone{nav::normalise(centre), 140.0};
  w.ensure_settlement(BuildingId{hall.id});
  const auto warehouse = w.add_building(me, BuildingKind::Warehouse, at(30, -20), 0, {}, {}, true, false, 1, {});
  const auto field = w.add_building(me, BuildingKind::CerealField, at(-25, 15), 0, {}, {}, true, false, 1, {});
  const auto site = w.add_building(me, BuildingKind::House, at(15, 35), 0, {}, {}, false, false, 1, {});
  for (const auto& b : {hall, warehouse, field, site}) w.link_building_settlement(BuildingId{b.id});
  // The 20 stone are the baseline for the later check on mined stone. Wheat and straw are absent,
  // so any found at the end came in during the day.
  w.buildings.find(BuildingId{hall.id})->stock = {{Resource::Fish, 60}, {Resource::Apples, 40}, {Resource::Wood, 30},
                                                  {Resource::Stone, 20}};
  w.veins.add(VeinId{11}, Vein{at(-40, -30), 400, 0});
  std::vector<Vec3> woods;
  for (int i = 0; i < 8; ++i) {
    for (int j = 0; j < 8; ++j) woods.push_back(at(50 + 3.0 * i, 20 + 3.0 * j));
  }
  plant(nav, woods);

  Settlement& s = w.settlements.at(settlement_of(BuildingId{hall.id}));
  // The numbers must add up to the population: 3 on wood, 2 on stone, 2 at the field and 2 idle
  // make 9. The vein's 2 are the same people as the 2 on stone; counted apart they would make 11.
  s.resource_workers[Resource::Wood] = 3;
  s.vein_workers[VeinId{11}] = 2;
  s.resource_workers[Resource::Stone] = 2;
  s.building_workers[BuildingId{field.id}] = 2;
  s.idle_villagers = 2;
  s.population = 9;

  auto& player = w.sessions.add(me);
  player.id = me;
  player.name = "anna";
  player.capital = centre;
  player.home = w.home_zones[me];
  player.reported_center = at(5, 5);
  player.view_height = 300.0f;
  // Nothing is drained before the loop, so whatever joining queues for the player opens the
  // stream.
  w.join_player(me, false);

  const sim::Hooks hooks = sim::standard_hooks();
  const jobs::Handlers handlers = jobs::standard_handlers();
  DayResult r;
  auto drain_into = [&] {
    while (auto m = player.outbox.receiver->try_recv()) {
      auto f = m->encode_frame();
      EXPECT_TRUE(f);
      r.stream.insert(r.stream.end(), f->begin(), f->end());
    }
  };
  const double start = w.clock;
  // The clock ends the loop, not a number of passes, so the steps inside must move it forward.
  for (std::uint64_t n = 1; w.clock < start + calendar::DAY_SECS; ++n) {
    sim::step(shared, nav, 1.0, n, hooks);
    for (int k = 0; k < 10; ++k) jobs::step(shared, nav, handlers, 1);
    if (n == 60) {
      // The player sends both idle villagers to the house site.
      shared.with([&](World& world) {
        std::vector<protocol::UnitRecord> changed;
        for (const auto& [id, u] : world.units) {
          // Units with a task are passed over and a refused order is not recorded, so further idle
          // units are tried until two have accepted.
          if (u.task || changed.size() == 2) continue;
          auto order = JobTarget{JobTarget::Construction{site.id}};
          if (auto rec = world.apply_unit_command(world.clock, id, me, order)) changed.push_back(*rec);
        }
        world.broadcast_units(changed);
      });
    }
    drain_into();
  }
  // Counts only what lies in the warehouse or the hall; goods still being carried or left at the
  // field are not included.
  const auto stock_of = [&](Resource res) {
    return w.buildings.find(BuildingId{warehouse.id})->stock.amount_of(res) +
           w.buildings.find(BuildingId{hall.id})->stock.amount_of(res);
  };
  r.wood = stock_of(Resource::Wood);
  r.stone = stock_of(Resource::Stone);
  r.cereals = stock_of(Resource::Wheat) + stock_of(Resource::Straw);
  r.felled = w.felled_trees.size();
  r.site_done = w.buildings.find(BuildingId{site.id})->completed;
  r.population = s.population;
  return r;
}

TEST(EconomyDay, AWorkingSettlementGivesTheSameStreamTwice) {
  const DayResult a = run_day();
  // The day's work happened: wood cut and carried, stone mined, the field
  // worked, the house built by the two villagers the player ordered.
  EXPECT_GE(a.felled, 5u);
  // The hall began with 20, so only a larger sum shows that mined stone was delivered.
  EXPECT_GT(a.stone, 20u);
  EXPECT_GT(a.cereals, 0u);
  EXPECT_TRUE(a.site_done);
  EXPECT_GT(a.stream.size(), 100'000u);
  const DayResult b = run_day();
  // A size mismatch prints both numbers, while the plain comparison inside EXPECT_TRUE keeps a
  // failure from dumping the bytes of both streams.
  EXPECT_EQ(a.stream.size(), b.stream.size());
  EXPECT_TRUE(a.stream == b.stream);
  EXPECT_EQ(a.wood, b.wood);
  EXPECT_EQ(a.felled, b.felled);
}

}  // namespace
