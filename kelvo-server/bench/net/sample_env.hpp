#pragma once
// The sample world the benchmarks' servers read, made once per process; the
// server finds its atlas through KELVO_ATLAS_DIR and its derived data in a
// cache beside it.

#include <cstdlib>

#include "kelvo/testing/sample_world.hpp"
#include "worldgen/composites.hpp"

namespace server_bench {

inline void sample_env() {
  static const kelvo::testing::SampleWorld world = [] {
    worldgen::WorldOptions o;
    o.full_levels = 3;
    o.region_radius = 0.04;
    return kelvo::testing::SampleWorld(o);
  }();
  static const bool ready = [] {
    if (!world.made() || !worldgen::write_composites(world.assets())) std::abort();
    ::setenv("KELVO_ATLAS_DIR", world.atlas().c_str(), 1);
    ::setenv("KELVO_CACHE_DIR", (world.root() / "cache").c_str(), 1);
    return true;
  }();
  (void)ready;
}

}  // namespace server_bench
