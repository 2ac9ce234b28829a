// A new player's first hour on the sample world, played through the server's
// own orders and loops: the capital founded at the start territory's centre,
// a house placed beside the town hall with the five villagers as its
// builders, then two of them sent to the woods and one to the nearest stone
// vein of the territory, the other two left on the house. The start stock
// holds no stone, so the house waits for the vein. The clock runs at the
// in-process server's speed, the job step every 100 ms and the simulation
// step every second of real time, for one real hour at most: the house is
// finished and the village grows past its five villagers within it.

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "kelvo/core/calendar.hpp"
#include "kelvo/core/veins.hpp"
#include "kelvo/protocol/footprint.hpp"
#include "kelvo/server/config.hpp"
#include "kelvo/server/nav/boot.hpp"
#include "kelvo/server/nav/placement.hpp"
#include "kelvo/server/orders/capital.hpp"
#include "kelvo/server/orders/common.hpp"
#include "kelvo/server/orders/site.hpp"
#include "kelvo/server/orders/site_checks.hpp"
#include "kelvo/server/sim.hpp"
#include "kelvo/server/territory.hpp"
#include "kelvo/testing/sample_world.hpp"
#include "worldgen/composites.hpp"

#include "orders_test_util.hpp"

using namespace server;
using namespace server::testing;
using protocol::BuildingKind;
using protocol::JobTarget;
using protocol::Resource;

