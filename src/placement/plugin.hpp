#pragma once
// The capital's founding while the client sits in `TownHallPlacement`: the
// lobby panel on entering; each frame, while no modal window is open, the
// town-hall ghost (spawned, following the pointer, turned by the rotation
// keys, tinted for land or water), the founding click, the automatic
// founding of unattended runs (`KELVO_AUTOPLACE`), the King at the requested
// capital and the lobby list, in that order; and on leaving, the panel, the
// ghost and the King gone. The state changes on the server's word only.

#include "kelvo/engine/app.hpp"
#include "placement/founding.hpp"
#include "placement/ghost.hpp"
#include "placement/lobby.hpp"

namespace game::placement {

struct PlacementPlugin {
  void build(engine::App& app);
};

}  // namespace game::placement
