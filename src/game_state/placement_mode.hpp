#pragma once
// Placement mode: present exactly while the player places a building. Its
// presence alone tells the unit selection, the orders and the camera's key
// rotation to stand aside, which is why it sits this low. The ghost writes
// the site under the pointer and whether it may be built on; the keys turn
// it; the click sends it; the server's refusal comes back as the warning.

#include <optional>
#include <string>
#include <string_view>

#include <glm/vec3.hpp>

#include "kelvo/protocol/kinds.hpp"

namespace game::buildings {

// Resource.
struct PlacementMode {
  // What is placed; fixed for the life of the mode.
  protocol::BuildingKind kind = protocol::BuildingKind::Warehouse;
  // The ground under the pointer as picked (a unit direction), none while the
  // pointer is off the globe and before the ghost's first evaluation.
  std::optional<glm::dvec3> pos;
  // The turn about the local vertical, radians: the heading toward the
  // camera until the player turns the ghost, then the player's.
  float rotation = 0.0f;
  // Whether the site at `pos` passed the rules; false without one.
  bool valid = false;
  // Why the site at `pos` may not be built on, as the hint tells the player
  // (a text of static storage); empty on a valid site and without one.
  std::string_view fault;
  // Set by the first key turn, for the rest of the mode.
  bool rotated = false;
  // Why the server refused the last placement; replaced by a later refusal.
  std::optional<std::string> warning;
};

}  // namespace game::buildings
