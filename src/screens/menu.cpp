/*
 * Builds the front-end screens as entity trees when their states are entered and turns button
 * presses and panel closes into the next state. One builder draws the main menu, both on entry and
 * again when the release check's answer or the account service's reachability changes while it is
 * up. Presses reach the code through the action component each live button carries. The typed
 * player name lives in the form resource, seeded from the settings at start-up, and is written
 * back on starting single player, on quitting and on leaving the settings screen.
 */
#include "screens/menu.hpp"

#include <fmt/format.h>

#include "game/connect.hpp"
#include "screens/settings.hpp"
#include "kelvo/update/http.hpp"

namespace menu {

namespace ui = engine::ui;
using game::settings_ui::SettingsClosed;
using game::settings_ui::SettingsPage;
using game::settings_ui::SettingsPanel;

namespace {

// The gap goes below the line as a bottom margin in pixels; callers that leave it out get none, so
// such lines sit directly on what follows.
void text_line(engine::ChildSpawner& panel, std::string text, float size, ui::Color color, float bottom = 0) {
  panel.spawn(ui::Node{.margin = ui::UiRect::with_bottom(ui::px(bottom))}, ui::Text{std::move(text)},
              ui::TextFont{.font_size = size}, ui::TextColor{color});
}

// Multiplayer while the account service cannot be reached: greyed, no
// action, the same look hovered or pressed.
void spawn_no_connection(engine::ChildSpawner& panel, const hud::Skins& skins) {
  // Spawned without an `Action`, so it does not match the query of `handle_actions`: a press on it
  // cannot open the server list even before the `Disabled` check there.
  panel.spawn(button_node(), ui::Button{}, ui::Interaction::None, Disabled{}, button_image(skins, false, DISABLED_TINT))
      .with_children([](engine::ChildSpawner& b) {
        b.spawn(ui::Node{}, ui::Text{"Multiplayer (no connection)"}, ui::TextFont{.font_size = 16.0f},
                ui::TextColor{MUTED_INK});
      });
}

}  // namespace

// Tests the current state, not one requested this frame through `NextState`. It is the run
// condition of the whole Update group, so systems meant for one screen test the state again
// themselves.
bool in_menu(engine::Res<engine::State<AppState>> state) { return is_menu_state(state->current); }

// Two outcomes: with `kept_as` set, the damaged file was put aside and only its file name is
// shown, so `saves/identity.key.old` reads as `identity.key.old`; without it, the file was not
// moved and the identity is temporary.
std::string identity_line(const net::IdentityNotice& notice) {
  if (notice.kept_as)
    return fmt::format("⚠ identity.key was damaged: it is kept as {}, and servers now see you as a new player",
                       notice.kept_as->filename().string());
  return "⚠ identity.key could not be used: it is left as it was, and this game plays under a temporary identity";
}

std::string settings_line(const net::SettingsNotice& notice) {
  return fmt::format(
      "⚠ {} could not be read ({}): it is left as it was, and this game runs on the default settings; "
      "changes last until you quit",
      notice.file, notice.reason);
}

// The order of the calls is the order of the lines down the panel: version, notices, account, last
// error, then the buttons. Optional lines are left out whole, so an empty notice or error takes no
// space.
void build_main_menu(engine::Commands& commands, const hud::Skins& skins, const game::Session& session,
                     const UpdateStatus& status, const net::Account& account,
                     const net::IdentityNotice* identity_notice, const net::SettingsNotice* settings_notice) {
  // Null when no newer release is known. It decides both the version lines and, further down,
  // whether Multiplayer may be greyed.
  const auto* newer = status.available();
  spawn_panel_screen(commands, skins, [&](engine::ChildSpawner& panel) {
    spawn_title(panel, "KELVO DAWN");
    if (newer) {
      text_line(panel, fmt::format("v{}  →  v{} available", ::update::GAME_VERSION, newer->version), 12, ACCENT, 6);
      text_line(panel,
                fmt::format("Multiplayer needs the latest version — game rules may differ.\nUpdate at {}",
                            ::update::download_page()),
                13, INK, 6);
    } else {
      text_line(panel, fmt::format("v{}", ::update::GAME_VERSION), 12, MUTED_INK, 6);
    }
    if (identity_notice) text_line(panel, identity_line(*identity_notice), 13, DANGER_INK);
    if (settings_notice) text_line(panel, settings_line(*settings_notice), 13, DANGER_INK);
    // An account stored with an empty name gets no line here but still gets its Sign out button
    // below, which depends on `stored` alone.
    if (account.stored && !account.stored->username.empty())
      text_line(panel, fmt::format("Signed in as {}", account.stored->username), 13, MUTED_INK);
    if (session.last_error) text_line(panel, fmt::format("⚠ {}", *session.last_error), 13, DANGER_INK);
    spawn_button(panel, skins, "Single Player", Action::SinglePlayer);
    // Offline greys the button only when no newer release is known. With one, the button stays
    // live even offline, because pressing it then opens the update dialog and not the server list.
    if (!newer && account.offline) {
      spawn_no_connection(panel, skins);
    } else {
      spawn_button(panel, skins, "Multiplayer", Action::Multiplayer);
    }
    spawn_button(panel, skins, "Settings", Action::Settings);
    if (account.stored) spawn_button(panel, skins, "Sign out", Action::SignOut);
    spawn_button(panel, skins, "Quit game", Action::Quit, true);
  });
}

void spawn_main_menu(engine::Commands commands, engine::Res<hud::Skins> skins, engine::Res<game::Session> session,
                     engine::Res<UpdateStatus> status, engine::Res<net::Account> account,
                     std::optional<engine::Res<net::IdentityNotice>> identity_notice,
                     std::optional<engine::Res<net::SettingsNotice>> settings_notice) {
  // The first star unwraps the optional and the second the resource handle, giving a plain
  // pointer; a notice resource that does not exist becomes null, which the builder takes as no
  // line.
  build_main_menu(commands, *skins, *session, *status, *account, identity_notice ? &**identity_notice : nullptr,
                  settings_notice ? &**settings_notice : nullptr);
}

// Compares what the menu depends on with the key kept in `last` between runs. The state test comes
// first, so a change that happens on another menu screen is not recorded there and still counts on
// the next visit.
void rebuild_main_menu_on_update(engine::Commands commands, engine::Local<LastMainMenuKey> last,
                                 engine::Res<engine::State<AppState>> state, engine::Res<UpdateStatus> status,
                                 engine::Res<hud::Skins> skins, engine::Res<game::Session> session,
                                 engine::Res<net::Account> account,
                                 engine::Query<engine::Entity, engine::With<MenuUi>> roots,
                                 std::optional<engine::Res<net::IdentityNotice>> identity_notice,
                                 std::optional<engine::Res<net::SettingsNotice>> settings_notice) {
  if (state->current != AppState::MainMenu) return;
  // Of the things the menu shows, just these two are compared. The account name, the last error
  // and the notices are picked up at the next build, so new content that can change while the menu
  // is up has to join the key.
  MainMenuKey key{*status, account->offline};
  if (last->key == key) return;
  last->key = std::move(key);
  // The key is already stored here, so with no menu on screen the change counts as handled; the
  // next entry builds from the current resources anyway.
  if (roots.is_empty()) return;
  // The old tree goes before the new one is spawned; without this both menus would be on screen
  // together.
  despawn_screens(commands, roots);
  build_main_menu(commands, *skins, *session, *status, *account, identity_notice ? &**identity_notice : nullptr,
                  settings_notice ? &**settings_notice : nullptr);
}

void handle_actions(engine::Query<const ui::Interaction&, const Action&, engine::Has<Disabled>,
                                  engine::Changed<ui::Interaction>>
                        buttons,
                    engine::ResMut<net::Settings> settings, engine::Res<FormState> form,
                    engine::ResMut<net::Account> account, engine::Res<UpdateStatus> status,
                    engine::ResMut<game::update::Modal> modal, engine::ResMut<net::NetBridge> bridge,
                    std::optional<engine::Res<game::LaunchArgs>> args, engine::MessageWriter<engine::AppExit> exit,
                    engine::ResMut<engine::NextState<AppState>> next, engine::Commands commands) {
  for (auto [state, action, disabled] : buttons) {
    // Releases and hovers also arrive as changed interactions, so everything but a press on an
    // enabled button is dropped before the action is looked at.
    if (disabled || state != ui::Interaction::Pressed) continue;
    switch (action) {
      case Action::SinglePlayer: {
        // Stored before the server starts, because the settings are handed to `start_local_server`
        // just below and must already hold the name as typed.
        store_player_name(*settings, form->player_name);
        // Launch arguments are an optional resource; without them there is no balance path, the
        // same as when they exist but name none.
        const std::optional<std::string> balance = args ? (*args)->balance_path : std::nullopt;
        game::start_local_server(settings.read(), &account.read(), bridge.bypass_change_detection(), balance, commands,
                                 *next);
        break;
      }
      case Action::Multiplayer:
        // With a newer release the state stays MainMenu and the dialog opens, marked as coming
        // from Multiplayer. Reachability is not asked again here: the greyed button never gets
        // this far.
        if (status->available()) {
          modal->open = true;
          modal->from_multiplayer = true;
        } else {
          next->set(AppState::ServerList);
        }
        break;
      case Action::Settings: next->set(AppState::Settings); break;
      case Action::SignOut:
        // Signing out has to come before the move to Login, since that screen goes on to the main
        // menu by itself while an account is stored.
        account->sign_out();
        next->set(AppState::Login);
        break;
      case Action::Quit:
        // Last chance to keep a name that so far exists only in the form; the exit message is
        // written after it.
        store_player_name(*settings, form->player_name);
        exit.write(engine::AppExit{0});
        break;
    }
  }
}

// The page is one resource shared with the pause menu's settings, so it may still hold a sub-page
// from an earlier visit.
void reset_settings_page(engine::ResMut<SettingsPage> page) { *page = SettingsPage::Main; }

void spawn_settings(engine::Commands commands, engine::Res<hud::Skins> skins) {
  spawn_screen_root(commands).with_children([&](engine::ChildSpawner& root) {
    root.spawn(game::settings_ui::panel_node(), SettingsPanel{true}, panel_image(*skins));
  });
}

void leave_settings(engine::MessageReader<SettingsClosed> closed, engine::Res<engine::State<AppState>> state,
                    engine::Res<FormState> form, engine::ResMut<net::Settings> settings,
                    engine::ResMut<engine::NextState<AppState>> next) {
  // Has to be read before `clear`, which empties the reader. The clear comes ahead of the state
  // test so that a close arriving on another menu screen is used up and cannot shut the settings
  // on a later visit.
  const bool any = !closed.is_empty();
  closed.clear();
  if (!any || state->current != AppState::Settings) return;
  store_player_name(*settings, form->player_name);
  next->set(AppState::MainMenu);
}

void spawn_connecting(engine::Commands commands, engine::Res<hud::Skins> skins) {
  spawn_panel_screen(commands, *skins, [](engine::ChildSpawner& panel) {
    spawn_title(panel, "Connecting…");
    text_line(panel, "Handshake and authentication in progress.", 13, MUTED_INK);
  });
}

void MenuPlugin::build(engine::App& app) {
  hud::init_skins(app);
  engine::World& w = app.world();
  // A form that is already there is kept. Otherwise the name comes from the settings resource, or
  // from default-constructed settings when that resource does not exist yet.
  if (!w.contains_resource<FormState>()) {
    const auto* settings = w.resource<net::Settings>();
    app.insert_resource(FormState{settings ? settings->player_name : net::Settings{}.player_name, "", std::nullopt});
  }
  // The settings screen's page and its close message, until the settings
  // panel's own plugin registers them (either may come first).
  app.init_resource<SettingsPage>(SettingsPage::Main);
  app.add_message<SettingsClosed>();
  // Each screen is an entry and exit pair: a state that spawns a menu tree needs `cleanup_menu` on
  // exit, or its tree stays up over the next screen.
  app.add_systems(engine::OnEnter(AppState::MainMenu), engine::system<spawn_main_menu>());
  app.add_systems(engine::OnExit(AppState::MainMenu), engine::system<cleanup_menu>());
  // Chained so that the form holds the stored name and the page is back at Main before the empty
  // panel appears.
  app.add_systems(engine::OnEnter(AppState::Settings),
                  engine::chain<sync_form_from_settings, reset_settings_page, spawn_settings>());
  app.add_systems(engine::OnExit(AppState::Settings), engine::system<cleanup_menu>());
  app.add_systems(engine::OnEnter(AppState::Connecting), engine::system<spawn_connecting>());
  app.add_systems(engine::OnExit(AppState::Connecting), engine::system<cleanup_menu>());
  app.add_systems(engine::Update,
                  engine::group<focus_clicks, text_input, sync_button_skins, handle_actions, sync_field_texts,
                                leave_settings, rebuild_main_menu_on_update>()
                      .run_if(engine::Condition(in_menu, "in_menu")));
}

}  // namespace menu
