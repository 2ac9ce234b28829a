#pragma once
// The client's mirror of the server's units: every unit the server reported
// (`UnitRegistry::units`), the entity of those near enough to have one, and
// the backlog of units waiting for an entity. Only the server's unit messages
// change the records; the entities come and go with the camera (rig culling
// queues, spawning makes them) and outlive nothing but their unit's record.

#include <cstdint>
#include <optional>
#include <unordered_map>

#include <glm/glm.hpp>

#include "game/unit_registry.hpp"
#include "game/world_messages.hpp"
#include "kelvo/engine/app.hpp"
#include "kelvo/engine/query.hpp"
#include "kelvo/protocol/records.hpp"

namespace game::units {

// On a unit's root entity: a copy of the unit's newest record, the last
// heading seen on its route and whether it stood still at its last placing.
struct Unit {
  protocol::UnitRecord record;
  std::optional<glm::vec3> facing;
  bool settled = false;
};

// Applies the server's unit messages in arrival order: records replaced,
// removed or all dropped, the entities of removed units despawned, and a
// unit's entity given its new record (and placed again by the movement).
void apply_units_messages(engine::MessageReader<UnitsMsg> messages, engine::ResMut<UnitRegistry> registry,
                          engine::Commands commands, engine::Query<engine::Mut<Unit>> units);

}  // namespace game::units
