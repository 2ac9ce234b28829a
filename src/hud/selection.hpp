#pragma once
// The building the player picked in the world, which the HUD's panels and
// its demolish action follow; anything that drops the selection (the pause
// key, leaving the game) clears it.

#include <optional>

#include "kelvo/protocol/ids.hpp"

namespace hud {

// Resource: the server id of the chosen building, or none.
struct SelectedBuilding {
  std::optional<protocol::BuildingId> building;
};

}  // namespace hud
