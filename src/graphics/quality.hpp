#pragma once
// The quality tables of the graphics settings: the value a material's
// quality knob takes for each level (a level above 4 counts as 4).

#include <cstdint>

#include "kelvo/engine/render/screen_effects.hpp"
#include "net/settings.hpp"

namespace graphics {

using net::GraphicsConfig;

float terrain_quality(std::uint8_t ground_detail);  // 0, 0.5, 1, 1.4, 1.8
float water_quality(std::uint8_t water);            // 0, 0.55, 1, 1, 1
float sky_quality(std::uint8_t sky_detail);          // 0, 0, 1, 1, 1
float cloud_quality(std::uint8_t clouds);            // 0, 6, 9, 12, 16
// What the culling distances of units, buildings and vein rocks are scaled by.
float entity_detail(std::uint8_t entities);          // 0.35, 0.55, 0.8, 1, 1.25
// 1 under temporal anti-aliasing, whose accumulation turns a jitter that
// moves every frame into smooth clouds; 0 otherwise (a moving jitter would
// only flicker).
float cloud_jitter(const GraphicsConfig& g);
// The ambient occlusion's level for `ssao` 1 to 4 (0 switches it off).
engine::render::AmbientOcclusionQuality ambient_occlusion_quality(std::uint8_t ssao);  // -, low, medium, high, ultra

}  // namespace graphics
