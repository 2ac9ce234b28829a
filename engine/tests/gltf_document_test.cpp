// glTF documents built in the test: meshes with skinning attributes, the node
// tree, materials, and refusal of unsafe or malformed files.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "kelvo/base/file.hpp"
#include "gltf_test_bytes.hpp"
#include "kelvo/engine/gltf/document.hpp"
#include "kelvo/engine/gltf/scene.hpp"
#include "kelvo/engine/render/plugin.hpp"
#include "kelvo/engine/window/window.hpp"
#include "kelvo/testing/temp_dir.hpp"

namespace engine::gltf {
namespace {

namespace fs = std::filesystem;

using gltf_test::base64;
using gltf_test::put;

// One skinned triangle: positions 0..35, normals 36..71, joints 72..95,
// weights 96..143, indices 144..149.
std::vector<std::uint8_t> triangle_buffer() {
  std::vector<std::uint8_t> b;
  // Vertex 1 is the only one with a non-zero x and vertex 2 the only one with a non-zero y, so a
  // reader that mixes up the vertices or the axes gives a visibly different result.
  const float pos[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  for (float f : pos) put(b, f);
  for (int i = 0; i < 3; ++i) {
    put(b, 0.0f);
    put(b, 0.0f);
    put(b, 1.0f);
  }
  for (int i = 0; i < 3; ++i) {
    const std::uint16_t j[4] = {0, 1, 0, 0};
    for (auto x : j) put(b, x);
  }
  for (int i = 0; i < 3; ++i) {
    // The two non-zero weights sum to 1 and pair with joints 0 and 1 above. Those are positions in
    // the skin's joint list, which is [1, 2], so they lead to nodes 1 and 2.
    const float w[4] = {0.75f, 0.25f, 0, 0};
    for (auto x : w) put(b, x);
  }
  const std::uint16_t idx[3] = {0, 1, 2};
  for (auto x : idx) put(b, x);
  // The three 16-bit indices end at byte 150. Two bytes of padding bring the size to 152, the
  // byteLength that document() declares, so the two must change together.
  b.push_back(0);
  b.push_back(0);
  return b;
}

// Builds the JSON by pasting both arguments in unescaped: buffer_uri lands inside a quoted string,
// and nodes must be a complete JSON array. The fixed parts refer to nodes by index, so the array
// needs a node 0 for the scene and nodes 1 and 2 for the skin's joints. The four vertex attributes
// share buffer view 0 and differ by accessor offset; the weights end exactly at its edge, 96 + 3 *
// 16 = 144.
std::string document(const std::string& buffer_uri, const std::string& nodes) {
  return R"({
  "asset": {"version": "2.0"},
  "scene": 0,
  "scenes": [{"name": "Scene0", "nodes": [0]}],
  "nodes": )" + nodes + R"(,
  "skins": [{"name": "Rig", "joints": [1, 2]}],
  "meshes": [{"name": "Tri", "primitives": [{"attributes": {"POSITION": 0, "NORMAL": 1, "JOINTS_0": 2, "WEIGHTS_0": 3},
    "indices": 4, "material": 0}]}],
  "materials": [{"name": "Skin", "pbrMetallicRoughness": {"baseColorFactor": [0.5, 0.25, 1.0, 1.0],
    "metallicFactor": 0.0, "roughnessFactor": 0.8}, "alphaMode": "MASK", "alphaCutoff": 0.3, "doubleSided": true}],
  "animations": [{"name": "Walk", "channels": [], "samplers": []}],
  "buffers": [{"byteLength": 152, "uri": ")" + buffer_uri + R"("}],
  "bufferViews": [{"buffer": 0, "byteOffset": 0, "byteLength": 144}, {"buffer": 0, "byteOffset": 144, "byteLength": 6}],
  "accessors": [
    {"bufferView": 0, "byteOffset": 0, "componentType": 5126, "count": 3, "type": "VEC3", "min": [0,0,0], "max": [1,1,0]},
    {"bufferView": 0, "byteOffset": 36, "componentType": 5126, "count": 3, "type": "VEC3"},
    {"bufferView": 0, "byteOffset": 72, "componentType": 5123, "count": 3, "type": "VEC4"},
    {"bufferView": 0, "byteOffset": 96, "componentType": 5126, "count": 3, "type": "VEC4"},
    {"bufferView": 1, "byteOffset": 0, "componentType": 5123, "count": 3, "type": "SCALAR"}
  ]
})";
}

// The usual node tree: 0 has children 1 and 3, and 1 has child 2. Nodes 1 and 2 are the skin's
// joints, and node 3 carries the mesh and the skin. Each transform kind appears on a different
// node, so the tests can check translation, rotation and scale apart from one another.
const char* kNodes = R"([
    {"name": "Root", "children": [1, 3]},
    {"name": "Hips", "translation": [0, 1, 0], "children": [2]},
    {"name": "Spine", "rotation": [0, 0.7071068, 0, 0.7071068]},
    {"name": "Body", "mesh": 0, "skin": 0, "scale": [2, 2, 2]}
  ])";

