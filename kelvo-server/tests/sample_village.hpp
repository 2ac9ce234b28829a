#pragma once
// A player's capital on the sample world, as the server makes it: the start
// territory the server assigns, the capital founded at its centre with its
// five villagers, on the server's own navigation data and veins; and the
// loops' steps to run it by (the simulation step once a second of real time,
// the job step ten times as often).

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "kelvo/core/veins.hpp"
#include "kelvo/protocol/footprint.hpp"
#include "kelvo/server/config.hpp"
#include "kelvo/server/nav/boot.hpp"
#include "kelvo/server/nav/placement.hpp"
#include "kelvo/server/orders/capital.hpp"
#include "kelvo/server/orders/common.hpp"
#include "kelvo/server/sim.hpp"
#include "kelvo/server/territory.hpp"
#include "kelvo/testing/sample_world.hpp"
#include "worldgen/composites.hpp"

#include "orders_test_util.hpp"

namespace server::testing {

// The sample world as far as its veins need it, made once per test binary.
inline kelvo::testing::SampleWorld& village_world() {
  static kelvo::testing::SampleWorld w(kelvo::testing::vein_world_options());
  return w;
}

struct SampleVillage {
  std::shared_ptr<nav::NavData> nav;
  std::shared_ptr<SharedWorld> shared;
  std::vector<veins::Vein> veins;
  PlayerId me = pid(1);
  PlayerSession* session = nullptr;
  Vec3 centre{0, 0, 1};
  std::vector<UnitId> villagers;
  sim::Hooks hooks = sim::standard_hooks();
  jobs::Handlers handlers = jobs::standard_handlers();
  std::uint64_t steps = 0;

  World& w() { return shared->world; }
  const Settlement& settlement() { return w().settlements.begin()->second; }
  const protocol::BuildingRecord& hall() { return *w().buildings.find(town_hall_of(settlement().id)); }

  // False (with the test failed) when the sample world gives no start site.
  bool found() {
    auto& world = village_world();
    EXPECT_TRUE(world.made()) << (world.made() ? "" : world.made().error().chain());
    EXPECT_TRUE(worldgen::write_composites(world.assets()));
    nav = nav::make_nav_data(world.atlas());
    nav::build_river_proximity(*nav, world.atlas() / "rivers.riv");
    nav->footprints = footprint::load_all(world.assets());
    const WorldConfig config = in_process_config();
    shared = std::make_shared<SharedWorld>(World{config});
    const auto mask = veins::RiverMask::load(world.atlas());
    veins = veins::generate(config.seed, veins::VeinSampler(world.atlas()), mask ? &*mask : nullptr);
    nav::publish_veins(*nav, veins);
    std::map<VeinId, Vein> table;
    for (const veins::Vein& v : veins) table.emplace(VeinId{v.id}, Vein{v.pos, v.amount, static_cast<std::uint8_t>(v.kind)});
    w().veins.set_generated(std::move(table));
    const std::optional<Vec3> site = find_start_site(*nav, SiteRules{}, {});
    EXPECT_TRUE(site);
    if (!site) return false;
    centre = nav::normalise(*site);
    session = &viewer(w(), me, centre);
    session->vision = spectator_vision();
    session->load_progress = 100;
    w().home_zones[me] = HomeZone{centre, 140.0};
    found_capital_task(*shared, *nav, me, centre, 0.0f);
    EXPECT_TRUE(refusals(drain(*session)).empty());
    villagers.assign(w().units.owned_by(me).begin(), w().units.owned_by(me).end());
    EXPECT_EQ(villagers.size(), 5u);
    return villagers.size() == 5;
  }

  // The nearest vein of `kind` in the territory.
  std::optional<VeinId> nearest_vein(veins::VeinKind kind) const {
    std::optional<VeinId> best;
    double nearest = 1e9;
    for (const veins::Vein& v : veins) {
      const double d = distance_gu(v.pos, centre);
      if (v.kind == kind && d <= 140.0 && d < nearest) {
        nearest = d;
        best = VeinId{v.id};
      }
    }
    return best;
  }

  void order(UnitId u, protocol::JobTarget t) {
    shared->with([&](World& ww) {
      if (auto rec = ww.apply_unit_command(ww.clock, u, me, t)) ww.broadcast_units({*rec});
    });
  }

  // One second of real time: the simulation step and ten job steps.
  void second() {
    sim::step(*shared, *nav, 1.0, ++steps, hooks);
    for (int k = 0; k < 10; ++k) jobs::step(*shared, *nav, handlers, 1);
    drain(*session);
  }
};

}  // namespace server::testing
