/*
 * Turns queued building ids into entities, a bounded number per call. The drain takes ids from the
 * front of the registry's backlog, skips those already spawned or without a record, and enters
 * each new root in `spawned`, the map that stops a second one. The transform helpers put the root
 * on the terrain heights known at that moment.
 */
#include "buildings/spawn.hpp"

#include "composite/site.hpp"
#include "composite/spawn.hpp"

namespace game::buildings {

float site_half_length(protocol::BuildingKind kind) {
  return kind == protocol::BuildingKind::WallSegment ? 1.175f : 0.0f;
}

engine::Transform building_transform(const protocol::BuildingRecord& record, const planet::TerrainHeights& heights) {
  return composite::site_transform(record.position, record.heading, heights, site_half_length(record.kind));
}

void drain_building_backlog(engine::Res<BuildingAssets> assets, engine::Res<engine::AssetServer> server,
                            engine::Res<planet::TerrainHeights> heights, engine::ResMut<BuildingRegistry> registry,
                            engine::Commands commands) {
  if (registry->backlog.empty()) return;
  BuildingRegistry& reg = *registry;
  for (std::size_t taken = 0; taken < SPAWNS_PER_FRAME && !reg.backlog.empty(); ++taken) {
    const std::uint64_t id = reg.backlog.front();
    reg.backlog.pop_front();
    // Leaves `queued` together with the backlog, even if the id is skipped below, so that the two
    // keep agreeing.
    reg.queued.erase(id);
    if (reg.spawned.contains(id)) continue;
    const auto found = reg.records.find(id);
    if (found == reg.records.end()) continue;
    const protocol::BuildingRecord record = found->second;
    const auto def = assets->composites.find(record.kind);
    const engine::Entity root =
        commands
            .spawn(Building{record}, building_transform(record, *heights), engine::GlobalTransform{},
                   engine::Visibility::Inherited, engine::InheritedVisibility{})
            .with_children([&](engine::ChildSpawner& below) {
              // Every kind has a description (fallbacks included); the check
              // keeps a hand-made asset set from crashing the frame.
              if (def != assets->composites.end()) composite::spawn_composite(below, *server, def->second, std::nullopt);
            })
            .id();
    // Entered at once, so the same id met again later in this loop is skipped.
    reg.spawned.emplace(id, root);
  }
}

}  // namespace game::buildings
