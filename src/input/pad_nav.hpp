#pragma once
// Gamepad navigation: the selection circle drawn with the pad and the own
// unit the crosshair snaps to, which the unit selection reads (it stands
// aside while the circle selects, and under the controller scheme a click
// picks the snapped entity), and what screens put on their nodes to steer
// the pad's focus through menus and panels. They live here, below the
// features that read them; the pad navigation (src/pad_nav) writes them.

#include <optional>

#include <glm/glm.hpp>

#include "kelvo/engine/world.hpp"

namespace input::pad_nav {

// Resource: the UI node that holds the pad's focus.
struct PadFocus {
  std::optional<engine::Entity> entity;
};

// Resource: the selection circle.
struct PadRadius {
  bool active = false;  // big enough to select (26 px or more)
  float radius = 0.0f;  // logical pixels
  bool held = false;    // a circle gesture is running
};

// Resource: the player's own unit under the gamepad crosshair, and where it
// stands in the window (set and cleared together).
struct PadTarget {
  std::optional<engine::Entity> entity;
  std::optional<glm::vec2> screen;
};

// On an interactive node that the pad's focus never lands on, such as a
// full-window backdrop that only catches clicks.
struct FocusSkip {};

}  // namespace input::pad_nav
