#pragma once
// The world the headless planet tests build from: one small atlas in a
// temporary directory that becomes the current directory for the whole test
// process (the planet reads "assets/atlas" relative to it, and its tile cache
// is process-wide):
//   face 0: a flat plateau at 300 m (level 0, and the level-6 tiles 31..33 x
//           31..33 under the tree chunks), grassland at full weight;
//   face 1: all sea, 2,000 m deep (level 0);
//   face 4: a water square 30 m deep in 50 m land (level-6 tile 32, 32), a lake
//           at 300 m in 320 m land (tile 20, 20), and a face-edge tile (63, 32)
//           with its neighbour (62, 32);
//   face 3: a coast on level 1 whose level-3 tiles hold it finer (COARSE_COAST).

#include <cstdint>
#include <filesystem>
#include <functional>

#include "kelvo/core/atlas.hpp"
#include "planet/chunk.hpp"
#include "kelvo/engine/asset.hpp"
#include "kelvo/engine/render/mesh.hpp"
#include "planet/tree_layer.hpp"
#include "planet/world_data.hpp"

namespace planet::test {

// Heights and classes of one tile by sample (i along u, j along v).
struct TileShape {
  std::function<std::int16_t(int i, int j)> height;
  std::function<std::uint8_t(int i, int j)> biome;
  std::uint8_t weight = 100;
};

void write_tile(const ChunkKey& key, const TileShape& shape);
// A flat tile of one height and class; the encoded files are made once.
void write_flat_tile(const ChunkKey& key, std::int16_t height, std::uint8_t biome);

// Plateau tiles on face 0 down to level 6 around the face's centre, enough for
// a camera 100 units above it to refine to the finest levels (written once).
void ensure_face0_pyramid();
// The direction of face 0's centre: latitude 0, longitude 90 degrees.
inline constexpr double FACE0_LAT = 0.0;
inline constexpr double FACE0_LON = 1.5707963267948966;

const std::filesystem::path& root();

// Tree models: 0 to 2 common, 3 large, 4 thin, 5 dead, 6 large dead.
const TreeCatalogue& catalogue();

// Stand-in tree models for the tree layers: a cube and a card per model of
// the catalogue above.
TreeModelMeshes stand_in_models(engine::Assets<engine::render::Mesh>& meshes);

// A build world of the fixture: no rivers, the catalogue above, the process's
// atlas sampler and felled cells.
BuildWorld world();

inline constexpr ChunkKey PLATEAU{0, 0, 0, 0};
inline constexpr ChunkKey SEA{0, 0, 1, 0};
inline constexpr ChunkKey WATER_SQUARE{32, 32, 4, 6};
inline constexpr ChunkKey LAKE{20, 20, 4, 6};
inline constexpr ChunkKey FACE_EDGE{63, 32, 4, 6};
inline constexpr ChunkKey COARSE_COAST{0, 0, 3, 1};

}  // namespace planet::test
