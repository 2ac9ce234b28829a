#pragma once
// The server's building updates applied to the mirror: records replaced,
// entities despawned where their look must change (a finished construction
// is drawn anew by the next culling pass), removed buildings forgotten
// everywhere, and a refused placement shown to the player placing. Nothing
// here spawns: drawing is the culling's and the drain's decision.

#include "game/building_registry.hpp"
#include "game/world_messages.hpp"
#include "game_state/placement_mode.hpp"
#include "kelvo/engine/system.hpp"
#include "kelvo/protocol/records.hpp"

namespace game::buildings {

// Component on a building's root entity: its record as of the last update.
struct Building {
  protocol::BuildingRecord record;
};

// The server's messages, oldest first.
void apply_buildings_messages(engine::MessageReader<BuildingsMsg> messages, engine::ResMut<BuildingRegistry> registry,
                              std::optional<engine::ResMut<PlacementMode>> placement,
                              engine::Query<engine::Mut<Building>> buildings, engine::Commands commands);

}  // namespace game::buildings
