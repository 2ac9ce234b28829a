#pragma once
// The pause menu of a game: `pause_menu` opens a dimmed overlay over the
// whole window with "PAUSED" and four buttons, "Resume", "Settings" (the
// settings panel inside the same overlay), "Back to main menu" (leaving the
// server, and stopping the in-process one) and "Quit game". The same key, or
// `cancel`, steps back: from a settings page to the panel's first page, from
// there to the buttons, from the buttons to the game; with the menu closed it
// first clears the selection. The game runs on behind the menu; only the
// modal flag, which the overlay's root raises, holds back world input.
//
// Leaving a single-player game with a village ("Back to main menu", "Quit
// game", the window's close button) asks first, once per leave: "Leave"
// goes, "Cancel" (or the keys) returns to the game, and the next leave asks
// again.
//
// One chain every frame, in every state: toggle_pause (only while the console
// is closed), ask_on_close, rebuild_pause_ui, pause_actions, leave_settings,
// close_on_leaving_game.

#include <cstdint>
#include <optional>
#include <string_view>

#include "game/connect.hpp"
#include "game/session.hpp"
#include "game_state/placement_mode.hpp"
#include "game_state/state.hpp"
#include "hud/selection.hpp"
#include "hud/theme.hpp"
#include "input/state.hpp"
#include "kelvo/engine/app.hpp"
#include "kelvo/engine/ui/components.hpp"
#include "kelvo/engine/window/window.hpp"
#include "net/net.hpp"
#include "units/selection.hpp"

namespace game::pause {

namespace ui = engine::ui;

// A leave that waits for the player's answer: the world of a single-player
// game is never saved, so leaving it with a village throws the village away.
enum class Leave : std::uint8_t { None = 0, MainMenu = 1, Quit = 2 };

// Resource: whether the menu is shown, whether it shows the settings panel
// instead of its buttons, and the leave it asks about instead of either
// (both meaningful only while open).
struct PauseMenu {
  bool open = false;
  bool settings_open = false;
  Leave asking = Leave::None;
  bool operator==(const PauseMenu&) const = default;
};

// The question, and its answers.
inline constexpr std::string_view LEAVE_QUESTION = "Your village will be lost. Leave?";
inline constexpr std::string_view LEAVE_ANSWER = "Leave";
inline constexpr std::string_view STAY_ANSWER = "Cancel";

// The action of a menu button: the four of the menu, then the question's two.
enum class PauseAction : std::uint8_t { Resume = 0, Settings = 1, MainMenu = 2, Quit = 3, Leave = 4, Stay = 5 };

// Whether leaving now loses a village: the player has one in a game whose
// world lives only in this process (the in-process server of a single-player
// game). A game on a server of its own keeps its world: nothing to ask.
bool village_at_stake(AppState state, bool local_server, const Session& session);

// The overlay's colour over the game: a dark brown at 55 %.
inline constexpr ui::Color OVERLAY = ui::Color::srgba(0.05f, 0.03f, 0.02f, 0.55f);

void toggle_pause(engine::Res<input::InputState> input, engine::Res<engine::State<AppState>> state,
                  std::optional<engine::Res<buildings::PlacementMode>> placement,
                  engine::Query<engine::Entity, engine::With<units::Selected>> selected,
                  std::optional<engine::ResMut<hud::SelectedBuilding>> building, engine::ResMut<PauseMenu> menu,
                  engine::ResMut<settings_ui::SettingsPage> page, engine::Commands commands);
// Rebuilt whole on every change of `PauseMenu`, compared by value.
void rebuild_pause_ui(engine::Res<PauseMenu> menu, engine::Res<hud::Skins> skins,
                      engine::Query<engine::Entity, engine::With<PauseUi>> roots,
                      engine::Local<std::optional<PauseMenu>> built, engine::Commands commands);
void pause_actions(engine::Query<const ui::Interaction&, const PauseAction&, engine::Mut<ui::ImageNode>,
                                 engine::Changed<ui::Interaction>>
                       buttons,
                   engine::Res<hud::Skins> skins, engine::ResMut<PauseMenu> menu,
                   engine::ResMut<settings_ui::SettingsPage> page, engine::ResMut<net::NetBridge> bridge,
                   engine::ResMut<game::Session> session, engine::ResMut<engine::NextState<AppState>> next,
                   engine::MessageWriter<engine::AppExit> exit, engine::Res<engine::State<AppState>> app_state,
                   std::optional<engine::Res<LocalServer>> local, engine::Commands commands);
void leave_settings(engine::MessageReader<settings_ui::SettingsClosed> closed, engine::ResMut<PauseMenu> menu);
// The window's close button: the game ends at once, or, with a village at
// stake, the menu opens on the question.
void ask_on_close(engine::MessageReader<engine::window::WindowCloseRequested> closes,
                  engine::Res<engine::State<AppState>> state, std::optional<engine::Res<LocalServer>> local,
                  engine::Res<game::Session> session, engine::ResMut<PauseMenu> menu,
                  engine::MessageWriter<engine::AppExit> exit);
void close_on_leaving_game(engine::Res<engine::State<AppState>> state, engine::ResMut<PauseMenu> menu);

struct PausePlugin {
  void build(engine::App& app);
};

}  // namespace game::pause
