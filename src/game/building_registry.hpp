#pragma once
// The client's mirror of the server's buildings, as the features beside the
// buildings read it: the unit orders look up the hovered building's owner,
// kind and completion. It sits in this lower library, as the unit mirror
// does, because the buildings read the units in turn. For now only what
// those readers need; the buildings fill it when they come.

#include <cstdint>
#include <optional>
#include <unordered_map>

#include "kelvo/protocol/records.hpp"

namespace game::buildings {

// Resource: the last record received for each building.
struct BuildingRegistry {
  std::unordered_map<std::uint64_t, protocol::BuildingRecord> records;
};

// Resource: the building under the pointer, none while there is none.
struct HoveredBuilding {
  std::optional<std::uint64_t> id;
};

}  // namespace game::buildings
