// The figure and block that stand in for the units', veins' and buildings'
// models, read back through the game's own glTF reader.
#include <gtest/gtest.h>

#include "kelvo/base/file.hpp"
#include "kelvo/engine/gltf/document.hpp"
#include "kelvo/testing/temp_dir.hpp"
#include "standins/standins.hpp"

namespace {

engine::gltf::GltfDocument read_back(const std::filesystem::path& file) {
  auto bytes = kelvo::read_file(file);
  EXPECT_TRUE(bytes) << file;
  if (!bytes) return {};
  auto doc = engine::gltf::parse_gltf(*bytes, file.parent_path());
  EXPECT_TRUE(doc) << (doc ? "" : doc.error().chain());
  return doc ? std::move(*doc) : engine::gltf::GltfDocument{};
}

TEST(StandIns, ASkinnedFigureWithOneClipAndABlock) {
  kelvo::testing::TempDir dir;
  const std::string_view names[] = {"stand-in-figure", "stand-in-block"};
  ASSERT_TRUE(standins::write_all(dir.path(), names));

  const auto figure = read_back(dir / std::string(standins::STAND_IN_FIGURE));
  ASSERT_EQ(figure.skins.size(), 1u);
  EXPECT_EQ(figure.skins[0].joints.size(), 2u);
  ASSERT_EQ(figure.animations.size(), 1u);
  // The clip moves a joint of the skin, by name.
  ASSERT_FALSE(figure.animations[0].channels.empty());
  EXPECT_EQ(figure.nodes[figure.animations[0].channels[0].node].name, "chest");
  ASSERT_EQ(figure.meshes.size(), 1u);
  const auto& body = figure.meshes[0].primitives[0].mesh;
  ASSERT_EQ(body.joints.size(), body.positions.size());
  float top = 0.0f;
  for (const glm::vec3& p : body.positions) top = std::max(top, p.y);
  EXPECT_NEAR(top, 1.8f, 0.01f);

  const auto block = read_back(dir / std::string(standins::STAND_IN_BLOCK));
  ASSERT_EQ(block.meshes.size(), 1u);
  EXPECT_TRUE(block.skins.empty());
  EXPECT_EQ(block.meshes[0].primitives[0].mesh.positions.size(), 24u);
}

}  // namespace
