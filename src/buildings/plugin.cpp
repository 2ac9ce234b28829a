#include "buildings/plugin.hpp"

#include <chrono>

#include "buildings/assets.hpp"
#include "buildings/cull.hpp"
#include "buildings/hover.hpp"
#include "buildings/registry.hpp"
#include "buildings/spawn.hpp"
#include "composite/plugin.hpp"

namespace game::buildings {

void BuildingsPlugin::build(engine::App& app) {
  using std::chrono::milliseconds;
  app.add_message<BuildingsMsg>();
  app.init_resource<BuildingRegistry>();
  app.init_resource<HoveredBuilding>();
  app.add_systems(engine::Startup,
                  engine::group(engine::system<setup_building_assets>(), engine::system<setup_building_popover>()));
  // The whole per-frame order in one list.
  app.add_systems(engine::Update,
                  engine::chain(engine::system<apply_buildings_messages>(),
                                engine::system<cull_building_rigs>().run_if(engine::on_timer(milliseconds(150))),
                                engine::system<drain_building_backlog>(), engine::system<refresh_building_transforms>(),
                                engine::system<hover_building>())
                      .after(composite::CompositeSystems::Tint));
}

}  // namespace game::buildings
