#pragma once
// The buildings' plugin: the server's building message, the mirror and the
// hovered building, the assets and the popover at start-up, and one chain
// per frame in every application state, after the composite tints (a fresh
// mesh is tinted before a ghost or construction walk swaps its material).
// The chain's order is the point: the server's updates first, then the
// entities spawned and stood on the ground, then hover, the recolouring and
// the construction bars, and the placement group last, which alone waits
// for the game and no modal window. Leaving the game ends a placement.

#include "kelvo/engine/app.hpp"

namespace game::buildings {

struct BuildingsPlugin {
  void build(engine::App& app);
};

}  // namespace game::buildings
