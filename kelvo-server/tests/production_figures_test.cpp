// scratch: what the panel's production figure says against the hall's stock.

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
#include "kelvo/server/settlement.hpp"
#include "kelvo/server/sim.hpp"
#include "kelvo/server/territory.hpp"
#include "kelvo/testing/sample_world.hpp"
#include "worldgen/composites.hpp"

#include "orders_test_util.hpp"

using namespace server;
using namespace server::testing;
using protocol::JobTarget;
using protocol::Resource;

namespace {

kelvo::testing::SampleWorld& figures_world() {
  static kelvo::testing::SampleWorld w(kelvo::testing::vein_world_options());
  return w;
}

TEST(ProductionFigures, Scratch) {
  auto& world = figures_world();
  ASSERT_TRUE(world.made());
  ASSERT_TRUE(worldgen::write_composites(world.assets()));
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
  const std::optional<Vec3> site = find_start_site(*nav, SiteRules{}, {});
  ASSERT_TRUE(site);
  const Vec3 centre = nav::normalise(*site);
  const PlayerId me = pid(1);
  PlayerSession& mine = viewer(w, me, centre);
  mine.vision = spectator_vision();
  mine.load_progress = 100;
  w.home_zones[me] = HomeZone{centre, 140.0};
  found_capital_task(*shared, *nav, me, centre, 0.0f);
  drain(mine);
  std::vector<UnitId> villagers(w.units.owned_by(me).begin(), w.units.owned_by(me).end());
  std::optional<VeinId> stone;
  double nearest = 1e9;
  for (const veins::Vein& v : list) {
    const double d = distance_gu(v.pos, centre);
    if (v.kind == veins::VeinKind::Stone && d <= 140.0 && d < nearest) {
      nearest = d;
      stone = VeinId{v.id};
    }
  }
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
  const double start = w.clock;
  std::string story;
  for (std::uint64_t n = 1; n <= 2 * 1440; ++n) {
    sim::step(*shared, *nav, 1.0, n, hooks);
    for (int k = 0; k < 10; ++k) jobs::step(*shared, *nav, handlers, 1);
    drain(mine);
    if (n % 60 == 0) {
      const auto v = settlement::info(s, w, w.clock);
      const auto& hall = w.buildings.find(town_hall_of(s.id))->stock;
      story += fmt::format("{:>7.0f}s wood {} stone {} morale {:.2f} |", w.clock - start, hall.amount_of(Resource::Wood),
                           hall.amount_of(Resource::Stone), s.morale);
      for (const auto& [r, d] : v.production) story += fmt::format(" {} {:.1f}", protocol::resource_name(r), d);
      story += "\n";
    }
  }
  std::cout << story;
}

}  // namespace
