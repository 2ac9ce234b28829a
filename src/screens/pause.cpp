/*
 * Runs the in-game pause overlay from one `PauseMenu` value: whether it is open, whether its
 * settings show, and which way of leaving is being asked about. Keys, buttons and the window's
 * close request only change that value, and `rebuild_pause_ui` redraws the overlay whole when it
 * differs from the last one drawn. Leaving or quitting goes through a question when a village on
 * the in-process server would be lost, and happens at once otherwise. The systems run as a chain,
 * so key and close changes are drawn in the same pass and button changes in the next.
 */
#include "screens/pause.hpp"

#include "console/plugin.hpp"
#include "kelvo/base/log.hpp"
#include "game/connect.hpp"
#include "input/pad_nav.hpp"
#include "menu/widgets.hpp"
#include "screens/settings.hpp"

namespace game::pause {

namespace {

// `constinit` has the logger initialised at compile time, so it does not depend on the order in
// which static objects are set up.
constinit kelvo::log::Logger logger("kelvo_game::game::pause");

using settings_ui::SettingsPage;
using settings_ui::SettingsPanel;

// The buttons that throw something away: quitting, and leaving a village.
bool danger(PauseAction action) { return action == PauseAction::Quit || action == PauseAction::Leave; }

// The resting tint, used both when a button is spawned and when the pointer leaves it, so a danger
// button returns to its own colour after a hover.
ui::Color base_tint(PauseAction action) { return danger(action) ? menu::DANGER_TINT : ui::WHITE; }

ui::ImageNode button_skin(const hud::Skins& skins, bool pressed, ui::Color tint) {
  return ui::ImageNode{pressed ? skins.button_pressed : skins.button, tint, ui::ImageMode::sliced(skins.button_slice)};
}

// The buttons' panel: the settings panel's column, narrower.
ui::Node buttons_panel_node() {
  // Starts from the settings panel's node so that both panels share their layout; the width is
  // then fixed at 360 px and `AUTO` lifts any maximum width taken over with it.
  ui::Node node = settings_ui::panel_node();
  node.width = ui::px(360);
  node.max_width = ui::AUTO;
  return node;
}

// The action is put on the entity as a component, which is how `pause_actions` later learns what
// was pressed. Danger actions get both a red tint and red ink.
void spawn_button(engine::ChildSpawner& parent, const hud::Skins& skins, std::string label, PauseAction action) {
  const bool red = danger(action);
  parent
      .spawn(ui::Node{.height = ui::px(42), .justify_content = ui::JustifyContent::Center,
                      .align_items = ui::AlignItems::Center},
             ui::Button{}, ui::Interaction::None, action, button_skin(skins, false, base_tint(action)))
      .with_children([&](engine::ChildSpawner& b) {
        b.spawn(ui::Node{}, ui::Text{std::move(label)}, ui::TextFont{.font_size = 16.0f},
                ui::TextColor{red ? menu::DANGER_INK : menu::INK});
      });
}

// Leaving the game for the main menu: the connection is left on purpose and
// the in-process server, with its world, is dropped.
void leave_to_main_menu(game::Session& session, net::NetBridge& bridge, engine::Commands& commands,
                        engine::NextState<AppState>& next) {
  // A leave on purpose: the main menu shows no failure for it.
  session.choose_leave();
  // Also reached when playing on a remote server; then this disconnect is what ends the game, and
  // there is no local server to drop below.
  bridge.send(net::NetCommand{net::NetCommand::Disconnect{}});
  // Dropping the handle stops the in-process server and its world.
  commands.remove_resource<LocalServer>();
  next.set(AppState::MainMenu);
}

}  // namespace

// All three must hold: in the world, on the in-process server, and with a capital founded. On a
// remote server, or in a local game with no capital yet, the answer is no and leaving needs no
// question.
bool village_at_stake(AppState state, bool local_server, const Session& session) {
  return in_world(state) && local_server && session.capital.has_value();
}

// One press does one thing, tried in order: step back in an open menu, clear the selection, open
// the menu. From a settings sub-page it takes three presses to return to the game: to the Main
// page, to the pause buttons, then closed.
void toggle_pause(engine::Res<input::InputState> input, engine::Res<engine::State<AppState>> state,
                  std::optional<engine::Res<buildings::PlacementMode>> placement,
                  engine::Query<engine::Entity, engine::With<units::Selected>> selected,
                  std::optional<engine::ResMut<hud::SelectedBuilding>> building, engine::ResMut<PauseMenu> menu,
                  engine::ResMut<SettingsPage> page, engine::Commands commands) {
  if (input->just_pressed.empty()) return;
  const bool pause = input->is_just_pressed(input::InputAction::pause_menu);
  const bool cancel = input->is_just_pressed(input::InputAction::cancel);
  if (!pause && !cancel) return;
  if (!in_world(state->current)) return;
  // A copy taken before any write, so the branches below judge the menu as it stood when the key
  // came.
  const PauseMenu now = menu.read();
  // While a building is being placed and the menu is closed, the key is left to the placement
  // mode. An open menu takes the key first, placement or not.
  if (!now.open && placement) return;
  if (now.open) {
    // The question is tested before the settings, the same priority in which `rebuild_pause_ui`
    // picks what to draw, so the key acts on what the player sees.
    if (now.asking != Leave::None) {
      // Either key answers the question as "Cancel" does: back to the game.
      logger->info("[pausa] il giocatore resta");
      *menu = PauseMenu{};
    } else if (!now.settings_open) {
      menu->open = false;
    } else if (*page != SettingsPage::Main) {
      *page = SettingsPage::Main;
    } else {
      menu->settings_open = false;
    }
    return;
  }
  const bool building_chosen = building && (*building)->building.has_value();
  // Either key drops selected units and the chosen building together and ends there, so with
  // something selected the menu opens on the second press.
  if (!selected.is_empty() || building_chosen) {
    for (engine::Entity e : selected.entities()) commands.entity(e).remove<units::Selected>();
    if (building) (*building)->building.reset();
    return;
  }
  // Only the pause key opens the menu; cancel with nothing selected and no menu open does nothing.
  // The question is left at its default, none.
  if (pause) *menu = PauseMenu{true, false};
}

// `built` keeps the last value drawn. It starts empty, which equals no menu value, so the first
// run always goes on. The settings page is not part of the value: turning pages does not rebuild
// the overlay.
void rebuild_pause_ui(engine::Res<PauseMenu> menu, engine::Res<hud::Skins> skins,
                      engine::Query<engine::Entity, engine::With<PauseUi>> roots,
                      engine::Local<std::optional<PauseMenu>> built, engine::Commands commands) {
  if (*built == *menu) return;
  *built = *menu;
  // Old roots go before the open test, so closing the menu takes the same path as redrawing it and
  // just stops after the removal.
  for (engine::Entity e : roots.entities()) commands.despawn(e);
  if (!menu->open) return;
  // The root catches every click over the game (a button of no action of
  // its own) and is never the pad's focus; above the world's panels, below
  // the console.
  commands
      .spawn(PauseUi{}, ui::Button{}, ui::Interaction::None, input::pad_nav::FocusSkip{},
             ui::Node{.position_type = ui::PositionType::Absolute, .width = ui::percent(100),
                      .height = ui::percent(100), .justify_content = ui::JustifyContent::Center,
                      .align_items = ui::AlignItems::Center},
             ui::BackgroundColor{OVERLAY}, ui::GlobalZIndex{40})
      .with_children([&](engine::ChildSpawner& root) {
        // At most one panel is built: the question wins over the settings, and the settings over
        // the buttons. Each `return` leaves only this lambda.
        if (menu->asking != Leave::None) {
          root.spawn(buttons_panel_node(), menu::panel_image(*skins)).with_children([&](engine::ChildSpawner& p) {
            p.spawn(ui::Node{.margin = ui::UiRect::with_bottom(ui::px(6))}, ui::Text{std::string(LEAVE_QUESTION)},
                    ui::TextFont{.font_size = 18.0f}, ui::TextColor{menu::INK});
            spawn_button(p, *skins, std::string(LEAVE_ANSWER), PauseAction::Leave);
            spawn_button(p, *skins, std::string(STAY_ANSWER), PauseAction::Stay);
          });
          return;
        }
        if (menu->settings_open) {
          // Filled with its pages by the settings panel's own systems.
          root.spawn(SettingsPanel{false}, settings_ui::panel_node(), menu::panel_image(*skins));
          return;
        }
        root.spawn(buttons_panel_node(), menu::panel_image(*skins)).with_children([&](engine::ChildSpawner& p) {
          p.spawn(ui::Node{.margin = ui::UiRect::with_bottom(ui::px(6))}, ui::Text{"PAUSED"},
                  ui::TextFont{.font_size = 24.0f}, ui::TextColor{menu::INK});
          spawn_button(p, *skins, "Resume", PauseAction::Resume);
          spawn_button(p, *skins, "Settings", PauseAction::Settings);
          spawn_button(p, *skins, "Back to main menu", PauseAction::MainMenu);
          spawn_button(p, *skins, "Quit game", PauseAction::Quit);
        });
      });
}

// Handles buttons whose interaction changed: the skin is renewed for every change, the action is
// carried out only for a press. Menu changes made here are drawn by `rebuild_pause_ui` on its next
// run, as it comes earlier in the chain.
void pause_actions(engine::Query<const ui::Interaction&, const PauseAction&, engine::Mut<ui::ImageNode>,
                                 engine::Changed<ui::Interaction>>
                       buttons,
                   engine::Res<hud::Skins> skins, engine::ResMut<PauseMenu> menu, engine::ResMut<SettingsPage> page,
                   engine::ResMut<net::NetBridge> bridge, engine::ResMut<game::Session> session,
                   engine::ResMut<engine::NextState<AppState>> next, engine::MessageWriter<engine::AppExit> exit,
                   engine::Res<engine::State<AppState>> app_state, std::optional<engine::Res<LocalServer>> local,
                   engine::Commands commands) {
  // Worked out once, before the loop, from the current state; the main-menu and quit cases both go
  // by it.
  const bool at_stake = village_at_stake(app_state->current, local.has_value(), *session);
  // Carries out a leave already decided on, whether straight from a button or after the question.
  // `Leave::None` matches neither line and does nothing.
  const auto go = [&](Leave leave) {
    if (leave == Leave::MainMenu) leave_to_main_menu(*session, *bridge, commands, *next);
    if (leave == Leave::Quit) exit.write(engine::AppExit{0});
  };
  for (auto [state, action, image] : buttons) {
    switch (state) {
      case ui::Interaction::Pressed: *image = button_skin(*skins, true, base_tint(action)); break;
      // Hovering shows the same tint on danger and ordinary buttons; the red returns with the next
      // change to pressed or none.
      case ui::Interaction::Hovered: *image = button_skin(*skins, false, menu::HOVER_TINT); break;
      case ui::Interaction::None: *image = button_skin(*skins, false, base_tint(action)); break;
    }
    if (state != ui::Interaction::Pressed) continue;
    switch (action) {
      // Clearing `open` alone is enough: Resume is shown only on the buttons panel, which is drawn
      // when neither the settings nor a question is up.
      case PauseAction::Resume: menu->open = false; break;
      // Set back to Main because the page resource keeps whatever sub-page was last shown, here or
      // in the main menu's settings.
      case PauseAction::Settings:
        *page = SettingsPage::Main;
        menu->settings_open = true;
        break;
      case PauseAction::MainMenu:
      case PauseAction::Quit: {
        const Leave leave = action == PauseAction::MainMenu ? Leave::MainMenu : Leave::Quit;
        // Nothing to lose, so no question. For the main menu the overlay is closed too, as the
        // program goes on; for quitting it stays as it is while the exit message ends the program.
        if (!at_stake) {
          if (leave == Leave::MainMenu) menu->open = false;
          go(leave);
          break;
        }
        logger->info("[pausa] chiesto prima di lasciare il villaggio: {}",
                     leave == Leave::MainMenu ? "menu principale" : "uscita dal gioco");
        // The menu stays open and only its content changes: the next rebuild shows the question in
        // place of the buttons, and the answer finds here which way to leave.
        menu->asking = leave;
        break;
      }
      case PauseAction::Leave: {
        // Must be read before the menu is reset below; afterwards it would be none and `go` would
        // do nothing.
        const Leave leave = menu.read().asking;
        logger->info("[pausa] il giocatore lascia il villaggio");
        *menu = PauseMenu{};
        go(leave);
        break;
      }
      // Resets the whole value, so staying returns to the game and not to the pause buttons, also
      // when the question came from the window's close button.
      case PauseAction::Stay:
        logger->info("[pausa] il giocatore resta");
        *menu = PauseMenu{};
        break;
    }
  }
}

// Takes the overlay from the settings back to the pause buttons. Messages are used up even with
// the menu closed, so a close from the main menu's settings does not act on a pause menu opened
// later.
void leave_settings(engine::MessageReader<settings_ui::SettingsClosed> closed, engine::ResMut<PauseMenu> menu) {
  const bool any = !closed.is_empty();
  closed.clear();
  if (any && menu.read().open) menu->settings_open = false;
}

// Runs in all states, so outside a local game with a village the window closes at once. Otherwise
// the question replaces whatever the menu showed: if it was asking about the main menu, it now
// asks about quitting, and the answer to leave ends the program.
void ask_on_close(engine::MessageReader<engine::window::WindowCloseRequested> closes,
                  engine::Res<engine::State<AppState>> state, std::optional<engine::Res<LocalServer>> local,
                  engine::Res<game::Session> session, engine::ResMut<PauseMenu> menu,
                  engine::MessageWriter<engine::AppExit> exit) {
  if (closes.is_empty()) return;
  // Several requests in one frame count as one, and none is left over to ask again after the
  // player chose to stay.
  closes.clear();
  if (!village_at_stake(state->current, local.has_value(), *session)) {
    exit.write(engine::AppExit{0});
    return;
  }
  // A second click on the close button while the question shows asks nothing new.
  const PauseMenu asking{true, false, Leave::Quit};
  if (menu.read() == asking) return;
  logger->info("[pausa] chiesto prima di lasciare il villaggio: chiusura della finestra");
  *menu = asking;
}

// Acts only in a run where the state changed to one outside the world with the menu still open, as
// when the game ends by some way other than these buttons.
void close_on_leaving_game(engine::Res<engine::State<AppState>> state, engine::ResMut<PauseMenu> menu) {
  if (!state.is_changed() || !menu.read().open || in_world(state->current)) return;
  menu->open = false;
  // A question about a game that is gone is moot.
  menu->asking = Leave::None;
}

void PausePlugin::build(engine::App& app) {
  hud::init_skins(app);
  app.init_resource<PauseMenu>();
  // The page and the close message are registered by the main menu's plugin as well, since both
  // menus host the same settings panel.
  app.init_resource<settings_ui::SettingsPage>(SettingsPage::Main);
  app.add_message<settings_ui::SettingsClosed>();
  app.add_message<engine::window::WindowCloseRequested>();
  // The console condition covers `toggle_pause` alone: keys typed into an open console do not move
  // the menu, while close requests, redraws and buttons go on working.
  app.add_systems(engine::Update,
                  engine::chain(engine::system<toggle_pause>().run_if(
                                    engine::Condition(console::console_closed, "console_closed")),
                                engine::system<ask_on_close>(), engine::system<rebuild_pause_ui>(),
                                engine::system<pause_actions>(),
                                engine::system<leave_settings>(), engine::system<close_on_leaving_game>())
                      // Escape that ends a key capture in the settings is the
                      // capture's: it does not also step the menu back.
                      .after(settings_ui::SettingsUiSystems::Panel));
}

}  // namespace game::pause
