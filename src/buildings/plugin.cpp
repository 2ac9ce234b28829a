#include "buildings/plugin.hpp"

#include "buildings/assets.hpp"
#include "buildings/registry.hpp"
#include "composite/plugin.hpp"

namespace game::buildings {

void BuildingsPlugin::build(engine::App& app) {
  app.add_message<BuildingsMsg>();
  app.init_resource<BuildingRegistry>();
  app.init_resource<HoveredBuilding>();
  app.add_systems(engine::Startup, engine::group(engine::system<setup_building_assets>()));
  app.add_systems(engine::Update,
                  engine::chain(engine::system<apply_buildings_messages>()).after(composite::CompositeSystems::Tint));
}

}  // namespace game::buildings
