#pragma once
// What vein rocks are drawn with: the seven rock models (four rocks and three
// smaller chunks, one list: a rock picks any of them), and one fog-aware
// material per ore kind that replaces whatever material a model brings, so
// the ore is told by its colour alone.

#include <array>
#include <string_view>

#include <glm/vec4.hpp>

#include "game/vein_assets.hpp"
#include "kelvo/engine/app.hpp"
#include "kelvo/engine/asset.hpp"
#include "kelvo/engine/render/material.hpp"

namespace game::veins {

inline constexpr std::array<std::string_view, 7> ROCK_MODELS{
    "models/nature/rocks/SM_Env_Rock_01.glb",       "models/nature/rocks/SM_Env_Rock_02.glb",
    "models/nature/rocks/SM_Env_Rock_03.glb",       "models/nature/rocks/SM_Env_Rock_04.glb",
    "models/nature/rocks/SM_Env_Rock_Chunk_01.glb", "models/nature/rocks/SM_Env_Rock_Chunk_02.glb",
    "models/nature/rocks/SM_Env_Rock_Chunk_03.glb",
};

// Per ore kind (Stone, Iron, Clay): linear red, green, blue, then metallic.
inline constexpr std::array<glm::vec4, 3> ORE_COLOURS{
    glm::vec4(0.42f, 0.43f, 0.45f, 0.0f),
    glm::vec4(0.36f, 0.20f, 0.13f, 0.35f),
    glm::vec4(0.62f, 0.34f, 0.16f, 0.0f),
};
inline constexpr float ORE_ROUGHNESS = 0.95f;

// The name a kind is shown with ("Stone", "Iron", "Clay"), empty for another value.
std::string_view kind_name(VeinKind kind);

// The material of an ore kind (0 to 2): the standard material with the
// kind's colour and metallic, roughness 0.95, extended by the fog of war in
// its inert state (no disc, fog off) until the fog writes its discs.
engine::render::Material ore_material(VeinKind kind);

// Start-up: asks for the seven scenes, adds the three materials and inserts
// `VeinAssets`.
void setup_vein_assets(engine::ResMut<engine::AssetServer> server,
                       engine::ResMut<engine::Assets<engine::render::Material>> materials, engine::Commands commands);

}  // namespace game::veins
