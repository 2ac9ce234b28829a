#pragma once
// Drawing the buildings the culling found near the camera: a few ids a frame
// leave the backlog and become a root entity on the planet with the kind's
// composite below it. The distance is not tested again: an id queued while
// near is spawned even if the camera moved on, and the next culling pass
// takes it away.

#include "buildings/registry.hpp"
#include "game/building_assets.hpp"
#include "kelvo/engine/app.hpp"
#include "kelvo/engine/asset.hpp"
#include "kelvo/engine/transform.hpp"
#include "planet/heights.hpp"

namespace game::buildings {

// Ids taken from the backlog per frame, whatever becomes of them.
inline constexpr std::size_t SPAWNS_PER_FRAME = 64;

// A palisade stretch is levelled between its two ends; every other kind
// stands on the ground under its centre.
float site_half_length(protocol::BuildingKind kind);

// Where a building's root stands on the terrain known so far.
engine::Transform building_transform(const protocol::BuildingRecord& record, const planet::TerrainHeights& heights);

void drain_building_backlog(engine::Res<BuildingAssets> assets, engine::Res<engine::AssetServer> server,
                            engine::Res<planet::TerrainHeights> heights, engine::ResMut<BuildingRegistry> registry,
                            engine::Commands commands);

}  // namespace game::buildings
