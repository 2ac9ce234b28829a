#pragma once
// Loading what the buildings draw with: one composite description per kind
// from "assets/composites/<key>.json", replaced by a small description built
// here when the file cannot be read (so every kind always has one and
// start-up never stops on a bad file), the two models those fallbacks use,
// the kinds' footprints, the ghost and construction materials, and the world
// atlas the placement checks sample.

#include <array>
#include <string_view>

#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "game/building_assets.hpp"
#include "kelvo/engine/app.hpp"
#include "kelvo/engine/asset.hpp"
#include "kelvo/engine/render/material.hpp"

namespace game::buildings {

// The models of the Warehouse and House fallbacks, in `BuildingAssets::models` order.
inline constexpr std::array<std::string_view, 2> FALLBACK_MODELS{
    "models/buildings/SM_Bld_Preset_Outhouse_01_Optimized.glb",
    "models/buildings/house/SM_Bld_House_Floor_Wood_01.glb",
};

// The name the interface shows a kind by ("Palisade", "Town Hall").
std::string_view display_name(protocol::BuildingKind kind);

// "assets/composites/<key>.json", relative to the working directory.
std::string composite_file(protocol::BuildingKind kind);

// The description a kind gets when its file cannot be read: the Warehouse
// and House draw their fallback model, the other kinds nothing.
::composite::CompositeDef fallback_composite(protocol::BuildingKind kind);

// A see-through lit material: the colour in sRGB with its alpha, the glow in linear.
engine::render::Material translucent_material(glm::vec4 srgb_alpha, glm::vec3 emissive);
engine::render::Material valid_ghost_material();
engine::render::Material invalid_ghost_material();
engine::render::Material construction_site_material();

// Start-up: inserts `BuildingAssets` and `BuildingAtlas`; a description that
// cannot be read is logged and replaced by the kind's fallback.
void setup_building_assets(engine::ResMut<engine::AssetServer> server,
                           engine::ResMut<engine::Assets<engine::render::Material>> materials,
                           engine::Commands commands);

}  // namespace game::buildings
