/*
 * Stands building entities on the terrain and decides by camera distance which records are drawn.
 * Culling only queues ids in the registry's backlog for drawing, but despawns far entities itself
 * and drops them from `spawned`.
 */
#include "buildings/cull.hpp"

#include "buildings/spawn.hpp"
#include "composite/site.hpp"
#include "graphics/quality.hpp"

namespace game::buildings {

void refresh_building_transforms(engine::Res<planet::TerrainHeights> heights,
                                 engine::Query<const Building&, engine::Mut<engine::Transform>> buildings) {
  for (auto [b, transform] : buildings) {
    // Written only where it moved: a settled building marks nothing changed.
    transform.set_if_neq(building_transform(b.record, *heights));
  }
}

void cull_building_rigs(engine::Res<net::Settings> settings,
                        engine::Query<const engine::GlobalTransform&, engine::With<engine::render::Camera3d>> cameras,
                        engine::ResMut<BuildingRegistry> registry, engine::Commands commands) {
  const auto first = cameras.begin();
  if (first == cameras.end()) return;
  if (registry.read().records.empty()) return;
  const glm::vec3 cam = (*first).translation();
  const float f = graphics::entity_detail(settings->graphics.entities);
  // At a detail factor of 0.5 the limits are 850 and 1150, so a building at 1000 stays as it is,
  // drawn or not.
  const float near = SPAWN_DISTANCE * f;
  const float far = DESPAWN_DISTANCE * f;
  BuildingRegistry& reg = *registry;
  for (const auto& [id, record] : reg.records) {
    const float d = glm::length(glm::vec3(record.position) * composite::PLANET_RADIUS - cam);
    if (const auto drawn = reg.spawned.find(id); drawn != reg.spawned.end()) {
      if (d > far) {
        commands.despawn(drawn->second);
        // Erased last, since this invalidates `drawn`; the loop walks `records`, which stays
        // untouched.
        reg.spawned.erase(drawn);
      }
    } else if (d <= near && reg.queued.insert(id).second) {
      reg.backlog.push_back(id);
    }
  }
}

}  // namespace game::buildings
