#pragma once
// Keeping the drawn buildings in step with the camera and the ground: every
// frame each building entity is stood on the finest terrain loaded so far (a
// building spawned before its chunk settles onto it when the chunk comes),
// and on a timer the records that came near are queued for drawing and the
// entities that went far are taken away. Between the near and the far
// distance nothing changes, so a building never flickers at one distance.

#include "buildings/registry.hpp"
#include "kelvo/engine/app.hpp"
#include "kelvo/engine/render/components.hpp"
#include "kelvo/engine/transform.hpp"
#include "net/settings.hpp"
#include "planet/heights.hpp"

namespace game::buildings {

// From the camera to the sea-level point under a site, times the entity
// detail factor of the graphics settings.
inline constexpr float SPAWN_DISTANCE = 1700.0f;
inline constexpr float DESPAWN_DISTANCE = 2300.0f;

void refresh_building_transforms(engine::Res<planet::TerrainHeights> heights,
                                 engine::Query<const Building&, engine::Mut<engine::Transform>> buildings);

// On a 150 ms timer, from the first 3-D camera; without one nothing changes.
void cull_building_rigs(engine::Res<net::Settings> settings,
                        engine::Query<const engine::GlobalTransform&, engine::With<engine::render::Camera3d>> cameras,
                        engine::ResMut<BuildingRegistry> registry, engine::Commands commands);

}  // namespace game::buildings