using gltf_test::parse;

TEST(GltfDocument, ReadsMeshesSkinsMaterialsAndTheTree) {
  const std::string uri = "data:application/octet-stream;base64," + base64(triangle_buffer());
  auto doc = parse(document(uri, kNodes));
  // Stops the test on a failed parse, with the error chain as the message, because the lines below
  // dereference doc.
  ASSERT_TRUE(doc) << doc.error().chain();
  ASSERT_EQ(doc->meshes.size(), 1u);
  const auto& mesh = doc->meshes[0].primitives.at(0).mesh;
  EXPECT_EQ(mesh.positions.size(), 3u);
  EXPECT_EQ(mesh.positions[1], glm::vec3(1, 0, 0));
  ASSERT_EQ(mesh.joints.size(), 3u);
  EXPECT_EQ(mesh.joints[0], glm::u16vec4(0, 1, 0, 0));
  ASSERT_EQ(mesh.weights.size(), 3u);
  EXPECT_FLOAT_EQ(mesh.weights[2].x, 0.75f);
  ASSERT_TRUE(mesh.indices);
  // The buffer stores the indices as 16-bit values, while the parsed mesh holds them as 32-bit
  // ones.
  EXPECT_EQ(*mesh.indices, (std::vector<std::uint32_t>{0, 1, 2}));
  EXPECT_EQ(doc->meshes[0].primitives[0].material, std::optional<std::size_t>(0));
  const auto& mat = doc->materials.at(0);
  EXPECT_EQ(mat.name, "Skin");
  EXPECT_EQ(mat.material.base_color, glm::vec4(0.5f, 0.25f, 1.0f, 1.0f));
  EXPECT_EQ(mat.material.alpha_mode, render::AlphaMode::Mask);
  EXPECT_FLOAT_EQ(mat.material.alpha_cutoff, 0.3f);
  // doubleSided in the JSON shows up as a cull mode of None.
  EXPECT_EQ(mat.material.cull_mode, render::CullMode::None);
  ASSERT_EQ(doc->nodes.size(), 4u);
  EXPECT_EQ(doc->nodes[0].children, (std::vector<std::size_t>{1, 3}));
  EXPECT_EQ(doc->nodes[1].translation, glm::vec3(0, 1, 0));
  // glTF writes quaternions as x, y, z, w. Passing [0, 0.7071068, 0, 0.7071068] on as w, x, y, z
  // would leave both w and y at 0, so these two checks catch a wrong order.
  EXPECT_NEAR(doc->nodes[2].rotation.w, 0.7071068f, 1e-6f);
  EXPECT_NEAR(doc->nodes[2].rotation.y, 0.7071068f, 1e-6f);
  EXPECT_EQ(doc->nodes[3].scale, glm::vec3(2));
  EXPECT_EQ(doc->nodes[3].skin, std::optional<std::size_t>(0));
  ASSERT_EQ(doc->skins.size(), 1u);
  EXPECT_EQ(doc->skins[0].joints, (std::vector<std::size_t>{1, 2}));
  EXPECT_EQ(doc->scenes.at(0).name, "Scene0");
  // The animation has no channels or samplers, yet its name is still listed.
  EXPECT_EQ(doc->animation_names, (std::vector<std::string>{"Walk"}));
}

