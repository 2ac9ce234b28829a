#pragma once
// A sample world made by the generator of tools/make_world in a temporary
// directory of its own: <root>/assets/atlas/... (no building composites, which
// need the protocol layer: worldgen/composites.hpp writes them).

#include <filesystem>

#include <glm/vec3.hpp>

#include "kelvo/base/error.hpp"
#include "kelvo/testing/temp_dir.hpp"
#include "worldgen/make_world.hpp"

namespace kelvo::testing {

// The smallest world the ore veins can be generated on: level 3 (their
// coarse test) everywhere and level 6 over the spawn's start territory.
inline worldgen::WorldOptions vein_world_options() {
  worldgen::WorldOptions o;
  o.min_full_level = 3;
  o.full_levels = 3;
  o.region_radius = 0.03;
  return o;
}

class SampleWorld {
 public:
  // Generates at once; `options.out` is replaced by <root>/assets.
  explicit SampleWorld(worldgen::WorldOptions options);

  // What the generator made, or why it failed.
  const kelvo::Result<worldgen::WorldSummary>& made() const { return made_; }
  const worldgen::WorldOptions& options() const { return options_; }

  // The temporary directory holding the world; free for a test's other files.
  const std::filesystem::path& root() const { return dir_.path(); }
  const std::filesystem::path& assets() const { return options_.out; }
  std::filesystem::path atlas() const { return options_.out / "atlas"; }
  // The unit direction of the spawn point the region was made around.
  glm::dvec3 spawn() const;

 private:
  TempDir dir_;
  worldgen::WorldOptions options_;
  kelvo::Result<worldgen::WorldSummary> made_;
};

}  // namespace kelvo::testing
