// The building stand-ins read back through the game's glTF reader: a model
// per kind with the two materials the composites recolour, as large as the
// kind's colliders, sampling the atlas's white cell; and the two models of
// the game's code fallbacks.

#include <gtest/gtest.h>

#include <algorithm>
#include <string_view>

#include "kelvo/base/file.hpp"
#include "kelvo/engine/gltf/document.hpp"
#include "kelvo/testing/temp_dir.hpp"
#include "standins/buildings.hpp"
#include "standins/standins.hpp"

namespace {

struct Bounds {
  glm::vec3 lo{1e9f}, hi{-1e9f};
};

Bounds bounds_of(const engine::gltf::GltfDocument& doc) {
  Bounds b;
  for (const auto& mesh : doc.meshes) {
    for (const auto& prim : mesh.primitives) {
      for (const glm::vec3& p : prim.mesh.positions) {
        b.lo = glm::min(b.lo, p);
        b.hi = glm::max(b.hi, p);
      }
    }
  }
  return b;
}

TEST(StandinBuildings, EveryKindHasRoofAndWallAndTheSizeOfItsColliders) {
  kelvo::testing::TempDir dir;
  const std::string_view only[] = {"buildings"};
  ASSERT_TRUE(standins::write_all(dir.path(), only));
  struct Case {
    std::string_view key;
    glm::vec3 lo, hi;  // the colliders' extent, x and z; y from the ground to the top
  };
  const Case cases[] = {
      {"warehouse", {-5, 0, -4}, {5, 5, 4}},
      {"house", {-3, 0, -3}, {3, 5, 3}},
      {"town_hall", {-7, 0, -8}, {9, 12, 6}},
      {"wall_segment", {-1.175f, 0, -0.5f}, {1.175f, 3, 0.5f}},
      {"watch_tower", {-2, 0, -2}, {2, 10, 2}},
      {"cereal_field", {-10.75f, 0, -1.25f}, {-8.25f, 2.5f, 1.25f}},
      {"pasture", {-11.75f, 0, -1.25f}, {-9.25f, 2.5f, 1.25f}},
      {"vegetable_garden", {-7.75f, 0, -1.25f}, {-5.25f, 2.5f, 1.25f}},
      {"fishing_pier", {-1.5f, 0, -2}, {1.5f, 1, 8}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    const auto bytes = kelvo::read_file(dir.path() / "models/buildings" / (std::string(c.key) + ".glb"));
    ASSERT_TRUE(bytes);
    auto doc = engine::gltf::parse_gltf(*bytes, dir.path());
    ASSERT_TRUE(doc) << doc.error().chain();
    std::vector<std::string> names;
    for (const auto& m : doc->materials) names.push_back(m.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Wall", "Roof"}));
    const Bounds b = bounds_of(*doc);
    for (int axis = 0; axis < 3; ++axis) {
      SCOPED_TRACE(axis);
      // Within the colliders and filling them to a few tenths.
      EXPECT_GE(b.lo[axis], c.lo[axis] - 0.25f);
      EXPECT_LE(b.lo[axis], c.lo[axis] + 0.5f);
      EXPECT_LE(b.hi[axis], c.hi[axis] + 0.25f);
      EXPECT_GE(b.hi[axis], c.hi[axis] - 0.5f);
    }
    for (const auto& mesh : doc->meshes) {
      for (const auto& prim : mesh.primitives) {
        EXPECT_TRUE(prim.mesh.colors.empty()) << "the material's colour is all there is";
        ASSERT_EQ(prim.mesh.uv0.size(), prim.mesh.positions.size());
        EXPECT_TRUE(std::all_of(prim.mesh.uv0.begin(), prim.mesh.uv0.end(),
                                [](glm::vec2 uv) { return uv.x < 0.25f && uv.y < 0.25f; }))
            << "on the atlas's white cell";
      }
    }
  }
  for (std::string_view key : standins::buildings::KEYS) {
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "models/buildings" / (std::string(key) + ".glb"))) << key;
  }
  for (std::string_view fallback : {standins::buildings::OUTHOUSE, standins::buildings::HOUSE_FLOOR}) {
    const auto bytes = kelvo::read_file(dir.path() / fallback);
    ASSERT_TRUE(bytes) << fallback;
    auto doc = engine::gltf::parse_gltf(*bytes, dir.path());
    ASSERT_TRUE(doc) << doc.error().chain();
    EXPECT_FALSE(doc->meshes.empty()) << fallback;
  }
}

}  // namespace
