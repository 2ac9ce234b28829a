/*
 * Applies the server's building messages, in the order read, to the mirror in BuildingRegistry and
 * to the entities already drawn. `records` holds what is known, `spawned` the entity of a drawn
 * building, and `backlog` with `queued` the ids waiting. Nothing is spawned here: a building not
 * yet drawn only has its record changed.
 */
#include "buildings/registry.hpp"

#include <algorithm>
#include <type_traits>
#include <variant>

namespace game::buildings {

void apply_buildings_messages(engine::MessageReader<BuildingsMsg> messages, engine::ResMut<BuildingRegistry> registry,
                              std::optional<engine::ResMut<PlacementMode>> placement,
                              engine::Query<engine::Mut<Building>> buildings, engine::Commands commands) {
  if (messages.is_empty()) return;
  BuildingRegistry& reg = *registry;
  for (const BuildingsMsg& m : messages.read()) {
    std::visit(
        [&](const auto& v) {
          using V = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<V, BuildingsMsg::Reset>) {
            // The entities go first, as `spawned` is what tells which ones to despawn.
            for (const auto& [id, entity] : reg.spawned) commands.despawn(entity);
            reg.spawned.clear();
            reg.records.clear();
            reg.backlog.clear();
            reg.queued.clear();
          } else if constexpr (std::is_same_v<V, BuildingsMsg::Upsert>) {
            for (const protocol::BuildingRecord& r : v.buildings) {
              const auto old = reg.records.find(r.id);
              // Read before the record is overwritten, or the old state would be lost. An unknown
              // id counts as not built.
              const bool was_built = old != reg.records.end() && old->second.completed;
              reg.records.insert_or_assign(r.id, r);
              const auto drawn = reg.spawned.find(r.id);
              if (drawn == reg.spawned.end()) continue;
              // Only the step from unfinished to finished drops the entity; any other update, such
              // as a new stock, just replaces the record it carries.
              if (!was_built && r.completed) {
                // A finished site looks different: the culling draws it anew.
                commands.despawn(drawn->second);
                reg.spawned.erase(drawn);
                reg.queued.erase(r.id);
              } else if (auto b = buildings.get(drawn->second)) {
                (*b)->record = r;
              }
            }
          } else if constexpr (std::is_same_v<V, BuildingsMsg::Removed>) {
            for (const protocol::BuildingId raw : v.ids) {
              const std::uint64_t id = raw.value;
              reg.records.erase(id);
              // `queued` answers quickly whether the id is waiting, which spares a walk through
              // the whole backlog when it is not.
              if (reg.queued.erase(id) > 0) std::erase(reg.backlog, id);
              if (const auto drawn = reg.spawned.find(id); drawn != reg.spawned.end()) {
                commands.despawn(drawn->second);
                reg.spawned.erase(drawn);
              }
            }
          } else {
            // Without a placement in progress the refusal was only logged.
            if (placement) (**placement).warning = v.reason;
          }
        },
        m.msg);
  }
}

}  // namespace game::buildings
