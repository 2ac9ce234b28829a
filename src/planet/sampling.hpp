#pragma once
// The ground of one chunk as a 65 x 65 grid of samples (both edges included,
// shared with the neighbours): heights interpolated from the processed tile
// with detail noise on the fine levels, biome classes, water levels and the
// coast field, then the river carving (levels 8 to 10), the slope and the
// colours and ground cover.

#include <cstdint>
#include <optional>
#include <vector>

#include <glm/vec2.hpp>
#include <glm/vec4.hpp>

#include "planet/chunk.hpp"
#include "planet/tiles.hpp"
#include "rivers/river_index.hpp"

namespace planet {

struct ChunkSamples {
  std::vector<float> height = std::vector<float>(SAMPLES);                   // metres
  std::vector<std::uint8_t> biome = std::vector<std::uint8_t>(SAMPLES);      // class
  std::vector<std::uint8_t> biome_weight = std::vector<std::uint8_t>(SAMPLES);
  std::vector<float> slope = std::vector<float>(SAMPLES);                    // rise over run
  std::vector<glm::vec4> color = std::vector<glm::vec4>(SAMPLES);            // linear, alpha 1
  std::vector<float> grass = std::vector<float>(SAMPLES);                    // 0..1
  std::vector<float> sand = std::vector<float>(SAMPLES);                     // 0..1
  std::vector<float> river = std::vector<float>(SAMPLES);                    // coverage 0..1
  std::vector<float> river_cut = std::vector<float>(SAMPLES);                // metres removed
  std::vector<float> lake_level = std::vector<float>(SAMPLES);               // metres
  std::vector<float> coast = std::vector<float>(SAMPLES);                    // +1 water, -1 land
  // Over water its surface (at least 0), over land the nearest water's level;
  // +infinity where there is none.
  std::vector<float> water_level;
  ChunkSamples();
};

// Chunks up to this level take their coast field and colours from the atlas
// levels below their own (where those tiles are there), so that coasts and
// borders run between their vertices; their shore is the water fading out
// along the coast field over land sunk just below it.
inline constexpr std::uint8_t FINER_COVER_LEVEL = 4;

// Nothing when the chunk's processed tile cannot be had.
std::optional<ChunkSamples> sample_chunk(const ChunkKey& key, float river_scale, const rivers::ClientRiverIndex* rivers);

// The colour pass, on its own for the terrain probe and tests: biome colour of
// one cell of the processed tile at the sample's own inputs.
struct ColorInputs {
  float height = 0.0f;  // metres
  float coast = 0.0f;
  float latitude = 0.0f;  // radians
  float slope = 0.0f;
  float nv = 0.0f;      // variation noise, -1..1
  float np = 0.0f;      // patch noise, -1..1
  float detail = 1.0f;  // 1 from level 5 on, 0.35 below
};
glm::vec4 biome_color(const ProcessedTile& tile, int a, int b, const ColorInputs& in);
// The same for a class given as it is.
glm::vec4 class_color(std::uint8_t c, const ColorInputs& in);

float grass_of_biome(std::uint8_t c);
float sand_of_biome(std::uint8_t c);
float blend_biome_table(const ProcessedTile& tile, int cx, int cy, float fx, float fy, float (*table)(std::uint8_t));

// IEC 61966-2-1, 8-bit sRGB to linear.
glm::vec3 srgb_to_linear(std::uint8_t r, std::uint8_t g, std::uint8_t b);

}  // namespace planet
