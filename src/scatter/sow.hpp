#pragma once
// Crops sown over the scatter parts of complete buildings, once per building
// entity: each part becomes a patch entity below the building with its own
// mesh, standing on the terrain, and its own crop material. A site seen
// under construction is only marked; its completed respawn is a new entity
// and is sown then.

#include <optional>

#include "buildings/registry.hpp"
#include "game/building_assets.hpp"
#include "kelvo/engine/asset.hpp"
#include "kelvo/engine/commands.hpp"
#include "kelvo/engine/query.hpp"
#include "kelvo/engine/render/image.hpp"
#include "kelvo/engine/render/material.hpp"
#include "kelvo/engine/render/mesh.hpp"
#include "kelvo/engine/transform.hpp"
#include "planet/heights.hpp"
#include "scatter/crops.hpp"

namespace scatter {

// Marker of a building entity the sowing has looked at, sown or not.
struct ScatterSown {};

// The crop a part grows: a field's chosen cereal, else the part's own prop.
const CropSpec& crop_for(const std::optional<protocol::Resource>& building_crop, std::string_view prop);

// The layout seed of part `index` (counting every scatter part) of a building.
std::uint64_t part_seed(std::uint64_t building_id, std::size_t index);

void spawn_building_scatter(
    std::optional<engine::Res<game::buildings::BuildingAssets>> assets, engine::Res<engine::AssetServer> server,
    engine::Res<planet::TerrainHeights> heights, engine::ResMut<PropAtlases> atlases,
    engine::ResMut<engine::Assets<engine::render::Image>> images,
    engine::ResMut<engine::Assets<engine::render::Material>> materials,
    engine::ResMut<engine::Assets<engine::render::Mesh>> meshes, engine::Commands commands,
    engine::Query<engine::Entity, const game::buildings::Building&, const engine::Transform&,
                  engine::Without<ScatterSown>>
        buildings);

}  // namespace scatter
