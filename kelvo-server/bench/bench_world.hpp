#pragma once
// The sample world the server's benchmarks read: the whole default one, or
// in a smoke run (kelvo/testing/bench.hpp) the small one the server's tests
// use, atlas levels 0 to 3 everywhere, which is made in seconds even under
// the sanitizers.

#include "kelvo/testing/bench.hpp"
#include "worldgen/make_world.hpp"

namespace server_bench {

inline worldgen::WorldOptions bench_world_options() {
  worldgen::WorldOptions o;
  if (kelvo::testing::bench_smoke()) {
    o.full_levels = 3;
    o.region_radius = 0.04;
  }
  return o;
}

}  // namespace server_bench
