/*
 * Folds the server's vein messages into the registry, in the order they arrive. Amounts and
 * exhausted ids are kept apart from the generated veins, and a vein named in either list loses its
 * patch, since the rocks shown depend on the amount left.
 */
#include "veins/registry.hpp"

#include <type_traits>
#include <variant>

#include "planet/world_data.hpp"

namespace game::veins {

std::uint64_t vein_cell(const glm::dvec3& dir) { return planet::vein_bucket_key(dir); }

void apply_vein_messages(engine::MessageReader<VeinsMsg> messages, engine::ResMut<VeinRegistry> registry,
                         engine::Commands commands) {
  if (messages.is_empty()) return;
  VeinRegistry& reg = *registry;
  const auto forget = [&](VeinId id) {
    if (const auto patch = reg.forget_patch(id)) commands.despawn(*patch);
  };
  for (const VeinsMsg& m : messages.read()) {
    std::visit(
        [&](const auto& v) {
          using V = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<V, VeinsMsg::Reset>) {
            // Only what the server said is dropped; the generated veins stay.
            reg.server_amounts.clear();
            reg.depleted.clear();
          } else if constexpr (std::is_same_v<V, VeinsMsg::Amounts>) {
            for (const protocol::VeinAmount& a : v.veins) {
              const VeinId id{a.id};
              // 0 is an emptied vein in an amount list; the amount it had
              // stays until the exhausted list or a reset replaces it.
              if (a.amount != 0) reg.server_amounts.insert_or_assign(id, a.amount);
              else reg.depleted.insert(id);
              // Done for a non-zero amount too: the patch standing was built for the old one.
              forget(id);
            }
          } else {
            for (const VeinId id : v.ids) {
              reg.depleted.insert(id);
              // Unlike a 0 in an amount list, this also removes the stored amount.
              reg.server_amounts.erase(id);
              forget(id);
            }
          }
        },
        m.msg);
  }
}

}  // namespace game::veins
