/*
 * Turns ids waiting in the registry's backlog into root entities and files each entity under its
 * unit id. An id whose unit has left the registry, or which already has an entity, is dropped.
 */
#include "units/spawn.hpp"

#include "units/anim.hpp"
#include "units/rig.hpp"
#include "veins/scale.hpp"

namespace game::units {

const engine::Handle<engine::gltf::GltfSceneAsset>& character_scene(const UnitAssets& assets,
                                                                    const protocol::UnitRecord& record) {
  // Even ids get the male peasant and odd ids the female, so a unit keeps its look when it is
  // despawned and spawned again.
  if (record.kind == protocol::UnitKind::Villager) {
    return record.id % 2 == 0 ? assets.peasant_male_scene : assets.peasant_female_scene;
  }
  return assets.king_scene;
}

void drain_spawn_backlog(engine::ResMut<UnitRegistry> registry, std::optional<engine::Res<UnitAssets>> assets,
                         engine::Commands commands) {
  // Without the assets nothing leaves the backlog, so no unit is lost.
  if (!assets || registry.read().spawn_backlog.empty()) return;
  UnitRegistry& reg = *registry;
  const float s = veins::unit_scale();
  // Ids count whether they spawn or are skipped.
  for (std::size_t taken = 0; taken < SPAWNS_PER_FRAME && !reg.spawn_backlog.empty(); ++taken) {
    const std::uint64_t id = reg.spawn_backlog.front();
    reg.spawn_backlog.pop_front();
    // Erased before the skips below, so that a dropped id does not stay marked as queued.
    reg.queued.erase(id);
    if (reg.entities.contains(id)) continue;
    auto record = reg.units.find(id);
    if (record == reg.units.end()) continue;
    engine::Transform t;
    t.scale = glm::vec3(s);
    const engine::Entity e =
        commands
            .spawn(Unit{record->second, std::nullopt, false}, AnimState{}, AnimRig{false},
                   engine::gltf::SceneRoot{character_scene(**assets, record->second)}, t, engine::Visibility::Inherited)
            .id();
    // Filed within the loop, so a second copy of the id further back in the backlog meets the
    // check above and spawns no twin.
    reg.entities.emplace(id, e);
  }
}

}  // namespace game::units
