#include "game_plugin/plugin.hpp"

#include <array>

#include "buildings/plugin.hpp"
#include "composite/plugin.hpp"
#include "devtools/path_debug.hpp"
#include "game/connect.hpp"
#include "game/session.hpp"
#include "game/social_ui.hpp"
#include "game/view.hpp"
#include "game/world_messages.hpp"
#include "game_state/console_state.hpp"
#include "kelvo/engine/type.hpp"
#include "kelvo/engine/ui/plugin.hpp"
#include "placement/plugin.hpp"
#include "screens/loading.hpp"
#include "screens/login.hpp"
#include "screens/menu.hpp"
#include "screens/pause.hpp"
#include "screens/servers.hpp"
#include "screens/settings.hpp"
#include "units/plugin.hpp"
#include "update/flow.hpp"
#include "veins/plugin.hpp"

namespace game {

namespace {

template <class P>
constexpr GamePlugin::PlaceEntry place(GamePlugin::Place at) {
  return {at, engine::type_name<P>(), [](engine::App& app) { app.add_plugins(P{}); }};
}

using enum GamePlugin::Place;

// The game mode's screens and the features built with them, in their order:
// a closed set (the rule at the top of plugin.hpp); a new feature is a row of
// the feature table (src/main/features.cpp) instead.
constexpr std::array PLACES{
    place<login::LoginPlugin>(Login),
    place<::menu::MenuPlugin>(Menu),
    place<servers::ServerListPlugin>(ServerList),
    place<update::UpdatePlugin>(Update),
    place<settings_ui::SettingsUiPlugin>(SettingsUi),
    place<pause::PausePlugin>(Pause),
    place<loading::LoadingPlugin>(Loading),
    place<placement::PlacementPlugin>(Placement),
    place<units::UnitsPlugin>(Units),
    place<veins::VeinsPlugin>(Veins),
    place<buildings::BuildingsPlugin>(Buildings),
    place<composite::CompositePlugin>(Composite),
    place<path_debug::PathDebugPlugin>(PathDebug),
};

}  // namespace

std::span<const GamePlugin::PlaceEntry> GamePlugin::places() { return PLACES; }

void GamePlugin::build(engine::App& app) {
  app.init_state(AppState::Login);
  app.init_resource<Session>();

  for (const PlaceEntry& entry : places()) {
    if (const auto instead = in_place.find(entry.place); instead != in_place.end()) {
      instead->second(app);
    } else {
      entry.add(app);
    }
  }

  app.init_resource<ViewReport>();
  app.init_resource<UiModal>();
  // What the pump writes, each until the plugin that owns it comes (the
  // clock, the chat's social list, the console, the loading screen) and
  // creates it first.
  app.init_resource<GameClock>();
  app.init_resource<SocialUi>();
  app.init_resource<ConsoleState>();
  app.init_resource<LoadStatus>();

  app.add_systems(engine::Startup, engine::system<maybe_autostart>());
  app.add_systems(engine::Update, engine::group<pump_net, toggle_world_ui, update_ui_modal, log_state_changes>());
  // Both conditions are evaluated every frame, so the timer runs in every state.
  app.add_systems(engine::Update, engine::system<report_view_center>()
                                      .run_if(engine::in_state(AppState::InGame))
                                      .run_if(engine::on_timer(std::chrono::milliseconds(500))));
  app.add_systems(engine::OnEnter(AppState::InGame), engine::system<reset_view_report>());
}

}  // namespace game
