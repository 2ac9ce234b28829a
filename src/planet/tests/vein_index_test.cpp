// The ore veins' index as the chunk builds read it: the buckets of the
// directions and the question whether a vein lies within 2.6 units.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include <glm/geometric.hpp>

#include "kelvo/core/cube.hpp"
#include "planet/chunk.hpp"
#include "planet/world_data.hpp"

namespace planet {
namespace {

// The direction `units` along the surface from `from` towards `towards`.
glm::dvec3 toward(glm::dvec3 from, glm::dvec3 towards, double units) {
  from = glm::normalize(from);
  const glm::dvec3 w = glm::normalize(towards - glm::dot(towards, from) * from);
  const double a = units / RADIUS;
  return glm::normalize(from * std::cos(a) + w * std::sin(a));
}

TEST(VeinIndex, BucketsOf626PerFaceEdge) {
  // The face's far edges fall into the last bucket, not past it (face 0
  // keeps its edges: ties of the largest component go to it).
  EXPECT_EQ(vein_bucket_key(cube::face_uv_dir(0, 1.0, 0.5)), cube::pack_key(0, 625, 313));
  EXPECT_EQ(vein_bucket_key(cube::face_uv_dir(0, 0.0, 1.0)), cube::pack_key(0, 0, 625));
  EXPECT_EQ(vein_bucket_key(cube::face_uv_dir(4, 0.5 / 626, 625.5 / 626)), cube::pack_key(4, 0, 625));
}

TEST(VeinIndex, AVeinWithin2Point6Units) {
  // A vein just inside bucket 300 of face 4, asked about from bucket 299:
  // the neighbouring buckets are searched too.
  const glm::dvec3 v = cube::face_uv_dir(4, 300.01 / 626, 0.5);
  const glm::dvec3 west = cube::face_uv_dir(4, 290.0 / 626, 0.5);
  set_vein_index(nullptr);
  EXPECT_FALSE(vein_near(v)) << "before any index";
  auto index = std::make_shared<VeinIndex>();
  index->dirs.push_back(v);
  index->buckets[vein_bucket_key(v)].push_back(0);
  set_vein_index(index);
  struct Case {
    double units;
    bool near;
  };
  for (const Case c : {Case{0.0, true}, Case{2.59, true}, Case{2.61, false}, Case{40.0, false}}) {
    const glm::dvec3 q = toward(v, west, c.units);
    EXPECT_EQ(vein_near(q), c.near) << c.units;
    EXPECT_EQ(vein_near(index.get(), q * 3.0), c.near) << "any length of the direction, " << c.units;
  }
  EXPECT_NE(vein_bucket_key(toward(v, west, 2.59)), vein_bucket_key(v));
  EXPECT_FALSE(vein_near(nullptr, v));
  set_vein_index(nullptr);
}

}  // namespace
}  // namespace planet
