#pragma once
// The town-hall ghost of the founding: spawned hidden as soon as the
// building models exist, standing under the pointer facing the camera until
// the player turns it with the rotation keys, tinted green over land and red
// over water, and gone with the King and the panel when the founding ends.

#include <optional>

#include "buildings/construction.hpp"
#include "camera/pointer.hpp"
#include "game/building_assets.hpp"
#include "game_state/ghost_state.hpp"
#include "input/state.hpp"
#include "kelvo/engine/app.hpp"
#include "kelvo/engine/asset.hpp"
#include "kelvo/engine/render/components.hpp"
#include "kelvo/engine/render/material.hpp"
#include "placement/components.hpp"
#include "planet/heights.hpp"

namespace game::placement {

// A turn of the rotation keys.
inline constexpr float GHOST_TURN = 0.39269909f;  // pi / 8

// See-through, unlit, fogged, both faces drawn without lighting the back.
engine::render::Material ghost_material(glm::vec4 srgb_alpha, glm::vec3 emissive);
engine::render::Material ghost_land_material();
engine::render::Material ghost_water_material();

void ensure_ghost(std::optional<engine::Res<buildings::BuildingAssets>> assets, engine::Res<engine::AssetServer> server,
                  std::optional<engine::Res<GhostState>> state,
                  engine::Query<engine::Entity, engine::With<TownHallGhost>> ghosts,
                  engine::ResMut<engine::Assets<engine::render::Material>> materials, engine::Commands commands);

void ghost_follow_cursor(engine::Res<input::InputState> input, engine::Res<planet::TerrainHeights> heights,
                         std::optional<engine::ResMut<GhostState>> state, camera::PointerWindows windows,
                         camera::PointerCameras cameras,
                         engine::Query<engine::Mut<engine::Transform>, engine::Mut<engine::Visibility>,
                                       engine::With<TownHallGhost>>
                             ghosts);

void rotate_ghost(engine::Res<input::InputState> input, std::optional<engine::ResMut<GhostState>> state);

void apply_ghost_materials(std::optional<engine::Res<GhostState>> state,
                           engine::Query<engine::Entity, engine::With<TownHallGhost>> ghosts,
                           engine::Query<const engine::Children&> children,
                           buildings::MaterialParts parts, engine::Commands commands);

void despawn_ghost_and_marker(engine::Query<engine::Entity, engine::With<TownHallGhost>> ghosts,
                              engine::Query<engine::Entity, engine::With<CapitalMarker>> markers,
                              engine::Commands commands);

}  // namespace game::placement
