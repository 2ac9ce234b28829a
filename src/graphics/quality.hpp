#pragma once
// The quality tables of the graphics settings: the value a material's
// quality knob takes for each level (a level above 4 counts as 4).

#include <cstdint>

#include "net/settings.hpp"

namespace graphics {

using net::GraphicsConfig;

float terrain_quality(std::uint8_t ground_detail);  // 0, 0.5, 1, 1.4, 1.8
float water_quality(std::uint8_t water);            // 0, 0.55, 1, 1, 1
float sky_quality(std::uint8_t sky_detail);          // 0, 0, 1, 1, 1
float cloud_quality(std::uint8_t clouds);            // 0, 6, 9, 12, 16
// 1 under temporal anti-aliasing, whose accumulation turns a jitter that
// moves every frame into smooth clouds; 0 otherwise (a moving jitter would
// only flicker).
float cloud_jitter(const GraphicsConfig& g);

}  // namespace graphics
