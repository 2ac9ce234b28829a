#include "game/plugin.hpp"

namespace game {

void GamePlugin::build(engine::App& app) {
  app.init_state(AppState::Login);
  app.init_resource<Session>();
  // The screen and game-feature plugins join here, in this order, as they are
  // built: Login, Menu, ServerList, Update, SettingsUi, Pause, Loading,
  // Placement, Units, Veins, Buildings, Composite, PathDebug.
  app.init_resource<ViewReport>();
  app.init_resource<UiModal>();
  app.add_systems(engine::Update, engine::group<toggle_world_ui, update_ui_modal>());
  app.add_systems(engine::OnEnter(AppState::InGame), engine::system<reset_view_report>());
}

}  // namespace game
