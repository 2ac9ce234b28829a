#pragma once
// A small world for the site rules: level-6 atlas tiles on face 0 written to
// a temporary directory (flat sparse grass, dense woods, a water square, a
// ramp), an in-memory river index, and empty building and vein mirrors the
// cases fill.

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <glm/vec3.hpp>

#include "buildings/site_rules.hpp"
#include "kelvo/core/cube.hpp"
#include "kelvo/core/sphere.hpp"
#include "kelvo/testing/temp_dir.hpp"
#include "planet/tree_points.hpp"

namespace game::buildings::test {

// Flat grass at 300 m with 2 % weight: no tree can stand.
inline constexpr cube::ChunkKey SPARSE{32, 32, 0, 6};
// Flat grass at 300 m with 200 % weight: trees wherever a cell's draw allows.
inline constexpr cube::ChunkKey WOODS{34, 32, 0, 6};
// Water 30 m deep.
inline constexpr cube::ChunkKey WATER{36, 32, 0, 6};
// Sparse grass rising 40 m per sample along u.
inline constexpr cube::ChunkKey RAMP{38, 32, 0, 6};

struct SiteFixture {
  kelvo::testing::TempDir dir{"kelvo-site-rules"};
  std::unique_ptr<atlas::Atlas> atlas;
  rivers::ClientRiverIndex river_index;
  footprint::Footprints footprints;
  BuildingRegistry buildings;
  veins::VeinRegistry veins;
  bool with_rivers = true;
  std::uint64_t seed_hash = planet::tree_seed_hash(517194);

  SiteFixture();
  SiteWorld world() const {
    return SiteWorld{*atlas, with_rivers ? &river_index : nullptr, seed_hash, footprints, buildings, veins};
  }
};

// The centre of a tile, and a point `units` along the surface from a
// direction on its first tangent axis.
glm::dvec3 centre(const cube::ChunkKey& key);
glm::dvec3 offset(const glm::dvec3& from, double units);
// The arc between two directions as the rules measure it: the site taken as
// the rules take it, normalised.
inline double arc(const glm::dvec3& a, const glm::dvec3& b) {
  return sphere::distance(sphere::normalise(a), sphere::normalise(sphere::normalise(b)));
}

}  // namespace game::buildings::test
