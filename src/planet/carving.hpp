#pragma once
// River carving on the three finest levels: land near a river is lowered into
// a channel that follows the river's widths, and each river's ends are first
// continued over the chunk until they reach water, since the river data often
// stops short of the sea.

#include <optional>
#include <span>
#include <vector>

#include <glm/vec3.hpp>

#include "planet/chunk.hpp"
#include "rivers/river_index.hpp"

namespace planet {

struct ChunkSamples;

// Lowers `height` and writes `river` and `river_cut` of the samples near the
// rivers of the chunk; nothing below level 8 or without river data. `dirs` are
// the samples' unit directions.
void carve_rivers(const ChunkKey& key, ChunkSamples& samples, std::span<const glm::dvec3> dirs, float river_scale,
                  const rivers::ClientRiverIndex* rivers);

// The points continuing a river beyond its end E (coming from Q) along a great
// circle until the chunk's coast field shows water, and ten steps further;
// nothing when E is outside the chunk and its 8-sample margin, behind the face,
// or the way leads inland or never reaches water.
std::optional<std::vector<glm::dvec3>> extend_river_mouth(const ChunkKey& key, std::span<const float> coast,
                                                          const glm::dvec3& end, const glm::dvec3& before, double step);

}  // namespace planet
