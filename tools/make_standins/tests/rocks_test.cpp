// The vein rocks read back through the game's glTF reader: seven models at
// the paths the game asks for, each one mesh with its own plain material and
// no vertex colours (the ore's material is all their colour), the rocks
// about 0.6 units across and the chunks smaller and flatter, with faces
// turned outwards.

#include <gtest/gtest.h>

#include <algorithm>
#include <string_view>

#include "kelvo/base/file.hpp"
#include "kelvo/engine/gltf/document.hpp"
#include "kelvo/testing/temp_dir.hpp"
#include "standins/standins.hpp"

namespace {

TEST(StandinRocks, SevenRocksOfTheirOwnMaterialSizedAsRocksAndChunks) {
  kelvo::testing::TempDir dir;
  const std::string_view only[] = {"rocks"};
  ASSERT_TRUE(standins::write_all(dir.path(), only));
  struct Case {
    std::string_view file;
    bool chunk;
  };
  const Case cases[] = {
      {"SM_Env_Rock_01", false},      {"SM_Env_Rock_02", false},      {"SM_Env_Rock_03", false},
      {"SM_Env_Rock_04", false},      {"SM_Env_Rock_Chunk_01", true}, {"SM_Env_Rock_Chunk_02", true},
      {"SM_Env_Rock_Chunk_03", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const auto bytes = kelvo::read_file(dir.path() / "models/nature/rocks" / (std::string(c.file) + ".glb"));
    ASSERT_TRUE(bytes);
    auto doc = engine::gltf::parse_gltf(*bytes, dir.path());
    ASSERT_TRUE(doc) << doc.error().chain();
    ASSERT_EQ(doc->materials.size(), 1u);
    EXPECT_EQ(doc->materials[0].name, c.file);
    ASSERT_EQ(doc->meshes.size(), 1u);
    ASSERT_EQ(doc->meshes[0].primitives.size(), 1u);
    const engine::render::Mesh& m = doc->meshes[0].primitives[0].mesh;
    EXPECT_TRUE(m.colors.empty());
    glm::vec3 lo(1e9f), hi(-1e9f);
    for (const glm::vec3& p : m.positions) {
      lo = glm::min(lo, p);
      hi = glm::max(hi, p);
    }
    const glm::vec3 size = hi - lo;
    const float across = std::max(size.x, size.z);
    if (c.chunk) {
      EXPECT_LT(across, 0.45f);
      EXPECT_LT(size.y / across, 0.5f) << "flatter than a rock";
    } else {
      EXPECT_GT(across, 0.5f);
      EXPECT_LT(across, 0.8f);
      EXPECT_GT(size.y / across, 0.5f);
    }
    EXPECT_LT(lo.y, 0.0f) << "bedded in the ground";
    EXPECT_GT(hi.y, -lo.y);
    // Flat faces turned outwards: each triangle's normal points away from the middle.
    const glm::vec3 middle = (lo + hi) * 0.5f;
    ASSERT_TRUE(m.indices);
    std::size_t outward = 0;
    for (std::size_t t = 0; t + 2 < m.indices->size(); t += 3) {
      const std::uint32_t i = (*m.indices)[t];
      const glm::vec3 centre =
          (m.positions[i] + m.positions[(*m.indices)[t + 1]] + m.positions[(*m.indices)[t + 2]]) / 3.0f;
      outward += glm::dot(m.normals[i], centre - middle) > 0.0f ? 1 : 0;
    }
    EXPECT_EQ(outward, m.indices->size() / 3);
  }
}

}  // namespace