TEST(GltfDocument, SideFilesAreReadOnlyBelowTheDocumentsFolder) {
  kelvo::testing::TempDir tmp("kelvo-gltf");
  const fs::path& dir = tmp.path();
  fs::create_directories(dir / "model");
  const auto buf = triangle_buffer();
  ASSERT_TRUE(kelvo::write_file_atomic(dir / "model/tri.bin", std::span<const std::uint8_t>(buf)));
  // The file outside the folder exists and holds the same valid bytes as tri.bin. The refusals
  // below therefore come from where the path leads and not from a missing or broken buffer. The
  // writes are asserted for the same reason: a file that was not written would also make the load
  // fail.
  ASSERT_TRUE(kelvo::write_file_atomic(dir / "outside.bin", std::span<const std::uint8_t>(buf)));
  ASSERT_TRUE(kelvo::write_file_atomic(dir / "model/ok.gltf", document("tri.bin", kNodes)));
  ASSERT_TRUE(kelvo::write_file_atomic(dir / "model/escape.gltf", document("../outside.bin", kNodes)));
  ASSERT_TRUE(kelvo::write_file_atomic(dir / "model/absolute.gltf", document((dir / "outside.bin").string(), kNodes)));
  // The plain "tri.bin" is found beside the document. This load shows that the shared JSON and
  // buffer are good, which gives the refusals below their meaning.
  auto ok = load_gltf(dir / "model/ok.gltf");
  ASSERT_TRUE(ok) << ok.error().chain();
  EXPECT_EQ(ok->meshes.at(0).primitives.at(0).mesh.positions.size(), 3u);
  EXPECT_FALSE(load_gltf(dir / "model/escape.gltf"));
  EXPECT_FALSE(load_gltf(dir / "model/absolute.gltf"));
  EXPECT_FALSE(load_gltf(dir / "model/missing.gltf"));
}

TEST(GltfDocument, MalformedDocumentsAreErrors) {
  const std::string uri = "data:application/octet-stream;base64," + base64(triangle_buffer());
  // A node that is its own grandchild.
  const char* cyclic = R"([{"name": "A", "children": [1]}, {"name": "B", "children": [0]}, {"name": "C"},
    {"name": "D", "mesh": 0}])";
  // Nodes 0 and 1 name each other as children. The array still has four entries, so the scene
  // root, the joints 1 and 2 and the mesh reference stay in range and the cycle is what is left to
  // refuse.
  EXPECT_FALSE(parse(document(uri, cyclic)));
  // An accessor reading past its buffer.
  std::string doc = document(uri, kNodes);
  const std::string from = R"("byteOffset": 96, "componentType": 5126, "count": 3)";
  // Thirty weights of 16 bytes from offset 96 would end at byte 576, far past the 144 bytes of the
  // view. The search text must match document() exactly: if it is not found, replace() throws
  // std::out_of_range, so a change of format there cannot slip by unnoticed.
  doc.replace(doc.find(from), from.size(), R"("byteOffset": 96, "componentType": 5126, "count": 30)");
  EXPECT_FALSE(parse(doc));
  EXPECT_FALSE(parse("{not json"));
  EXPECT_FALSE(parse(""));
}

