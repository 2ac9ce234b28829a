#pragma once
// The sample world a whole server reads in tests (atlas, the building
// composites beside it, room for the navigation cache), made once per test
// binary: its making is the costly part of a server test. Binaries using it
// link kelvo-testing-world and kelvo-worldgen-composites.

#include <gtest/gtest.h>

#include "kelvo/testing/env.hpp"
#include "kelvo/testing/sample_world.hpp"
#include "worldgen/composites.hpp"

namespace kelvo::testing {

inline const SampleWorld& server_sample_world() {
  static const SampleWorld world([] {
    worldgen::WorldOptions o;
    o.full_levels = 3;  // the veins read level 3 everywhere
    o.region_radius = 0.04;
    return o;
  }());
  static const bool composites = [] {
    auto written = worldgen::write_composites(world.assets());
    EXPECT_TRUE(written) << written.error().chain();
    return true;
  }();
  (void)composites;
  return world;
}

// The world a server started in the test process reads: its atlas directory
// and derived-data cache pointed at the sample world while this object lives.
// Whether the world was made is the test's to assert (server_sample_world()).
struct ServerWorldEnv {
  ScopedEnv atlas{"KELVO_ATLAS_DIR"};
  ScopedEnv cache{"KELVO_CACHE_DIR"};
  ServerWorldEnv() {
    atlas.set(server_sample_world().atlas().string());
    cache.set((server_sample_world().root() / "cache").string());
  }
};

}  // namespace kelvo::testing
