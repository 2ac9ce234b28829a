#pragma once
// Placement mode: present exactly while the player places a building. Its
// presence alone tells the unit selection, the orders and the camera's key
// rotation to stand aside, which is why it sits this low. The ghost's state
// joins it with the placement itself; for now it carries the server's
// refusal of the last proposal, which the placement hint shows.

#include <optional>
#include <string>

namespace game::buildings {

// Resource.
struct PlacementMode {
  // Why the server refused the last placement; replaced by a later refusal.
  std::optional<std::string> warning;
};

}  // namespace game::buildings