// A triangle whose last position and middle normal come from sparse parts
// (the normals have no buffer view at all) and whose texture coordinates are
// normalised bytes.
std::vector<std::uint8_t> sparse_buffer() {
  std::vector<std::uint8_t> b;
  for (float f : {0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f}) put(b, f);  // 0..35
  b.push_back(2);                                                                     // 36: replaced position
  // Pads up to byte 40 so that the replacement floats start on a multiple of four. The resize to
  // 60 further down does the same for the normal.
  b.resize(40, 0);
  for (float f : {5.0f, 6.0f, 7.0f}) put(b, f);                                       // 40..51
  for (std::uint8_t u : {0, 255, 51, 102, 255, 0}) b.push_back(u);                    // 52..57
  b.resize(60, 0);
  for (float f : {0.0f, 0.0f, 1.0f}) put(b, f);                                       // 60..71
  b.push_back(1);                                                                     // 72: replaced normal
  return b;
}

// Pastes position_sparse in as the "sparse" object of accessor 0, the positions, so a test can
// vary that one part while the rest stays valid. The six buffer views follow the layout of
// sparse_buffer(), whose 73 bytes must equal the byteLength here.
std::string sparse_document(const std::string& position_sparse) {
  const std::string uri = "data:application/octet-stream;base64," + base64(sparse_buffer());
  return R"({
  "asset": {"version": "2.0"},
  "meshes": [{"primitives": [{"attributes": {"POSITION": 0, "NORMAL": 1, "TEXCOORD_0": 2}}]}],
  "buffers": [{"byteLength": 73, "uri": ")" + uri + R"("}],
  "bufferViews": [{"buffer": 0, "byteOffset": 0, "byteLength": 36}, {"buffer": 0, "byteOffset": 36, "byteLength": 1},
    {"buffer": 0, "byteOffset": 40, "byteLength": 12}, {"buffer": 0, "byteOffset": 52, "byteLength": 6},
    {"buffer": 0, "byteOffset": 60, "byteLength": 12}, {"buffer": 0, "byteOffset": 72, "byteLength": 1}],
  "accessors": [
    {"bufferView": 0, "componentType": 5126, "count": 3, "type": "VEC3", "sparse": )" + position_sparse + R"(},
    {"componentType": 5126, "count": 3, "type": "VEC3",
      "sparse": {"count": 1, "indices": {"bufferView": 5, "componentType": 5121}, "values": {"bufferView": 4}}},
    {"bufferView": 3, "componentType": 5121, "normalized": true, "count": 3, "type": "VEC2"}
  ]
})";
}

TEST(GltfDocument, SparseAccessorsReplaceTheirElementsAndNormalisedIntegersScale) {
  // View 1 holds the single index 2 and view 2 the value (5, 6, 7), so the last position changes
  // from (0, 1, 0) to (5, 6, 7).
  const char* good = R"({"count": 1, "indices": {"bufferView": 1, "componentType": 5121}, "values": {"bufferView": 2}})";
  auto doc = parse(sparse_document(good));
  ASSERT_TRUE(doc) << doc.error().chain();
  const auto& mesh = doc->meshes.at(0).primitives.at(0).mesh;
  EXPECT_EQ(mesh.positions, (std::vector<glm::vec3>{{0, 0, 0}, {1, 0, 0}, {5, 6, 7}}));
  // With no buffer view the normals start as zeros, and only element 1 is then replaced.
  EXPECT_EQ(mesh.normals, (std::vector<glm::vec3>{{0, 0, 0}, {0, 0, 1}, {0, 0, 0}}));
  ASSERT_EQ(mesh.uv0.size(), 3u);
  EXPECT_EQ(mesh.uv0[0], glm::vec2(0.0f, 1.0f));
  // Normalised unsigned bytes are divided by 255: 51 / 255 = 0.2 and 102 / 255 = 0.4. The ends of
  // the range, 0 and 255, give exactly 0 and 1, so the check above can compare without a
  // tolerance.
  EXPECT_FLOAT_EQ(mesh.uv0[1].x, 0.2f);
  EXPECT_FLOAT_EQ(mesh.uv0[1].y, 0.4f);

  // Sparse parts that do not fit their accessor or their buffer.
  for (const char* bad : {
           R"({"count": 4, "indices": {"bufferView": 1, "componentType": 5121}, "values": {"bufferView": 2}})",
           R"({"count": 1, "indices": {"bufferView": 3, "byteOffset": 1, "componentType": 5121}, "values": {"bufferView": 2}})",
           R"({"count": 1, "indices": {"bufferView": 1, "componentType": 5123}, "values": {"bufferView": 2}})",
           R"({"count": 1, "indices": {"bufferView": 1, "componentType": 5126}, "values": {"bufferView": 2}})",
           R"({"count": 1, "indices": {"bufferView": 1, "componentType": 5121}, "values": {"bufferView": 5}})",
           R"({"count": 1, "indices": {"bufferView": 9, "componentType": 5121}, "values": {"bufferView": 2}})",
       }) {
    // In order, the cases are: more replacements than the accessor's 3 elements; an index of 255,
    // read from byte 53; 16-bit indices in a one-byte view; a float index type; a 12-byte value in
    // a one-byte view; and view 9 where only 0 to 5 exist. The JSON is printed on failure to show
    // which one was accepted.
    EXPECT_FALSE(parse(sparse_document(bad))) << bad;
  }
}

