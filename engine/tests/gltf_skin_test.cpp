// A glTF scene with a skin: its primitives get `SkinnedMesh` with the joint
// node entities in the skin's order and the file's inverse bind matrices.

#include <gtest/gtest.h>

#include <glm/gtc/matrix_transform.hpp>

#include "gltf_test_bytes.hpp"
#include "kelvo/engine/gltf/document.hpp"
#include "kelvo/engine/gltf/scene.hpp"
#include "kelvo/engine/render/plugin.hpp"
#include "kelvo/engine/window/window.hpp"

namespace engine::gltf {
namespace {

using gltf_test::base64;
using gltf_test::put;

// Positions 0..35, joints 36..59, weights 60..107, two inverse bind matrices 108..235.
std::vector<std::uint8_t> skinned_triangle() {
  std::vector<std::uint8_t> b;
  for (float f : {0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f}) put(b, f);
  for (int i = 0; i < 3; ++i) {
    for (std::uint16_t j : {0, 1, 0, 0}) put(b, j);
  }
  for (int i = 0; i < 3; ++i) {
    for (float w : {0.5f, 0.5f, 0.0f, 0.0f}) put(b, w);
  }
  for (float dy : {-2.0f, -1.0f}) {
    const glm::mat4 m = glm::translate(glm::mat4(1.0f), {0, dy, 0});
    for (int k = 0; k < 16; ++k) put(b, m[k / 4][k % 4]);
  }
  return b;
}

std::string document() {
  return R"({
  "asset": {"version": "2.0"},
  "scene": 0,
  "scenes": [{"name": "Whole", "nodes": [0]}, {"name": "BodyOnly", "nodes": [4]}],
  "nodes": [
    {"name": "Root", "children": [1, 3]},
    {"name": "Hips", "translation": [0, 1, 0], "children": [2]},
    {"name": "Spine", "translation": [0, 1, 0]},
    {"name": "Body", "mesh": 0, "skin": 0},
    {"name": "Loose", "mesh": 0, "skin": 0}
  ],
  "skins": [{"name": "Rig", "joints": [2, 1], "inverseBindMatrices": 3}],
  "meshes": [{"name": "Tri", "primitives": [{"attributes": {"POSITION": 0, "JOINTS_0": 1, "WEIGHTS_0": 2}}]}],
  "buffers": [{"byteLength": 236, "uri": "data:application/octet-stream;base64,)" +
         base64(skinned_triangle()) + R"("}],
  "bufferViews": [{"buffer": 0, "byteOffset": 0, "byteLength": 36}, {"buffer": 0, "byteOffset": 36, "byteLength": 24},
                  {"buffer": 0, "byteOffset": 60, "byteLength": 48}, {"buffer": 0, "byteOffset": 108, "byteLength": 128}],
  "accessors": [
    {"bufferView": 0, "componentType": 5126, "count": 3, "type": "VEC3", "min": [0,0,0], "max": [1,1,0]},
    {"bufferView": 1, "componentType": 5123, "count": 3, "type": "VEC4"},
    {"bufferView": 2, "componentType": 5126, "count": 3, "type": "VEC4"},
    {"bufferView": 3, "componentType": 5126, "count": 2, "type": "MAT4"}
  ]
})";
}

TEST(GltfScene, SkinnedPrimitivesGetTheirJointEntitiesInOrder) {
  const std::string text = document();
  auto doc = gltf_test::parse(text);
  ASSERT_TRUE(doc) << doc.error().chain();
  App app;
  gltf_test::add_headless_render(app);
  World& w = app.world();
  const GltfAssets assets = add_gltf_assets(w, *doc);
  const Entity root = instantiate_gltf_scene(w, *doc, assets);
  const Entity again = instantiate_gltf_scene(w, *doc, assets);
  app.update(std::chrono::milliseconds(16));
  auto child = [&](Entity e, std::size_t i) {
    const auto c = w.children_of(e);
    EXPECT_GT(c.size(), i);
    return c.size() > i ? c[i] : e;
  };

  const Entity top = child(root, 0);
  const Entity hips = child(top, 0);
  const Entity spine = child(hips, 0);
  const Entity body = child(top, 1);
  ASSERT_EQ(w.get<Name>(spine)->as_str(), "Spine");
  const Entity prim = child(body, 0);
  const auto* skin = w.get<render::SkinnedMesh>(prim);
  ASSERT_NE(skin, nullptr);
  EXPECT_EQ(skin->joints, (std::vector<Entity>{spine, hips}));  // the skin's order, not the tree's
  ASSERT_NE(skin->inverse_bindposes, nullptr);
  ASSERT_EQ(skin->inverse_bindposes->matrices.size(), 2u);
  EXPECT_FLOAT_EQ(skin->inverse_bindposes->matrices[0][3].y, -2.0f);
  // The file's rest pose is its bind pose: every joint matrix is the identity.
  const auto palette = render::joint_matrices_of(w, *skin, w.get<GlobalTransform>(prim)->matrix);
  ASSERT_EQ(palette.size(), 2u);
  for (const auto& m : palette) {
    for (int c = 0; c < 4; ++c) {
      for (int r = 0; r < 4; ++r) EXPECT_NEAR(m[c][r], c == r ? 1.0f : 0.0f, 1e-6f);
    }
  }
  // A second instance binds its own joints and shares the inverse bind matrices.
  const Entity prim2 = child(child(child(again, 0), 1), 0);
  const auto* skin2 = w.get<render::SkinnedMesh>(prim2);
  ASSERT_NE(skin2, nullptr);
  EXPECT_NE(skin2->joints[0], spine);
  EXPECT_EQ(skin2->inverse_bindposes, skin->inverse_bindposes);

  // A scene without the skin's joints: the mesh is drawn unskinned.
  const Entity loose_root = instantiate_gltf_scene(w, *doc, assets, 1);
  const Entity loose = child(loose_root, 0);
  EXPECT_FALSE(w.has<render::SkinnedMesh>(child(loose, 0)));
}

// Vertices name joints by their place in the skin's list, so a skin whose list
// cannot be taken whole is refused rather than shifted onto other bones.
TEST(GltfScene, SkinsThatCannotBeBoundWholeAreRefused) {
  const std::string good = R"("joints": [2, 1])";
  for (const char* joints : {R"("joints": [2, 9])", R"("joints": [-1, 1])", R"("joints": [2, 1, 0])"}) {
    std::string text = document();
    text.replace(text.find(good), good.size(), joints);
    auto doc = gltf_test::parse(text);
    EXPECT_FALSE(doc) << joints;
  }
}

}  // namespace
}  // namespace engine::gltf
