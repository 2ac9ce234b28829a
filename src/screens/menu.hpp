#pragma once
// The front-end screens before a game session, in the menu states: the main
// menu (title, version and a newer release, the signed-in account, why the
// last connection failed, and its buttons), the settings screen opened from
// it and the connecting screen. `MenuPlugin` binds each screen to its state
// (spawned on entry, removed on exit) and runs the menu group of systems in
// every menu state, so the sign-in screen and the server browser share the
// text fields and themed buttons.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "game/launch.hpp"
#include "game/session.hpp"
#include "game_state/state.hpp"
#include "hud/theme.hpp"
#include "kelvo/engine/app.hpp"
#include "kelvo/engine/ui/components.hpp"
#include "menu/forms.hpp"
#include "menu/screen.hpp"
#include "menu/widgets.hpp"
#include "net/account.hpp"
#include "net/identity.hpp"
#include "net/net.hpp"
#include "net/settings.hpp"
#include "update/check.hpp"
#include "update/flow.hpp"

namespace menu {

using game::AppState;
using UpdateStatus = update_check::UpdateStatus;

// The main menu's buttons.
enum class Action : std::uint8_t { SinglePlayer = 0, Multiplayer = 1, Settings = 2, SignOut = 3, Quit = 4 };

// The menu states: the five before `Loading`. Typing in the game never
// reaches a menu field, and the menus' buttons are served only here.
bool in_menu(engine::Res<engine::State<AppState>> state);
constexpr bool is_menu_state(AppState s) { return s < AppState::Loading; }

// The line under the version that tells the player his identity.key could
// not be used, and what became of it.
std::string identity_line(const net::IdentityNotice& notice);
// The line under it that tells the player his settings.json could not be
// read, so that the settings he changes now are not saved.
std::string settings_line(const net::SettingsNotice& notice);

// The whole main menu as one tree, from four resources (and the identity and
// settings notices when start-up left them). Its texts are never updated in
// place: a change of what they show takes a new build.
void build_main_menu(engine::Commands& commands, const hud::Skins& skins, const game::Session& session,
                     const UpdateStatus& status, const net::Account& account,
                     const net::IdentityNotice* identity_notice = nullptr,
                     const net::SettingsNotice* settings_notice = nullptr);

// What makes the shown main menu stale: the release check's answer (form,
// version and texts) and whether the account service could be reached.
struct MainMenuKey {
  UpdateStatus status;
  bool offline = false;
  bool operator==(const MainMenuKey&) const = default;
};
struct LastMainMenuKey {
  std::optional<MainMenuKey> key;
};

// On entering MainMenu.
void spawn_main_menu(engine::Commands commands, engine::Res<hud::Skins> skins, engine::Res<game::Session> session,
                     engine::Res<UpdateStatus> status, engine::Res<net::Account> account,
                     std::optional<engine::Res<net::IdentityNotice>> identity_notice,
                     std::optional<engine::Res<net::SettingsNotice>> settings_notice);
// Menu group: rebuilds the main menu, only in MainMenu, when its key changed
// since the last look (the first look counts as a change).
void rebuild_main_menu_on_update(engine::Commands commands, engine::Local<LastMainMenuKey> last,
                                 engine::Res<engine::State<AppState>> state, engine::Res<UpdateStatus> status,
                                 engine::Res<hud::Skins> skins, engine::Res<game::Session> session,
                                 engine::Res<net::Account> account,
                                 engine::Query<engine::Entity, engine::With<MenuUi>> roots,
                                 std::optional<engine::Res<net::IdentityNotice>> identity_notice,
                                 std::optional<engine::Res<net::SettingsNotice>> settings_notice);

// Menu group: the main menu's buttons, on the frame they become pressed;
// hovering and `Disabled` buttons do nothing.
void handle_actions(engine::Query<const engine::ui::Interaction&, const Action&, engine::Has<Disabled>,
                                  engine::Changed<engine::ui::Interaction>>
                        buttons,
                    engine::ResMut<net::Settings> settings, engine::Res<FormState> form,
                    engine::ResMut<net::Account> account, engine::Res<UpdateStatus> status,
                    engine::ResMut<game::update::Modal> modal, engine::ResMut<net::NetBridge> bridge,
                    std::optional<engine::Res<game::LaunchArgs>> args, engine::MessageWriter<engine::AppExit> exit,
                    engine::ResMut<engine::NextState<AppState>> next, engine::Commands commands);

// The settings screen of the main menu: its panel, spawned empty, is filled
// by the settings screen's own systems.
void reset_settings_page(engine::ResMut<game::settings_ui::SettingsPage> page);
void spawn_settings(engine::Commands commands, engine::Res<hud::Skins> skins);
// Menu group: back from the settings screen to the main menu after the panel
// was closed, storing the typed player name once however many closes came.
void leave_settings(engine::MessageReader<game::settings_ui::SettingsClosed> closed,
                    engine::Res<engine::State<AppState>> state, engine::Res<FormState> form,
                    engine::ResMut<net::Settings> settings, engine::ResMut<engine::NextState<AppState>> next);

// The connecting screen: nothing to press, no way back; the network pump
// leaves Connecting.
void spawn_connecting(engine::Commands commands, engine::Res<hud::Skins> skins);

struct MenuPlugin {
  void build(engine::App& app);
};

}  // namespace menu