namespace {

// The sample world as far as its veins need it.
kelvo::testing::SampleWorld& first_hour_world() {
  static kelvo::testing::SampleWorld w(kelvo::testing::vein_world_options());
  return w;
}

struct Hour {
  std::string story;  // what happened, for a failure's message
  std::optional<double> house_done;  // game seconds after the founding
  std::optional<double> grown;       // when the population first passed 5
  std::uint32_t population = 0;
  bool stone_vein = false;
};

Hour play_first_hour() {
  Hour h;
  auto& world = first_hour_world();
  EXPECT_TRUE(world.made()) << (world.made() ? "" : world.made().error().chain());
  EXPECT_TRUE(worldgen::write_composites(world.assets()));
  auto nav = nav::make_nav_data(world.atlas());
  nav::build_river_proximity(*nav, world.atlas() / "rivers.riv");
  nav->footprints = footprint::load_all(world.assets());

  const WorldConfig config = in_process_config();
  auto shared = std::make_shared<SharedWorld>(World{config});
  World& w = shared->world;
  const auto mask = veins::RiverMask::load(world.atlas());
  const std::vector<veins::Vein> list = veins::generate(config.seed, veins::VeinSampler(world.atlas()),
                                                        mask ? &*mask : nullptr);
  nav::publish_veins(*nav, list);
  {
    std::map<VeinId, Vein> table;
    for (const veins::Vein& v : list) table.emplace(VeinId{v.id}, Vein{v.pos, v.amount, static_cast<std::uint8_t>(v.kind)});
    w.veins.set_generated(std::move(table));
  }

  // The start territory as the server assigns it, the capital at its centre
  // as the automatic founding puts it.
  const std::optional<Vec3> site = find_start_site(*nav, SiteRules{}, {});
  EXPECT_TRUE(site);
  if (!site) return h;
  const Vec3 centre = nav::normalise(*site);
  const PlayerId me = pid(1);
  PlayerSession& mine = viewer(w, me, centre);
  mine.vision = spectator_vision();
  mine.load_progress = 100;
  w.home_zones[me] = HomeZone{centre, 140.0};
  found_capital_task(*shared, *nav, me, centre, 0.0f);
  EXPECT_TRUE(refusals(drain(mine)).empty());
  const double founded = w.clock;
  std::vector<UnitId> villagers(w.units.owned_by(me).begin(), w.units.owned_by(me).end());
  EXPECT_EQ(villagers.size(), 5u);

  for (const veins::Vein& v : list) {
    const double d = distance_gu(v.pos, centre);
    if (d < 150.0) h.story += fmt::format("vein {} kind {} amount {} at {:.0f} gu\n", v.id, int(v.kind), v.amount, d);
  }

  // The house on the first site beside the town hall that the server takes.
  std::optional<BuildingId> house;
  for (double r = 14.0; r < 36.0 && !house; r += 3.0) {
    for (int k = 0; k < 24 && !house; ++k) {
      const double a = k * M_PI / 12.0;
      const Vec3 p = offset(centre, a, r);
      if (check_site_terrain(*nav, config.seed, BuildingKind::House, p)) continue;
      const bool clear = shared->with([&](World& ww) { return !check_site_clearance(ww, *nav, BuildingKind::House, p); });
      if (!clear) continue;
      std::vector<std::uint64_t> builders;
      for (UnitId u : villagers) builders.push_back(u.value);
      place_building_task(*shared, *nav, me, {BuildingKind::House, p, 0.0f, {}, builders});
      for (const auto& [id, b] : w.buildings)
        if (b.kind == BuildingKind::House) house = id;
    }
  }
  EXPECT_TRUE(house);
  if (!house) return h;

  // Two to the woods, one to the nearest stone vein of the territory.
  std::optional<VeinId> stone;
  double nearest = 1e9;
  for (const veins::Vein& v : list) {
    const double d = distance_gu(v.pos, centre);
    if (v.kind == veins::VeinKind::Stone && d <= 140.0 && d < nearest) {
      nearest = d;
      stone = VeinId{v.id};
    }
  }
  h.stone_vein = stone.has_value();
  auto order = [&](UnitId u, JobTarget t) {
    shared->with([&](World& ww) {
      if (auto rec = ww.apply_unit_command(ww.clock, u, me, t)) ww.broadcast_units({*rec});
    });
  };
  order(villagers[0], JobTarget{JobTarget::WoodCutting{}});
  order(villagers[1], JobTarget{JobTarget::WoodCutting{}});
  if (stone) order(villagers[2], JobTarget{JobTarget::Mining{stone->value}});

  const sim::Hooks hooks = sim::standard_hooks();
  const jobs::Handlers handlers = jobs::standard_handlers();
  const Settlement& s = w.settlements.begin()->second;
  double last_story = founded;
  // The hour at most; done once the village has grown.
  for (std::uint64_t n = 1; n <= 3600 && !h.grown; ++n) {
    sim::step(*shared, *nav, 1.0, n, hooks);
    for (int k = 0; k < 10; ++k) jobs::step(*shared, *nav, handlers, 1);
    drain(mine);
    const protocol::BuildingRecord& b = *w.buildings.find(*house);
    if (b.completed && !h.house_done) h.house_done = w.clock - founded;
    if (s.population > 5 && !h.grown) h.grown = w.clock - founded;
    if (w.clock - last_story >= 1800.0 || h.grown) {
      last_story = w.clock;
      const auto& hall = w.buildings.find(town_hall_of(s.id))->stock;
      h.story += fmt::format("{:>7.0f}s pop {} cap {} hall wood {} stone {} food {} house missing", w.clock - founded,
                             s.population, s.housing_capacity, hall.amount_of(Resource::Wood),
                             hall.amount_of(Resource::Stone),
                             hall.amount_of(Resource::Apples) + hall.amount_of(Resource::Fish));
      for (const auto& e : b.missing.entries) h.story += fmt::format(" {} {}", protocol::resource_name(e.resource), e.amount);
      h.story += " |";
      for (UnitId u : villagers)
        if (const auto* rec = w.units.find(u)) h.story += fmt::format(" {}", rec->activity.value);
      h.story += "\n";
    }
  }
  h.population = s.population;
  return h;
}

TEST(FirstHour, TheHouseIsBuiltAndTheVillageGrowsWithinTheFirstHour) {
  const Hour h = play_first_hour();
  EXPECT_TRUE(h.stone_vein) << "no stone vein in the start territory\n" << h.story;
  ASSERT_TRUE(h.house_done) << h.story;
  ASSERT_TRUE(h.grown) << h.story;
  EXPECT_GT(h.population, 5u) << h.story;
  // The first morning after the house is finished brings the sixth villager.
  EXPECT_LT(*h.house_done, *h.grown);
  EXPECT_LE(*h.grown, 3600.0 * in_process_config().time_scale);
  RecordProperty("house_done_game_secs", std::to_string(*h.house_done));
  RecordProperty("grown_game_secs", std::to_string(*h.grown));
}

}  // namespace
