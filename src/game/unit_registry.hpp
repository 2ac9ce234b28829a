#pragma once
// The client's mirror of the server's units: every unit the server reported
// (`UnitRegistry::units`), the entity of those near enough to have one, and
// the backlog of units waiting for an entity. The units plugin fills it from
// `UnitsMsg`; features beside the units (the job sounds, the fog of war) read
// it, which is why it sits in this lower library rather than with the units.

#include <cstdint>
#include <deque>
#include <unordered_map>
#include <unordered_set>

#include "kelvo/engine/world.hpp"
#include "kelvo/protocol/records.hpp"

namespace game::units {

// Resource.
struct UnitRegistry {
  std::unordered_map<std::uint64_t, protocol::UnitRecord> units;
  std::unordered_map<std::uint64_t, engine::Entity> entities;
  // Ids waiting for an entity, oldest first; `queued` holds exactly these.
  std::deque<std::uint64_t> spawn_backlog;
  std::unordered_set<std::uint64_t> queued;

  // Puts the id at the back of the backlog unless it waits there already.
  void queue(std::uint64_t id) {
    if (queued.insert(id).second) spawn_backlog.push_back(id);
  }
};

}  // namespace game::units
