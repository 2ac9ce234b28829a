#pragma once
// Processed atlas tiles: one tile of heights and biome classes widened by an
// 8-sample border from its neighbours, cleaned of sea-level artefacts,
// smoothed, with lakes levelled and shores blended, then cut back to 65 x 65.
// Chunks of levels 7 to 10 share their level-6 tile (up to 256 of them), so
// processed tiles live in one process-wide cache of at most 385 tiles.

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "kelvo/core/atlas.hpp"
#include "planet/chunk.hpp"
#include "rivers/river_index.hpp"

namespace planet {

inline constexpr std::uint8_t WATER_CLASS = atlas::WATER_CLASS;
inline constexpr std::uint8_t NO_DATA_CLASS = 255;
inline constexpr std::uint8_t RIVER_CLASS = 8;
// The cache is emptied when an insertion finds more entries than this.
inline constexpr std::size_t TILE_CACHE_FLUSH_ABOVE = 384;

struct ProcessedTile {
  std::array<float, SAMPLES> heights{};         // metres, after the whole pipeline
  std::array<std::uint8_t, SAMPLES> biome{};    // after the river-pixel step
  std::array<std::uint8_t, SAMPLES> weight{};   // the biome tile's, unchanged
  // Water at or above sea level: the lowest level carried to it through
  // connected water; elsewhere its height before the shore blend.
  std::array<float, SAMPLES> lake_level{};
  // The water level of the nearest water sample; +infinity where none was reached.
  std::array<float, SAMPLES> shore_level{};
  float relief = 0.0f;  // the height tile's max - min, as a signed 16-bit number
};

// assets/atlas/<layer>/<face>/<level>/<x>_<y>.<extension>
std::filesystem::path atlas_tile_path(std::string_view layer, const ChunkKey& tile, std::string_view extension);

// Both layers of a tile, or nothing as soon as either cannot be read (or holds
// fewer than 65 x 65 samples).
std::optional<std::pair<atlas::HeightTile, atlas::BiomeTile>> load_tile_pair(const ChunkKey& tile);

// The land-cover classes of the atlas `depth` levels below a chunk (level +
// depth at most 6) as one square grid centred on the chunk: its 64 x 2^depth
// + 1 samples a side and `pad` more beyond each edge, read from the
// neighbouring tiles of the same face (repeated at the face's own edge).
struct ClassGrid {
  int edge = 0;  // samples a side, pads included
  std::vector<std::uint8_t> classes;
  std::uint8_t at(int gx, int gy) const { return classes[static_cast<std::size_t>(gx + edge * gy)]; }
};
// Nothing when any tile it needs cannot be read.
std::optional<ClassGrid> finer_classes(const ChunkKey& chunk, int depth, int pad);

// The tile a chunk samples: its own key up to level 6, its level-6 ancestor below.
ChunkKey tile_key(const ChunkKey& chunk);

// The processed tile of a chunk, from the cache or processed and cached; the
// lock is held only to look up and to insert. Nothing (and nothing cached)
// when the tile's own pair cannot be loaded. River pixels need `rivers`.
std::shared_ptr<const ProcessedTile> processed_tile(const ChunkKey& chunk, const rivers::ClientRiverIndex* rivers);

// The processing alone, without the cache.
std::shared_ptr<const ProcessedTile> process_tile(const ChunkKey& tile, const rivers::ClientRiverIndex* rivers);

std::size_t tile_cache_size();

}  // namespace planet