TEST(GltfScene, InstantiatesTheNodeTreeWithMeshesInTheStores) {
  const std::string uri = "data:application/octet-stream;base64," + base64(triangle_buffer());
  auto doc = parse(document(uri, kNodes));
  ASSERT_TRUE(doc) << doc.error().chain();
  App app;
  gltf_test::add_headless_render(app);
  World& w = app.world();
  // The assets are added once and the handles are passed to both instantiations, which the length
  // check at the end depends on.
  const GltfAssets assets = add_gltf_assets(w, *doc);
  const Entity root = instantiate_gltf_scene(w, *doc, assets);
  const Entity second = instantiate_gltf_scene(w, *doc, assets);
  app.update(std::chrono::milliseconds(16));
  EXPECT_EQ(w.get<Name>(root)->as_str(), "Scene0");
  // The returned entity stands for the scene and takes its name. The document's root nodes hang
  // below it, here just node 0.
  ASSERT_EQ(w.children_of(root).size(), 1u);
  const Entity top = w.children_of(root)[0];
  EXPECT_EQ(w.get<Name>(top)->as_str(), "Root");
  ASSERT_EQ(w.children_of(top).size(), 2u);
  // Children are expected in the order of the JSON list [1, 3], so Hips comes first and Body
  // second.
  const Entity hips = w.children_of(top)[0];
  const Entity body = w.children_of(top)[1];
  EXPECT_EQ(w.get<Name>(hips)->as_str(), "Hips");
  EXPECT_EQ(w.get<Name>(w.children_of(hips)[0])->as_str(), "Spine");
  // Root has no transform of its own, so the global height of Hips is its own translation, 0 + 1 =
  // 1.
  EXPECT_NEAR(w.get<GlobalTransform>(hips)->translation().y, 1.0f, 1e-6f);
  // The body's primitive hangs below it with the mesh and its material.
  ASSERT_EQ(w.children_of(body).size(), 1u);
  const Entity prim = w.children_of(body)[0];
  const auto* mesh = w.get<render::Mesh3d>(prim);
  ASSERT_NE(mesh, nullptr);
  // The handles are indexed by mesh and then by primitive, as in the document.
  EXPECT_EQ(mesh->handle, assets.meshes.at(0).at(0));
  EXPECT_NE(w.resource<render::MeshBounds>()->find(mesh->key()), nullptr);
  EXPECT_EQ(w.get<render::MeshMaterial3d>(prim)->handle, assets.materials.at(0));
  // Instances share the store's assets.
  EXPECT_EQ(w.descendants(second).size(), w.descendants(root).size());
  // Two instances exist by now, so a mesh copied for each of them would make this 2.
  EXPECT_EQ(w.resource<Assets<render::Mesh>>()->len(), 1u);
}

}  // namespace
}  // namespace engine::gltf
