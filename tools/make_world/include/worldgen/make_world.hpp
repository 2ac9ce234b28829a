#pragma once
// The deterministic sample world: an atlas of heights and biome classes
// (every tile of the coarse levels, level 6 over the spawn region) and a river
// list, written under an assets root. The same options always give the same
// bytes. The building composites that complete it need the building catalogue
// and come from worldgen/composites.hpp, so that this part stays below the
// protocol layer (kelvo-core's tests use it).

#include <cstdint>
#include <filesystem>
#include <vector>

#include <glm/vec3.hpp>

#include "kelvo/base/error.hpp"

namespace worldgen {

struct WorldOptions {
  std::filesystem::path out;  // the assets root: atlas/ and composites/ go below it
  std::uint64_t seed = 20261217;
  // Every tile of levels min_full_level..full_levels is written.
  int min_full_level = 0;
  int full_levels = 5;
  // Level-6 tiles cover this angular radius (radians) around the spawn point,
  // and so do the tiles of the levels between full_levels and 6.
  double region_radius = 0.12;
  double spawn_lat_deg = 42.5;
  double spawn_lon_deg = 12.5;
  bool rivers = true;
  unsigned threads = 0;  // 0: up to 8 hardware threads
};

struct WorldSummary {
  std::size_t height_tiles = 0;
  std::size_t biome_tiles = 0;
  std::size_t level6_tiles = 0;
  std::size_t rivers = 0;
};

kelvo::Result<WorldSummary> make_world(const WorldOptions& options);

// The generator's ground, in metres, for tests that compare against tiles.
double height_at(std::uint64_t seed, const glm::dvec3& dir, const WorldOptions& options);

// The unit direction of a latitude and longitude in degrees.
glm::dvec3 lat_lon_dir(double lat_deg, double lon_deg);

}  // namespace worldgen
