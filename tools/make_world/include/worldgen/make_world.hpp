#pragma once
// The deterministic sample world: an atlas of heights and biome classes
// (every tile of the coarse levels, level 6 and optionally the levels between
// over the spawn region) and a river
// list, written under an assets root. The same options always give the same
// bytes. The building composites that complete it need the building catalogue
// and come from worldgen/composites.hpp, so that this part stays below the
// protocol layer (kelvo-core's tests use it).
//
// The relief is noise shaped into continents, shelves, plains, hills and
// mountain ranges, with the land around the spawn laid out by hand: a plain
// for the capital, a lake basin, a valley leading from the mountains past the
// spawn to the coast. Over a fixed disc around the spawn (HYDRO_RADIUS, the
// same whatever the options) the water is worked out on the level-6 pixel
// grid: depressions fill into lakes that spill, water runs downhill into
// rivers that join and widen towards the sea or a lake, and the rivers carve
// their valleys. So a small test world holds exactly the lake and rivers of
// the game's world, only fewer of its tiles.

#include <cstdint>
#include <filesystem>
#include <vector>

#include <glm/vec3.hpp>

#include "kelvo/base/error.hpp"

namespace worldgen {

// Angular radius of the disc whose lakes and rivers are worked out.
inline constexpr double HYDRO_RADIUS = 0.2;

struct WorldOptions {
  std::filesystem::path out;  // the assets root: atlas/ and composites/ go below it
  std::uint64_t seed = 20261217;
  // Every tile of levels min_full_level..full_levels is written.
  int min_full_level = 0;
  int full_levels = 5;
  // Level-6 tiles cover this angular radius (radians) around the spawn point.
  double region_radius = 0.19;
  // The region also holds the tiles of the levels from this one up to 5 that
  // the full levels leave out (a small world with the detail the client's
  // level-5 readers want near the spawn).
  int region_from_level = 6;
  double spawn_lat_deg = 42.5;
  double spawn_lon_deg = 12.5;
  // The vein seed of the world the game's own server starts on this data
  // (its world seed): the knoll of the capital's plain stands under one of
  // its veins.
  std::uint64_t vein_seed = 517194;
  bool rivers = true;
  unsigned threads = 0;  // 0: up to 8 hardware threads
};

struct WorldSummary {
  std::size_t height_tiles = 0;
  std::size_t biome_tiles = 0;
  std::size_t level6_tiles = 0;
  std::size_t rivers = 0;
  std::size_t lakes = 0;
};

kelvo::Result<WorldSummary> make_world(const WorldOptions& options);

// The generator's relief before lakes and rivers are worked in, in metres.
double height_at(std::uint64_t seed, const glm::dvec3& dir, const WorldOptions& options);

// The unit direction of a latitude and longitude in degrees.
glm::dvec3 lat_lon_dir(double lat_deg, double lon_deg);

}  // namespace worldgen
