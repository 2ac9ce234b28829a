/*
 * Makes a world in the "assets" folder of its own temporary directory, replacing the caller's
 * output path, and keeps the outcome in `made_`.
 */
#include "kelvo/testing/sample_world.hpp"

namespace kelvo::testing {

SampleWorld::SampleWorld(worldgen::WorldOptions options)
    : dir_("kelvo-world"), options_(std::move(options)), made_(kelvo::fail("not made")) {
  options_.out = dir_.path() / "assets";
  made_ = worldgen::make_world(options_);
}

glm::dvec3 SampleWorld::spawn() const { return worldgen::lat_lon_dir(options_.spawn_lat_deg, options_.spawn_lon_deg); }

}  // namespace kelvo::testing
