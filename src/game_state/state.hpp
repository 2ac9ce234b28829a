#pragma once
// The client's screen state and the modal flag.

#include <cstdint>

#include "kelvo/engine/app.hpp"

namespace game {

// Declared in this order; the order is used as an order (the world UI shows
// from `TownHallPlacement` on).
enum class AppState : std::uint8_t {
  Login = 0,
  MainMenu = 1,
  Settings = 2,
  ServerList = 3,
  Connecting = 4,
  Loading = 5,
  TownHallPlacement = 6,
  InGame = 7,
};

// Placing the town hall or playing: where world input and the world UI live.
constexpr bool in_world(AppState s) { return s >= AppState::TownHallPlacement; }

// Resource: true while the settings panel or the pause menu is on screen.
struct UiModal {
  bool open = false;
  bool operator==(const UiModal&) const = default;
};

// Run condition of world-interaction systems: no modal window is open.
bool no_modal(engine::Res<UiModal> modal);

}  // namespace game

namespace game {

// Marker of the pause menu's root entity; the menu is open while it exists.
struct PauseUi {};
// Marker of the clock widget's root node, shown only in the world states.
struct ClockHudRoot {};

namespace settings_ui {
// The settings panel's root entity, from the main menu or the pause menu. The
// main menu's screen offers the player-name field on the first page; the
// pause menu's does not.
struct SettingsPanel {
  bool player_name_field = false;
};
// Resource: the page the panel shows; both screens open it on `Main`.
enum class SettingsPage : std::uint8_t { Main = 0, Graphics = 1, Audio = 2, Controls = 3 };
// Message: the player left the settings panel (its first page's "Back");
// the screen that opened it takes itself back.
struct SettingsClosed {};
}  // namespace settings_ui

}  // namespace game

namespace game {

// The world seed of the current game, published for code that runs outside
// the ECS world (chunk builds, the placement ghost): 517194 until the first
// acceptance, then the server's. One whole relaxed 64-bit store and load.
std::uint64_t world_seed();
void set_world_seed(std::uint64_t seed);
inline constexpr std::uint64_t DEFAULT_WORLD_SEED = 517194;

}  // namespace game
