#pragma once
// Everything the player can trigger: 43 named actions. The position in the
// enumeration is the action's index; `ALL` is the order every loop over the
// actions walks (camera and selection, unit orders and buildings, then the
// building rotation, menu, screenshot, chat and console actions).

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace input {

enum class InputAction : std::uint8_t {
  pan_forward,
  pan_back,
  pan_left,
  pan_right,
  pan_drag,
  rotate_left,
  rotate_right,
  tilt_up,
  tilt_down,
  zoom_in,
  zoom_out,
  orbit_drag,
  focus_selection,
  select,
  add_to_selection,
  cancel,
  command,
  rotate_ghost_left,
  rotate_ghost_right,
  pause_menu,
  ui_up,
  ui_down,
  ui_left,
  ui_right,
  ui_accept,
  ui_back,
  screenshot,
  chat,
  console,
  stop,
  hold,
  patrol,
  attack,
  warehouse,
  house,
  cereal_field,
  pasture,
  orchard,
  olive_grove,
  vegetable_garden,
  vineyard,
  fishing_pier,
  demolish,
};

inline constexpr std::size_t ACTION_COUNT = 43;

namespace action {
// Every action once, in the order loops over the actions use.
extern const std::array<InputAction, ACTION_COUNT> ALL;

// The stored and typed identifier ("pan_forward").
std::string_view name(InputAction a);
// The display text ("Pan forward").
std::string_view label(InputAction a);
// Trimmed and ASCII-lowercased, then compared with the names.
std::optional<InputAction> from_name(std::string_view text);
}  // namespace action

}  // namespace input
