#include "placement/plugin.hpp"

#include "composite/plugin.hpp"
#include "game_state/state.hpp"
#include "camera/plugin.hpp"
#include "hud/theme.hpp"
#include "placement/view.hpp"

namespace game::placement {

void PlacementPlugin::build(engine::App& app) {
  app.init_resource<ClickTracker>();
  app.init_resource<TerritoryView>();
  hud::init_skins(app);
  app.add_systems(engine::OnEnter(AppState::TownHallPlacement),
                  engine::group<spawn_placement_hud, forget_territory_view>());
  // Before the camera's own chain, so the first frame of the founding
  // already shows the territory. Not held back by a modal window: it only
  // puts the view where the founding begins.
  app.add_systems(engine::Update, engine::system<frame_territory>()
                                      .run_if(engine::in_state(AppState::TownHallPlacement))
                                      .before(camera::CameraSystems::Orbit));
  app.add_systems(engine::OnExit(AppState::TownHallPlacement),
                  engine::group<despawn_placement_hud, despawn_ghost_and_marker>());
  // One chain: the click sees the yaw the follow and the keys set this
  // frame, the King the capital the click set. After the composite tints, so
  // a freshly tinted part gets the ghost's material in the same frame.
  app.add_systems(engine::Update,
                  engine::chain<ensure_ghost, ghost_follow_cursor, rotate_ghost, apply_ghost_materials,
                                place_town_hall_on_click, auto_place_town_hall, update_capital_marker,
                                update_placement_hud>()
                      .run_if(engine::in_state(AppState::TownHallPlacement) && engine::Condition(no_modal))
                      .after(composite::CompositeSystems::Tint));
}

}  // namespace game::placement
