#include "game/plugin.hpp"

#include "game/connect.hpp"
#include "game/status.hpp"
#include "game/world_messages.hpp"
#include "kelvo/engine/ui/plugin.hpp"

namespace game {

void GamePlugin::build(engine::App& app) {
  app.init_state(AppState::Login);
  app.init_resource<Session>();
  // The screen and game-feature plugins join here, in this order, as they are
  // built: Login, Menu, ServerList, Update, SettingsUi, Pause, Loading,
  // Placement, Units, Veins, Buildings, Composite, PathDebug.
  app.init_resource<ViewReport>();
  app.init_resource<UiModal>();
  // What the network pump feeds, until the features that read them register
  // them (the units plugin registers its own).
  app.add_message<VeinsMsg>()
      .add_message<BuildingsMsg>()
      .add_message<TreesMsg>()
      .add_message<NavRegionMsg>()
      .add_message<GuildMsg>()
      .add_message<ChatMsgEvent>()
      .add_message<WeatherSync>()
      .add_message<net::PingMsg>();
  app.init_resource<GameClock>();
  app.init_resource<SocialUi>();
  app.init_resource<ConsoleState>();
  app.init_resource<LoadStatus>();
  app.add_systems(engine::Startup, engine::system<spawn_status_line>());
  app.add_systems(engine::Startup, engine::system<maybe_autostart>());
  app.add_systems(engine::Update, engine::group<pump_net, toggle_world_ui, update_ui_modal, log_state_changes>());
  // Both conditions are evaluated every frame, so the timer runs in every state.
  app.add_systems(engine::Update, engine::system<report_view_center>()
                                      .run_if(engine::in_state(AppState::InGame))
                                      .run_if(engine::on_timer(std::chrono::milliseconds(500))));
  app.add_systems(engine::PostUpdate, engine::system<update_status_line>().before(engine::ui::UiSystems::Layout));
  app.add_systems(engine::OnEnter(AppState::InGame), engine::system<reset_view_report>());
}

}  // namespace game
