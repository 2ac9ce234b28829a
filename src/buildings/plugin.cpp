#include "buildings/plugin.hpp"

#include <chrono>

#include "buildings/assets.hpp"
#include "buildings/construction.hpp"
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
  // The whole per-frame order in one list. The ghost's materials
  // (`apply_ghost_materials`, before the construction tint) and the
  // placement group last (entering by hotkey, following the pointer,
  // turning, placing on click, cancelling and the hint bar, once for the
  // group: in the game and with no modal window open) join it here as the
  // placement comes.
  app.add_systems(engine::Update,
                  engine::chain(engine::system<apply_buildings_messages>(),
                                engine::system<cull_building_rigs>().run_if(engine::on_timer(milliseconds(150))),
                                engine::system<drain_building_backlog>(), engine::system<refresh_building_transforms>(),
                                engine::system<hover_building>(), engine::system<tint_construction>(),
                                engine::system<sync_build_bars>().run_if(engine::on_timer(milliseconds(200))),
                                engine::system<update_build_bars>())
                      .after(composite::CompositeSystems::Tint));
}

}  // namespace game::buildings
