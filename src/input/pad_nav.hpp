#pragma once
// Gamepad navigation of the world: the selection circle drawn with the pad
// and the own unit the crosshair snaps to. The unit selection reads both: it
// stands aside while the circle selects, and under the controller scheme a
// click picks the snapped entity. For now only what those readers need;
// the pad navigation writes the rest when it comes.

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

}  // namespace input::pad_nav
