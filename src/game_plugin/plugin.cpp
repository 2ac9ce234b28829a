#include "game_plugin/plugin.hpp"

#include "buildings/plugin.hpp"
#include "composite/plugin.hpp"
#include "devtools/path_debug.hpp"
#include "game/connect.hpp"
#include "game/session.hpp"
#include "game/social_ui.hpp"
#include "game/view.hpp"
#include "game/world_messages.hpp"
#include "game_state/console_state.hpp"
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
void add(engine::App& app) {
  app.add_plugins(P{});
}

}  // namespace

void GamePlugin::build(engine::App& app) {
  app.init_state(AppState::Login);
  app.init_resource<Session>();

  // The screen and feature plugins, in this order; a place whose plugin is
  // not built yet holds only its name.
  const auto at = [&](Place place, void (*own)(engine::App&) = nullptr) {
    if (const auto instead = in_place.find(place); instead != in_place.end()) {
      instead->second(app);
    } else if (own) {
      own(app);
    }
  };
  at(Place::Login, add<login::LoginPlugin>);
  at(Place::Menu, add<::menu::MenuPlugin>);
  at(Place::ServerList, add<servers::ServerListPlugin>);
  at(Place::Update, add<update::UpdatePlugin>);
  at(Place::SettingsUi, add<settings_ui::SettingsUiPlugin>);
  at(Place::Pause, add<pause::PausePlugin>);
  at(Place::Loading, add<loading::LoadingPlugin>);
  at(Place::Placement, add<placement::PlacementPlugin>);
  at(Place::Units, add<units::UnitsPlugin>);
  at(Place::Veins, add<veins::VeinsPlugin>);
  at(Place::Buildings, add<buildings::BuildingsPlugin>);
  at(Place::Composite, add<composite::CompositePlugin>);
  at(Place::PathDebug, add<path_debug::PathDebugPlugin>);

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
