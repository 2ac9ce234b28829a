#pragma once
// What unit rigs are made of, asked for once at start-up: the three character
// scenes, the one animation graph every rig shares (eleven clip nodes: the
// eight clips, and idle, walking and running again for the lower body only),
// the six hand-object scenes, and the mesh and material of the selection
// ring. Loading runs in the background; users act once a handle is loaded.

#include <cstdint>

#include "game/unit_assets.hpp"
#include "kelvo/engine/animation/graph.hpp"
#include "kelvo/engine/asset.hpp"
#include "kelvo/engine/gltf/loader.hpp"
#include "kelvo/engine/render/material.hpp"
#include "kelvo/engine/render/mesh.hpp"

namespace game::units {

// Mask groups of the unit graph (bits of a node's mask). A bone is in one of
// them by its name (`classify_bone`); a node with a group's bit set leaves
// that group's bones alone.
inline constexpr std::uint32_t MASK_GROUP_BODY = 0;   // legs, hips, lower spine, the rest
inline constexpr std::uint32_t MASK_GROUP_UPPER = 1;  // head, neck, upper spine, shoulders, arms, hands


// The flat annulus under a selected unit: in its local XY plane facing +Z,
// radii 0.55 and 0.7, 32 segments.
engine::render::Mesh ring_mesh();
// Translucent green, unlit, both faces, drawn in front of the ground it lies on.
engine::render::StandardMaterial ring_material();

// Start-up: asks for every asset and inserts `UnitAssets`.
void setup_unit_assets(engine::ResMut<engine::AssetServer> server,
                       engine::ResMut<engine::Assets<engine::animation::AnimationGraph>> graphs,
                       engine::ResMut<engine::Assets<engine::render::Mesh>> meshes,
                       engine::ResMut<engine::Assets<engine::render::Material>> materials, engine::Commands commands);

}  // namespace game::units
