#pragma once
// The terrain material, made once at start-up: the standard material (rough,
// opaque, lit) extended by the grass extension, whose shader samples a baked
// volume of value noise instead of evaluating noise analytically per pixel.

#include "kelvo/engine/asset.hpp"
#include "kelvo/engine/commands.hpp"
#include "kelvo/engine/render/image.hpp"
#include "kelvo/engine/render/material.hpp"
#include "kelvo/engine/system.hpp"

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

}  // namespace planet
