#pragma once
// Gamepad navigation: the selection circle drawn with the pad and the own
// unit the crosshair snaps to, which the unit selection reads (it stands
// aside while the circle selects, and under the controller scheme a click
// picks the snapped entity), and what screens put on their nodes to steer
// the pad's focus through menus and panels. For now only what those readers
// need; the pad navigation writes the rest when it comes.

#include <optional>

#include "kelvo/engine/world.hpp"

namespace input::pad_nav {

// Resource: the selection circle.
struct PadRadius {
  bool active = false;  // big enough to select
};

// Resource: the entity under the gamepad crosshair.
struct PadTarget {
  std::optional<engine::Entity> entity;
};

// On an interactive node that the pad's focus never lands on, such as a
// full-window backdrop that only catches clicks.
struct FocusSkip {};

}  // namespace input::pad_nav
