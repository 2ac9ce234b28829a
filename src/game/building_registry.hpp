#pragma once
// The client's mirror of the server's buildings: a record for every building
// the server reported, however far away, and entities only for those near
// the camera. The culling queues ids on the backlog, the drain turns them
// into entities a few per frame, and the server's messages keep the records
// current. It sits in this lower library, as the unit mirror does, because
// the unit orders read it (the hovered building's owner, kind and
// completion) and the buildings read the units in turn.

#include <cstdint>
#include <deque>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "kelvo/engine/world.hpp"
#include "kelvo/protocol/records.hpp"

namespace game::buildings {

// Resource. An id is in `spawned` only while its root entity exists, and
// `queued` holds exactly the ids in `backlog`.
struct BuildingRegistry {
  // The last record received for each building.
  std::unordered_map<std::uint64_t, protocol::BuildingRecord> records;
  // The root entity drawing a building, while it is drawn.
  std::unordered_map<std::uint64_t, engine::Entity> spawned;
  // Ids waiting to be spawned, in the order the culling found them.
  std::deque<std::uint64_t> backlog;
  std::unordered_set<std::uint64_t> queued;
};

// Resource: the building under the pointer, none while there is none.
struct HoveredBuilding {
  std::optional<std::uint64_t> id;
};

}  // namespace game::buildings
