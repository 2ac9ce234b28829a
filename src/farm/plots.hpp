#pragma once
// The fields, gardens and yards of completed buildings, painted by the
// terrain shader: every ground part of a building kind's composite becomes
// a rectangle on the ground around each completed building of that kind,
// at most 64 of them, the nearest to the camera when there are more.

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "buildings/registry.hpp"
#include "game/building_assets.hpp"
#include "kelvo/core/composite.hpp"
#include "kelvo/core/farm.hpp"
#include "kelvo/engine/asset.hpp"
#include "kelvo/engine/query.hpp"
#include "kelvo/engine/render/components.hpp"
#include "kelvo/engine/render/material.hpp"
#include "kelvo/engine/transform.hpp"
#include "materials/farm.hpp"
#include "planet/resources.hpp"

namespace farm {

// One ground part of a building kind, read once.
struct PlotTemplate {
  composite::GroundPatch patch;
  const FarmSurface* surface = &SURFACES[0];
};

// Resource: the ground parts of every building kind, filled once.
struct PlotCache {
  std::unordered_map<std::uint8_t, std::vector<PlotTemplate>> kinds;
};

// The ground parts of each of the twelve kinds; a kind without a composite
// is logged ("composite mancante per un tipo di edificio") and gets none.
void fill_plot_cache(PlotCache& cache, const game::buildings::BuildingAssets& assets);

// A plot around a building standing at `building` (its scale ignored).
materials::FieldRect plot_rect(const PlotTemplate& plot, const engine::Transform& building);

// At most 64 plots: with more, the nearest to `camera` (stable, in the
// total order of floats); else the gathered order. The rest of the block
// holds the empty rect.
struct PlotCandidate {
  float key = 0.0f;  // squared distance to the camera
  materials::FieldRect rect;
};
materials::FieldsUniform fields_block(std::vector<PlotCandidate> plots);

// Whether `fields` differs from the block the material holds: a NaN never
// compares equal, so a block holding one is always written.
bool fields_differ(const engine::render::Material& terrain, const materials::FieldsUniform& fields);

void sync_fields_to_terrain(
    engine::Query<const game::buildings::Building&, const engine::GlobalTransform&> buildings,
    std::optional<engine::Res<game::buildings::BuildingAssets>> assets,
    std::optional<engine::Res<planet::TerrainMaterial>> terrain,
    engine::ResMut<engine::Assets<engine::render::Material>> materials, engine::ResMut<PlotCache> cache,
    engine::Query<const engine::GlobalTransform&, engine::With<engine::render::Camera3d>> cameras);

}  // namespace farm
