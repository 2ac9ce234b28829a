#pragma once
// The terrain material, made once at start-up: the standard material (rough,
// opaque, lit) extended by the grass extension, whose shader samples a baked
// volume of value noise instead of evaluating noise analytically per pixel.

#include <optional>
#include <span>

#include <glm/vec3.hpp>

#include "kelvo/engine/asset.hpp"
#include "kelvo/engine/commands.hpp"
#include "kelvo/engine/query.hpp"
#include "kelvo/engine/render/camera_math.hpp"
#include "kelvo/engine/render/components.hpp"
#include "kelvo/engine/render/image.hpp"
#include "kelvo/engine/render/material.hpp"
#include "kelvo/engine/system.hpp"
#include "kelvo/engine/transform.hpp"
#include "planet/resources.hpp"

namespace planet {

// 128 x 128 x 128 texels of one 8-bit channel (x fastest, then y, then z):
// trilinear value noise on a wrapped 64-cell lattice, 2 texels a cell, so it
// tiles on all three axes under repeat addressing. The same bytes on every
// start and every machine.
engine::render::Image noise_texture();

// The terrain's standard-material values.
engine::render::StandardMaterial terrain_standard();

// Start-up: the noise volume and the terrain material; inserts TerrainMaterial.
void setup_material(engine::ResMut<engine::Assets<engine::render::Material>> materials,
                    engine::ResMut<engine::Assets<engine::render::Image>> images, engine::Commands commands);

// Whether the ground detail can show on some drawn chunk: one of the eyes
// nearer than `range` to a chunk's box (world space), or a chunk whose box is
// not known yet (just built: its bounds come at the end of the frame). With
// no eye nothing is ruled out.
bool ground_detail_in_reach(std::span<const glm::vec3> eyes, std::span<const std::optional<engine::render::Aabb>> boxes,
                            float range);

// PostUpdate, after the transforms: the terrain program leaves the ground
// detail out (materials::GROUND_DETAIL_OUT_OF_REACH) while every drawn
// chunk lies beyond its reach from every 3-D camera, where it would add
// exactly nothing, and takes it back as soon as one comes within it. The
// material changes only when that answer does.
void fit_ground_detail(engine::Res<ChunkStore> store, engine::Res<RenderSet> drawn,
                       std::optional<engine::Res<TerrainMaterial>> terrain,
                       std::optional<engine::Res<engine::render::MeshBounds>> bounds,
                       engine::Query<const engine::GlobalTransform&, engine::With<engine::render::Camera3d>> cameras,
                       engine::Query<const engine::render::Mesh3d&, const engine::GlobalTransform&> meshes,
                       engine::ResMut<engine::Assets<engine::render::Material>> materials);

}  // namespace planet
