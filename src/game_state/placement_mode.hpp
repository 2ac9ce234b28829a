#pragma once
// Placement mode: present exactly while the player places a building. Its
// presence alone tells the unit selection, the orders and the camera's key
// rotation to stand aside, which is why it sits this low. For now the marker
// alone; the building placement gives it its ghost's state when it comes.

namespace game::buildings {

// Resource.
struct PlacementMode {};

}  // namespace game::buildings
