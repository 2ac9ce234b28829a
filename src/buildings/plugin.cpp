#include "buildings/plugin.hpp"

#include <chrono>

#include "buildings/assets.hpp"
#include "buildings/construction.hpp"
#include "buildings/cull.hpp"
#include "buildings/hover.hpp"
#include "buildings/placement.hpp"
#include "buildings/registry.hpp"
#include "buildings/spawn.hpp"
#include "composite/plugin.hpp"
#include "game_state/state.hpp"

namespace game::buildings {

void BuildingsPlugin::build(engine::App& app) {
  using std::chrono::milliseconds;
  app.add_message<BuildingsMsg>();
  app.init_resource<BuildingRegistry>();
  app.init_resource<HoveredBuilding>();
  app.add_systems(engine::Startup,
                  engine::group(engine::system<setup_building_assets>(), engine::system<setup_building_popover>()));
  // The whole per-frame order in one list; the placement group last (in the
  // game with no modal window open), so the ghost's materials before it show
  // the site judged in the frame before.
  app.add_systems(engine::Update,
                  engine::chain(engine::system<apply_buildings_messages>(),
                                engine::system<cull_building_rigs>().run_if(engine::on_timer(milliseconds(150))),
                                engine::system<drain_building_backlog>(), engine::system<refresh_building_transforms>(),
                                engine::system<hover_building>(), engine::system<apply_ghost_materials>(),
                                engine::system<tint_construction>(),
                                engine::system<sync_build_bars>().run_if(engine::on_timer(milliseconds(200))),
                                engine::system<update_build_bars>(), placement_systems())
                      .after(composite::CompositeSystems::Tint));
  app.add_systems(engine::OnExit(AppState::InGame), engine::system<end_placement_on_leaving_game>());
}

}  // namespace game::buildings
