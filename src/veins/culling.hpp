#pragma once
// Keeping the rocks right on screen: every rock mesh drawn with its ore's
// material, and, around the camera, the veins that came near queued for a
// patch and the patches that went far (or whose vein is exhausted) gone.
// Between the near and the far radius nothing changes, so a patch never
// flickers at one distance.

#include <cstdint>
#include <optional>

#include "game/vein_assets.hpp"
#include "kelvo/engine/app.hpp"
#include "kelvo/engine/asset.hpp"
#include "kelvo/engine/render/components.hpp"
#include "net/settings.hpp"
#include "veins/patches.hpp"

namespace game::veins {

inline constexpr float NEAR_RADIUS = 380.0f;  // times the entity detail factor
inline constexpr float FAR_RADIUS = 520.0f;

// Every frame: each mesh below a rock that still carries a standard material
// is given its ore's fog-aware one (meshes come when the model's scene is
// instantiated, frames after the rock); a rock of a kind without a material,
// and a mesh with any other extension, keep what they have.
void retint_vein_rocks(std::optional<engine::Res<VeinAssets>> assets,
                       engine::Query<engine::Entity, const VeinRock&> rocks,
                       engine::Query<const engine::Children&> children,
                       engine::Query<const engine::render::MeshMaterial3d&> meshes,
                       engine::Res<engine::Assets<engine::render::Material>> materials, engine::Commands commands);

// On a 150 ms timer: from the first camera, veins within the near radius
// that are neither exhausted nor spawned are queued; spawned patches beyond
// the far radius, or of exhausted veins, despawned. A distance that is not a
// number does neither.
void cull_vein_patches(engine::Res<net::Settings> settings,
                       engine::Query<const engine::GlobalTransform&, engine::With<engine::render::Camera3d>> cameras,
                       engine::ResMut<VeinRegistry> registry, engine::Commands commands);

}  // namespace game::veins
