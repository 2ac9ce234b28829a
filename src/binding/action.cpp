/*
 * Holds the names and labels of the player's actions and turns a typed or stored name back into
 * its action. One table, indexed by the action's value, serves both lookups, while the reverse
 * search walks ALL and compares names. Adding or moving an action means changing the enumeration,
 * the table and the ranges in make_all together.
 */
#include "binding/action.hpp"

#include "kelvo/base/unicode.hpp"

namespace input::action {

namespace {

struct Row {
  std::string_view name, label;
};

// Indexed by the action's value.
constexpr std::array<Row, ACTION_COUNT> ROWS{{
    {"pan_forward", "Pan forward"},
    {"pan_back", "Pan back"},
    {"pan_left", "Pan left"},
    {"pan_right", "Pan right"},
    {"pan_drag", "Pan (drag)"},
    {"rotate_left", "Rotate left"},
    {"rotate_right", "Rotate right"},
    {"tilt_up", "Tilt up"},
    {"tilt_down", "Tilt down"},
    {"zoom_in", "Zoom in"},
    {"zoom_out", "Zoom out"},
    {"orbit_drag", "Orbit (drag)"},
    {"focus_selection", "Center on selection"},
    {"select", "Select"},
    {"add_to_selection", "Add to selection"},
    {"cancel", "Cancel / deselect"},
    {"command", "Move / assign"},
    {"rotate_ghost_left", "Rotate building left"},
    {"rotate_ghost_right", "Rotate building right"},
    {"pause_menu", "Pause menu"},
    {"ui_up", "Menu up"},
    {"ui_down", "Menu down"},
    {"ui_left", "Menu left"},
    {"ui_right", "Menu right"},
    {"ui_accept", "Menu accept"},
    {"ui_back", "Menu back"},
    {"screenshot", "Screenshot"},
    {"chat", "Chat"},
    {"console", "Console"},
    {"stop", "Stop"},
    {"hold", "Hold"},
    {"patrol", "Patrol"},
    {"attack", "Attack"},
    {"warehouse", "Warehouse"},
    {"house", "House"},
    {"cereal_field", "Field"},
    {"pasture", "Pasture"},
    {"orchard", "Orchard"},
    {"olive_grove", "Olives"},
    {"vegetable_garden", "Garden"},
    {"vineyard", "Vines"},
    {"fishing_pier", "Pier"},
    {"demolish", "Demolish"},
}};

constexpr std::array<InputAction, ACTION_COUNT> make_all() {
  std::array<InputAction, ACTION_COUNT> out{};
  std::size_t n = 0;
  // The ranges are enumeration values: 0 to 16 is pan_forward to command, 29 to 42 is stop to
  // demolish, 17 to 28 is rotate_ghost_left to console. That is 17 + 14 + 12 = 43 entries, which
  // fills the array exactly.
  for (std::uint8_t i = 0; i <= 16; ++i) out[n++] = static_cast<InputAction>(i);
  for (std::uint8_t i = 29; i <= 42; ++i) out[n++] = static_cast<InputAction>(i);
  for (std::uint8_t i = 17; i <= 28; ++i) out[n++] = static_cast<InputAction>(i);
  return out;
}

}  // namespace

const std::array<InputAction, ACTION_COUNT> ALL = make_all();

// The value is the row index, so callers must pass a declared action.
std::string_view name(InputAction a) { return ROWS[static_cast<std::size_t>(a)].name; }
std::string_view label(InputAction a) { return ROWS[static_cast<std::size_t>(a)].label; }

std::optional<InputAction> from_name(std::string_view text) {
  // The names are all lower case, so " Pan_Forward " becomes "pan_forward" and matches; an empty
  // text matches nothing.
  const std::string key = kelvo::ascii_lowercase(kelvo::trim_white_space(text));
  for (InputAction a : ALL)
    if (name(a) == key) return a;
  return std::nullopt;
}

}  // namespace input::action
