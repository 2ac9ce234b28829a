#pragma once
// Whether the pointer rests on the world itself: not on the interface, and no
// modal window (the pause menu, the settings panel) stands over the world.
// What names the thing under the pointer (a building's or a vein's popover)
// shows only then; what acts on it reads the interface flag on its own.

#include "kelvo/engine/world.hpp"

namespace game {

bool pointer_on_world(const engine::World& world);

}  // namespace game
