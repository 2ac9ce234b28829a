#pragma once
// River ribbons: strips of water laid over one chunk's terrain along the
// rivers near it, with round caps at the ends and at sharp bends, lifted a
// little per river so overlapping ribbons do not fight. Every three vertices
// form a triangle (no index list).

#include <cstdint>
#include <optional>
#include <span>

#include "planet/chunk.hpp"
#include "planet/records.hpp"
#include "rivers/river_index.hpp"

namespace planet {

struct ChunkSamples;

// Nothing when no vertex was emitted. `exaggeration` turns sample metres into
// game units (x exaggeration / 500).
std::optional<MeshBuffers> build_ribbons(const ChunkKey& key, std::span<const std::uint32_t> river_ids,
                                         const rivers::ClientRiverIndex& data, const ChunkSamples& samples,
                                         float exaggeration, float river_scale);

}  // namespace planet
