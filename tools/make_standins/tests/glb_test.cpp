// The stand-in writer's files read back through the game's own glTF reader:
// what a family writes is what the game will load.
#include <gtest/gtest.h>

#include <glm/gtc/matrix_transform.hpp>

#include "kelvo/base/file.hpp"
#include "kelvo/engine/gltf/document.hpp"
#include "kelvo/testing/temp_dir.hpp"
#include "standins/glb.hpp"
#include "standins/shapes.hpp"
#include "standins/standins.hpp"

namespace {

using namespace standins;

// Goes through bytes in memory, with no file on disk. A failed read is recorded by EXPECT, which
// does not stop the test, and an empty document comes back. Callers must therefore ASSERT on a
// list's size before they index into it.
engine::gltf::GltfDocument parse(const glb::Document& doc) {
  const std::vector<std::uint8_t> bytes = glb::write(doc);
  auto parsed = engine::gltf::parse_gltf(bytes, std::filesystem::path("."));
  EXPECT_TRUE(parsed.has_value()) << (parsed ? "" : parsed.error().chain());
  return parsed ? std::move(*parsed) : engine::gltf::GltfDocument{};
}

TEST(StandinGlb, ShapesKeepTheirGeometryColoursAndMaterial) {
  glb::Document doc;
  const std::size_t red = doc.add_material({.name = "red", .base_color = {0.8f, 0.1f, 0.1f, 1.0f}});
  glb::Mesh mesh = shapes::box({2.0f, 1.0f, 4.0f}, {1.0f, 0.5f, 0.25f, 1.0f});
  shapes::append(mesh, shapes::cylinder(0.5f, 0.0f, 2.0f, 8, {0.0f, 1.0f, 0.0f, 1.0f}),
                 glm::translate(glm::mat4(1.0f), {0.0f, 0.5f, 0.0f}));
  shapes::append(mesh, shapes::sphere(0.25f, 4, 6, {0.0f, 0.0f, 1.0f, 1.0f}, {0.0f, 3.0f, 0.0f}));
  mesh.material = red;
  // Both counts are taken here because std::move hands the mesh over below, after which its
  // vectors can no longer be relied on.
  const std::size_t vertices = mesh.positions.size();
  const std::size_t indices = mesh.indices.size();
  doc.add_node({.name = "body", .mesh = doc.add_mesh(std::move(mesh))});

  const auto read = parse(doc);
  ASSERT_EQ(read.meshes.size(), 1u);
  ASSERT_EQ(read.meshes[0].primitives.size(), 1u);
  const engine::render::Mesh& m = read.meshes[0].primitives[0].mesh;
  EXPECT_EQ(m.positions.size(), vertices);
  ASSERT_TRUE(m.indices.has_value());
  EXPECT_EQ(m.indices->size(), indices);
  ASSERT_EQ(m.colors.size(), vertices);
  // The box was made first and the other shapes were appended to it, so the first vertex carries
  // the box's colour. Its parts are exact in binary, so plain equality works; a trip through 8
  // bits would turn 0.5 into 128/255 and fail.
  EXPECT_EQ(m.colors.front(), glm::vec4(1.0f, 0.5f, 0.25f, 1.0f));
  float top = 0.0f;
  for (const glm::vec3& p : m.positions) top = std::max(top, p.y);
  // The sphere reaches highest: its centre at y = 3 plus its radius of 0.25 gives 3.25.
  EXPECT_FLOAT_EQ(top, 3.25f);
  ASSERT_EQ(read.materials.size(), 1u);
  EXPECT_EQ(read.materials[0].name, "red");
  EXPECT_EQ(read.meshes[0].primitives[0].material, std::optional<std::size_t>(0));
  // Every box face points outwards: its normal agrees with the face centre.
  for (std::size_t i = 0; i < 24; ++i) EXPECT_GT(glm::dot(m.normals[i], m.positions[i]), 0.0f) << i;
}

TEST(StandinGlb, SkinsAndClipsReadBackByNodeName) {
  glb::Document doc;
  // The indices add_node returns serve as parents, as joints and as animation targets, and further
  // down they index the nodes read back, so the writer has to keep the order in which nodes were
  // added.
  const std::size_t root = doc.add_node({.name = "Root"});
  const std::size_t hip = doc.add_node({.name = "Hip"}, root);
  const std::size_t chest = doc.add_node({.name = "Chest", .translation = {0.0f, 1.0f, 0.0f}}, hip);
  glb::Mesh body = shapes::box({0.4f, 1.0f, 0.3f}, glm::vec4(1.0f), {0.0f, 0.5f, 0.0f});
  // The number is a place in the skin's joint list below, not a node index: 0 is the hip and 1 the
  // chest. Each box is bound before the two are joined, so each keeps its own joint.
  shapes::bind_to_joint(body, 0);
  glb::Mesh head = shapes::box({0.3f, 0.3f, 0.3f}, glm::vec4(1.0f), {0.0f, 1.2f, 0.0f});
  shapes::bind_to_joint(head, 1);
  shapes::append(body, head);
  // The chest rests one unit up, so its inverse bind matrix moves vertices one unit down; at rest
  // the two cancel and the mesh keeps its shape.
  doc.skins.push_back({.name = "rig",
                       .joints = {hip, chest},
                       .inverse_bind = {glm::mat4(1.0f), glm::translate(glm::mat4(1.0f), {0.0f, -1.0f, 0.0f})}});
  doc.add_node({.name = "Body", .mesh = doc.add_mesh(std::move(body)), .skin = 0}, root);
  const glm::quat bent = glm::angleAxis(0.5f, glm::vec3(1.0f, 0.0f, 0.0f));
  doc.animations.push_back(
      {.name = "nod",
       .channels = {{.node = chest,
                     .path = glb::Path::Rotation,
                     .times = {0.0f, 0.5f, 1.0f},
                     .values = {glb::rotation_key(glm::quat(1, 0, 0, 0)), glb::rotation_key(bent),
                                glb::rotation_key(glm::quat(1, 0, 0, 0))}},
                    {.node = hip,
                     .path = glb::Path::Translation,
                     .times = {0.0f, 1.0f},
                     .values = {glm::vec4(0.0f), glm::vec4(0.0f, 0.1f, 0.0f, 0.0f)}}}});

  const auto read = parse(doc);
  ASSERT_EQ(read.skins.size(), 1u);
  EXPECT_EQ(read.skins[0].joints, (std::vector<std::size_t>{hip, chest}));
  // glm matrices are indexed by column, so [1][3] is the translation column of the second joint,
  // the chest.
  EXPECT_EQ(read.skins[0].inverse_bind_matrices[1][3], glm::vec4(0.0f, -1.0f, 0.0f, 1.0f));
  ASSERT_EQ(read.nodes.size(), 4u);
  EXPECT_EQ(read.nodes[chest].name, "Chest");
  EXPECT_EQ(read.nodes[chest].translation, glm::vec3(0.0f, 1.0f, 0.0f));
  ASSERT_EQ(read.scenes.size(), 1u);
  // Hip, Chest and Body all hang below Root, which leaves Root as the scene's single root.
  EXPECT_EQ(read.scenes[0].roots, std::vector<std::size_t>{root});
  const engine::render::Mesh& m = read.meshes[0].primitives[0].mesh;
  ASSERT_EQ(m.joints.size(), m.positions.size());
  // The head was appended last, so the last vertex must still name joint 1.
  EXPECT_EQ(m.joints.back().x, 1u);
  ASSERT_EQ(read.animations.size(), 1u);
  EXPECT_EQ(read.animations[0].name, "nod");
  ASSERT_EQ(read.animations[0].channels.size(), 2u);
  const auto& turn = read.animations[0].channels[0];
  EXPECT_EQ(turn.property, engine::gltf::GltfAnimatedProperty::Rotation);
  EXPECT_EQ(turn.values[1], glb::rotation_key(bent));
  EXPECT_EQ(read.animations[0].channels[1].values[1].y, 0.1f);
}

TEST(StandinFiles, WriteAssetMakesFoldersAndEveryFamilyWrites) {
  kelvo::testing::TempDir dir;
  const std::vector<std::uint8_t> bytes{1, 2, 3};
  ASSERT_TRUE(write_asset(dir.path(), "models/a/b.bin", bytes));
  EXPECT_EQ(kelvo::read_file(dir.path() / "models/a/b.bin").value(), bytes);
  // With no list of names every family is written, here into a folder the test has not made
  // beforehand.
  auto all = write_all(dir.path() / "assets");
  EXPECT_TRUE(all) << (all ? "" : all.error().chain());
}

}  // namespace
