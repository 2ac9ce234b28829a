#include "ingame_hud/plugin.hpp"

#include "game_state/state.hpp"
#include "hud/theme.hpp"
#include "ingame_hud/fit.hpp"
#include "ingame_hud/layout.hpp"
#include "ingame_hud/settlement_panel.hpp"
#include "ingame_hud/systems.hpp"
#include "ingame_hud/vein_marker.hpp"

namespace hud {

void HudPlugin::build(engine::App& app) {
  // A resource already present keeps its value.
  app.init_resource<engine::ui::PointerOverUi>();
  app.init_resource<SelectedBuilding>();
  app.init_resource<HudSelection>();
  app.init_resource<Toast>();
  // Where the bar stands, for the panels of other features that keep clear of it.
  app.init_resource<CommandBar>();
  app.add_message<HudActionEvent>();
  app.add_message<game::units::OrderNotice>();
  // Written by the building actions, read by the placement.
  app.add_message<game::ConsoleCommand>();
  if (!app.is_plugin_added<settlement_panel::SettlementPanelPlugin>())
    app.add_plugins(settlement_panel::SettlementPanelPlugin{});
  init_skins(app);

  app.add_systems(engine::Startup, engine::group<setup_hud, setup_vein_markers>());
  app.add_systems(
      engine::Update,
      engine::group(engine::system<compute_pointer_over_ui>(), engine::system<animate_slide>(),
                    engine::system<button_visuals>(), engine::system<update_hotkey_chips>(),
                    engine::system<update_toast>(), engine::system<publish_command_bar>(),
                    // The notices above the bar where it stands.
                    engine::system<place_notices>(),
                    engine::group(engine::system<select_building>().run_if(game::no_modal),
                                  engine::system<aggregate_selection>(), engine::system<update_cluster_target>(),
                                  engine::system<update_info_target>(), engine::system<update_unit_bar_text>(),
                                  engine::system<update_info_panel>(), engine::system<update_weather>(),
                                  engine::system<update_build_tooltip>(),
                                  engine::system<command_hotkeys>().run_if(game::no_modal),
                                  engine::system<button_click>(), engine::system<dispatch_action>(),
                                  engine::system<show_order_notices>(), engine::system<mark_veins_to_mine>(),
                                  // The bar laid out for the window it has.
                                  engine::system<fit_hud_to_window>())
                        .run_if(engine::in_state(game::AppState::InGame))));
  app.add_systems(engine::OnEnter(game::AppState::InGame), engine::system<show_weather>());
  app.add_systems(engine::OnExit(game::AppState::InGame), engine::group<leave_ingame, hide_vein_markers>());
}

}  // namespace hud
