#pragma once
// The small sample world the navigation tests share: coarse levels and the
// level-6 region around the spawn, made once per test binary, with its own
// cache directory.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "kelvo/server/nav/boot.hpp"
#include "kelvo/testing/sample_world.hpp"

namespace nav_test {

inline worldgen::WorldOptions sample_options() {
  worldgen::WorldOptions o;
  o.full_levels = 2;
  o.region_radius = 0.03;
  return o;
}

struct SampleWorld : kelvo::testing::SampleWorld {
  SampleWorld() : kelvo::testing::SampleWorld(sample_options()) {
    EXPECT_TRUE(made()) << (made() ? "" : made().error().chain());
    ::setenv("KELVO_CACHE_DIR", (root() / "cache").c_str(), 1);
    ::unsetenv("KELVO_NO_CACHE");
  }
};

inline SampleWorld& sample() {
  static SampleWorld w;
  return w;
}

// Navigation data over an atlas with its rivers and no veins loaded.
inline std::shared_ptr<nav::NavData> loaded(const std::filesystem::path& atlas) {
  auto data = nav::make_nav_data(atlas);
  nav::build_river_proximity(*data, atlas / "rivers.riv");
  data->veins.set(nav::VeinIndex::build({}));
  return data;
}

}  // namespace nav_test
