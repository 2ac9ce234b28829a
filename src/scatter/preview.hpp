#pragma once
// The composite editor's live crop patches: one preview under each scatter
// part, rebuilt when the part's values or its X or Z size change, on flat
// ground with a fixed seed, and swaying in a fixed wind under a fixed sun.
// A part that is only moved or turned keeps its preview, whose rotation
// follows the part's so the wind still blows the same way in the world.

#include <optional>
#include <string_view>

#include "composite/components.hpp"
#include "kelvo/engine/asset.hpp"
#include "kelvo/engine/commands.hpp"
#include "kelvo/engine/query.hpp"
#include "kelvo/engine/render/image.hpp"
#include "kelvo/engine/render/material.hpp"
#include "kelvo/engine/render/mesh.hpp"
#include "kelvo/engine/transform.hpp"
#include "scatter/crops.hpp"
#include "scatter/lighting.hpp"
#include "scatter/mesh.hpp"

namespace scatter {

// Every preview grows from this seed, so a rebuilt part shows the same plants.
inline constexpr std::uint64_t PREVIEW_SEED = 0xA55E;

// A preview patch, with the area it was built from.
struct ScatterPreview {
  ScatterArea area;
};

// The growth every preview shows (0 youngest, 1 ripe); clamped where it is
// written into the materials.
struct PreviewGrowth {
  float value = 1.0f;
};

// The growth `KELVO_CROP_GROWTH` asks for: a decimal number, else 1.
float growth_from_env(const std::optional<std::string_view>& value);

using ScatterParts = engine::Query<engine::Entity, const game::composite::CompositeScatter&, const engine::Transform&,
                                   const engine::GlobalTransform&, const engine::Children*>;

void sync_scatter_previews(engine::Res<engine::AssetServer> server, engine::ResMut<PropAtlases> atlases,
                           engine::ResMut<engine::Assets<engine::render::Image>> images,
                           engine::ResMut<engine::Assets<engine::render::Material>> materials,
                           engine::ResMut<engine::Assets<engine::render::Mesh>> meshes, engine::Commands commands,
                           ScatterParts parts, engine::Query<const ScatterPreview&> previews,
                           engine::Query<engine::Mut<ScatterMesh>, engine::With<ScatterPreview>> turns);

void drive_preview_wind(engine::Res<PreviewGrowth> growth,
                        engine::ResMut<engine::Assets<engine::render::Material>> materials, PatchQuery patches);

}  // namespace scatter
