/*
 * Applies queued unit messages to the registry and to the live entities in one pass. The
 * registry's maps change at once, so a later message in the same batch sees them, while despawns
 * wait in the command queue. New record data skips that queue and is written straight into the
 * `Unit` component.
 */
#include "units/registry.hpp"

#include <algorithm>

namespace game::units {

void apply_units_messages(engine::MessageReader<UnitsMsg> messages, engine::ResMut<UnitRegistry> registry,
                          engine::Commands commands, engine::Query<engine::Mut<Unit>> units) {
  if (messages.is_empty()) return;
  UnitRegistry& reg = *registry;
  for (const UnitsMsg& m : messages.read()) {
    std::visit(
        [&](const auto& v) {
          using V = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<V, UnitsMsg::Clear>) {
            for (const auto& [id, entity] : reg.entities) commands.despawn(entity);
            reg.entities.clear();
            reg.units.clear();
            reg.spawn_backlog.clear();
            reg.queued.clear();
          } else if constexpr (std::is_same_v<V, UnitsMsg::Upsert>) {
            for (const protocol::UnitRecord& r : v.units) {
              reg.units.insert_or_assign(r.id, r);
              auto e = reg.entities.find(r.id);
              // A unit without an entity keeps its new record in the registry alone.
              if (e == reg.entities.end()) continue;
              if (auto unit = units.get(e->second)) {
                (*unit)->record = r;
                (*unit)->settled = false;  // placed again by the next movement pass
              }
            }
          } else {
            for (const protocol::UnitId unit : v.ids) {
              const std::uint64_t id = unit.value;
              reg.units.erase(id);
              // Asking `queued` first spares the linear scan of the backlog for ids that are not
              // waiting in it.
              if (reg.queued.erase(id) > 0) std::erase(reg.spawn_backlog, id);
              if (auto e = reg.entities.find(id); e != reg.entities.end()) {
                commands.despawn(e->second);
                reg.entities.erase(e);
              }
            }
          }
        },
        m.msg);
  }
}

}  // namespace game::units
