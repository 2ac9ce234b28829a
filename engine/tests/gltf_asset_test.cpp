// glTF files through the asset server: labelled sub-assets, side files kept
// inside the document's folder, scenes spawned from a handle, and clips from
// one file driving a same-named skeleton spawned from another.

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "gltf_test_bytes.hpp"
#include "kelvo/base/file.hpp"
#include "kelvo/engine/animation/clip.hpp"
#include "kelvo/engine/animation/graph.hpp"
#include "kelvo/engine/gltf/animation.hpp"
#include "kelvo/engine/gltf/loader.hpp"
#include "kelvo/engine/render/components.hpp"
#include "kelvo/engine/render/skinning.hpp"
#include "kelvo/testing/temp_dir.hpp"

namespace engine::gltf {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using animation::AnimationClip;
using animation::AnimationTargetId;

using gltf_test::base64;
using gltf_test::put;

// A triangle (positions 0..35, indices 36..41 + 2 padding), then the key
// times {0, 1} at 44, two translations at 52 and two rotations at 76.
std::vector<std::uint8_t> buffer() {
  // The byte layout has to match the literal offsets in document(): 36 bytes of positions, 6 of
  // indices, 2 of padding, 8 of key times, 24 of translations and 32 of rotations.
  std::vector<std::uint8_t> b;
  for (float f : {0.f, 0.f, 0.f, 1.f, 0.f, 0.f, 0.f, 1.f, 0.f}) put(b, f);
  // The loop variable's type sets the width: the list holds ints, and the conversion to uint16_t
  // is what makes each index two bytes.
  for (std::uint16_t i : {0, 1, 2}) put(b, i);
  // Moves the key times from offset 42 to 44, a multiple of four, as glTF asks of float accessors.
  put(b, std::uint16_t{0});
  for (float f : {0.f, 1.f}) put(b, f);
  // Hips goes from (0, 1, 0) to (0, 3, 0), so its height at time t is 1 + 2t; the expected heights
  // in the tests below come from this line.
  for (float f : {0.f, 1.f, 0.f, 0.f, 3.f, 0.f}) put(b, f);
  // Quaternions in x, y, z, w order: no rotation, then 90 degrees about Y (0.7071068 is the sine
  // and cosine of 45 degrees).
  for (float f : {0.f, 0.f, 0.f, 1.f, 0.f, 0.7071068f, 0.f, 0.7071068f}) put(b, f);
  return b;
}
// 36 + 6 + 2 + 8 + 24 + 32 bytes. The JSON repeats this number as the buffer's byteLength, so the
// two change together.
constexpr std::size_t kBufferSize = 108;

// The model: Root > (Hips > Spine, Body[mesh, skin over Hips and Spine]);
// with `clip` the file also animates Hips (translation) and Spine (rotation).
std::string document(const std::string& buffer_uri, bool mesh, bool clip, const std::string& root = "Root") {
  // Node indices follow the order here: 0 is the root, 1 Hips, 2 Spine and 3 Body. The skin's
  // joints and the animation targets refer to nodes by these numbers. Another root name changes
  // the name path of each node, and that path is what ties a clip to a skeleton.
  std::string nodes = R"([{"name": ")" + root + R"(", "children": [1, 3]}, {"name": "Hips", "children": [2]},
    {"name": "Spine"}, {"name": "Body")" + std::string(mesh ? R"(, "mesh": 0, "skin": 0)" : "") + "}]";
  // Scene 1 has no nodes, so a test can switch a spawned scene to one that leaves nothing behind
  // it.
  std::string s = R"({"asset": {"version": "2.0"}, "scene": 0,
  "scenes": [{"name": "Main", "nodes": [0]}, {"name": "Empty", "nodes": []}],
  "nodes": )" + nodes + ",";
  // The two primitives differ on purpose: the first has indices and material 1, the second has
  // neither and must fall back to the default material. The skin gives no bind matrices. The
  // trailing comma is valid because the buffers always follow.
  if (mesh) {
    s += R"("skins": [{"name": "Rig", "joints": [1, 2]}],
  "meshes": [{"name": "Tri", "primitives": [{"attributes": {"POSITION": 0}, "indices": 1, "material": 1},
                                            {"attributes": {"POSITION": 0}}]}],
  "materials": [{"name": "Cloth", "pbrMetallicRoughness": {"baseColorFactor": [0.25, 0.5, 0.75, 1.0]}},
                {"name": "Skin", "pbrMetallicRoughness": {"baseColorFactor": [1.0, 0.5, 0.25, 1.0]}}],)";
  }
  if (clip) {
    // Sampler 0 names no interpolation, which in glTF means LINEAR, and sampler 1 spells it out.
    // ChannelsAreCheckedWhenTheDocumentIsRead edits this text by exact substring, so a change of
    // spacing or key order here has to be made there too.
    s += R"("animations": [{"name": "Walk", "channels": [
      {"sampler": 0, "target": {"node": 1, "path": "translation"}},
      {"sampler": 1, "target": {"node": 2, "path": "rotation"}}],
    "samplers": [{"input": 2, "output": 3}, {"input": 2, "output": 4, "interpolation": "LINEAR"}]}],)";
  }
  // Accessor offsets count from the start of their view, not of the buffer: view 1 starts at 44,
  // so its offsets 8 and 32 land on the translations at 52 and the rotations at 76. The URI is
  // pasted in unescaped, so it must already be valid inside a JSON string.
  s += R"("buffers": [{"byteLength": 108, "uri": ")" + buffer_uri + R"("}],
  "bufferViews": [{"buffer": 0, "byteOffset": 0, "byteLength": 44}, {"buffer": 0, "byteOffset": 44, "byteLength": 64}],
  "accessors": [
    {"bufferView": 0, "byteOffset": 0, "componentType": 5126, "count": 3, "type": "VEC3", "min": [0,0,0], "max": [1,1,0]},
    {"bufferView": 0, "byteOffset": 36, "componentType": 5123, "count": 3, "type": "SCALAR"},
    {"bufferView": 1, "byteOffset": 0, "componentType": 5126, "count": 2, "type": "SCALAR", "min": [0], "max": [1]},
    {"bufferView": 1, "byteOffset": 8, "componentType": 5126, "count": 2, "type": "VEC3"},
    {"bufferView": 1, "byteOffset": 32, "componentType": 5126, "count": 2, "type": "VEC4"}]})";
  return s;
}

// A binary container: the JSON chunk and one BIN chunk.
std::vector<std::uint8_t> glb(std::string json, const std::vector<std::uint8_t>& bin) {
  while (json.size() % 4) json += ' ';
  // Both chunks are padded to four bytes before any length is written, so the lengths below
  // include the padding: spaces for the JSON, which a parser skips, and zeros for the binary part.
  std::vector<std::uint8_t> b(bin);
  while (b.size() % 4) b.push_back(0);
  std::vector<std::uint8_t> out;
  out.insert(out.end(), {'g', 'l', 'T', 'F'});
  put(out, std::uint32_t{2});
  // The total covers the whole file: the 12-byte header, then an 8-byte chunk header in front of
  // each of the two padded chunks.
  put(out, static_cast<std::uint32_t>(12 + 8 + json.size() + 8 + b.size()));
  // Each chunk is written as its length, its type, then its bytes; the length leaves out the
  // chunk's own 8-byte header.
  put(out, static_cast<std::uint32_t>(json.size()));
  put(out, std::uint32_t{0x4E4F534A});
  out.insert(out.end(), json.begin(), json.end());
  put(out, static_cast<std::uint32_t>(b.size()));
  put(out, std::uint32_t{0x004E4942});
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

// A GLB buffer has no URI.
std::string glb_json(bool mesh, bool clip) {
  // The URI is only a marker to find and cut out again. The pattern must match document() to the
  // character, leading comma included: if it did not, find would give npos and erase would throw.
  std::string s = document("X", mesh, clip);
  const std::string from = R"(, "uri": "X")";
  s.erase(s.find(from), from.size());
  return s;
}

class GltfAssets_ : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "assets/models");
  }
  // Creates the parent folders first, so a test can name any nested path. A failed ASSERT here
  // leaves only this helper: the test is marked as failed but goes on running.
  void write(const std::string& rel, std::span<const std::uint8_t> bytes) {
    fs::create_directories((dir_ / "assets" / rel).parent_path());
    ASSERT_TRUE(kelvo::write_file_atomic(dir_ / "assets" / rel, bytes));
  }
  // Passes the string's size rather than relying on a terminator, so text with zero bytes in it is
  // written whole.
  void write(const std::string& rel, const std::string& text) {
    write(rel, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  }
  void make_app(App& app) {
    // AnimationPlugin is left out of this list because GltfPlugin is expected to add it, which
    // SceneRootSpawnsTheSubtreeOnceLoaded checks.
    app.add_plugins(TaskPoolPlugin{1, 2}, AssetPlugin{(dir_ / "assets").string()}, TransformPlugin{},
                    VisibilityPlugin{}, GltfPlugin{});
  }
  // Loads run on the IO pool: bounded by generous wall-clock time, not frames.
  template <class P>
  static bool pump(App& app, P pred) {
    // Checks the condition before each update, so one that already holds costs no frame. Updates
    // pass zero time, so waiting for a load never moves an animation on. The result is false only
    // if the condition still fails at a last check after the deadline.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (pred()) return true;
      app.update(0ms);
      // Gives the loading threads time to run instead of spinning through empty frames.
      std::this_thread::sleep_for(100us);
    }
    return pred();
  }
  // Looks at direct children only, so a deeper node is reached step by step, as Spine is through
  // Hips. Children without a Name are skipped, the first match wins and no match gives null. The
  // pointer refers to the entry in the child list, so callers copy the Entity before the hierarchy
  // changes.
  static const Entity* child_named(World& w, Entity parent, std::string_view name) {
    for (const Entity& c : w.children_of(parent)) {
      const auto* n = w.get<Name>(c);
      if (n && n->as_str() == name) return &c;
    }
    return nullptr;
  }
  kelvo::testing::TempDir tmp_{"kelvo-gltf-asset"};
  // Initialised from tmp_, so it must stay declared after it: members are built in declaration
  // order.
  fs::path dir_ = tmp_.path();
};

TEST_F(GltfAssets_, LabelledSubAssetsOfGltfAndGlbFiles) {
  const auto bin = buffer();
  // Guards the fixture itself: a buffer of another size would make later failures look like loader
  // errors.
  ASSERT_EQ(bin.size(), kBufferSize);
  write("models/x.bin", bin);
  write("models/x.gltf", document("x.bin", true, true));
  write("models/y.glb", glb(glb_json(true, true), bin));
  App app;
  make_app(app);
  auto& server = *app.world().resource_untracked<AssetServer>();
  // Both files go through the same App and server, so the labels of the second must resolve apart
  // from those of the first.
  for (const std::string file : {"models/x.gltf", "models/y.glb"}) {
    SCOPED_TRACE(file);
    // Sub-assets asked for before the document is read (the document is
    // held, or it would go once its sub-assets are in).
    auto doc = server.load<Gltf>(file);
    auto scene = server.load<GltfSceneAsset>(file + "#Scene0");
    auto named_scene = server.load<GltfSceneAsset>(file + "#Scene/Main");
    auto prim = server.load<render::Mesh>(file + "#Mesh0/Primitive0");
    auto mat = server.load<render::Material>(file + "#Material0");
    auto skin = server.load<render::Material>(file + "#Material/Skin");
    auto clip = server.load<AnimationClip>(file + "#Animation0");
    auto walk = server.load<AnimationClip>(file + "#Animation/Walk");
    // The document has one mesh, so index 7 does not exist.
    auto missing = server.load<render::Mesh>(file + "#Mesh7/Primitive0");
    // The label exists but names a Material, so asking for it as a Mesh has to fail instead of
    // giving a handle of the wrong type.
    auto wrong_type = server.load<render::Mesh>(file + "#Material0");
    // Waits only for the scene and the missing label. The other handles are checked with no frame
    // in between, so all labels of a document must be settled by then.
    ASSERT_TRUE(pump(app, [&] {
      return server.load_state(scene) == LoadState::Loaded && server.load_state(missing) == LoadState::Failed;
    }));
    // The handles have different asset types; their raw ids let one loop check them all.
    for (std::uint64_t id : {prim.id().value, mat.id().value, skin.id().value, clip.id().value, walk.id().value,
                             named_scene.id().value}) {
      EXPECT_EQ(server.load_state(id), LoadState::Loaded) << *server.path_of(id);
    }
    EXPECT_TRUE(server.is_loaded_with_dependencies(scene));
    EXPECT_EQ(server.load_state(wrong_type), LoadState::Failed);
    EXPECT_TRUE(server.error_of(missing.id().value).has_value());
    // Asked for after the load: known labels at once, unknown ones fail at once.
    auto late = server.load<render::Mesh>(file + "#Mesh0/Primitive1");
    // No update runs between the load and this check, so the state must be right as soon as load
    // returns.
    EXPECT_EQ(server.load_state(late), LoadState::Loaded);
    auto nope = server.load<render::Material>(file + "#Material/Nope");
    EXPECT_EQ(server.load_state(nope), LoadState::Failed);

    World& w = app.world();
    const auto* mesh = w.resource<Assets<render::Mesh>>()->get(prim);
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(mesh->positions.size(), 3u);
    EXPECT_EQ(mesh->positions[1], glm::vec3(1, 0, 0));
    ASSERT_TRUE(mesh->indices);
    EXPECT_EQ(mesh->indices->size(), 3u);
    const auto& materials = *w.resource<Assets<render::Material>>();
    EXPECT_EQ(materials.get(mat)->standard.base_color, glm::vec4(0.25f, 0.5f, 0.75f, 1.0f));
    EXPECT_EQ(materials.get(skin)->standard.base_color, glm::vec4(1.0f, 0.5f, 0.25f, 1.0f));
    const auto* c = w.resource<Assets<AnimationClip>>()->get(clip);
    ASSERT_NE(c, nullptr);
    EXPECT_FLOAT_EQ(c->duration(), 1.0f);
    const std::vector<std::string> hips{"Root", "Hips"};
    // Clips find their targets by the chain of names from the root, not by node index; this is
    // what lets a clip drive a skeleton from another file.
    const auto* curves = c->curves_for(AnimationTargetId::from_names(hips));
    ASSERT_NE(curves, nullptr);
    EXPECT_EQ(curves->path, hips);
    ASSERT_EQ(curves->curves.size(), 1u);
    // Halfway between (0, 1, 0) and (0, 3, 0) is (0, 2, 0). Samples are four wide whatever the
    // property, so a translation leaves the last component at 0.
    EXPECT_EQ(curves->curves[0].sample(0.5f), glm::vec4(0, 2, 0, 0));
    EXPECT_NE(w.resource<Assets<AnimationClip>>()->get(walk), nullptr);
    const auto* sc = w.resource<Assets<GltfSceneAsset>>()->get(scene);
    ASSERT_NE(sc, nullptr);
    EXPECT_EQ(sc->name, "Main");
    // The document itself: its handles by index and by name.
    ASSERT_NE(w.resource<Assets<Gltf>>()->get(doc), nullptr);
    const Gltf& g = *w.resource<Assets<Gltf>>()->get(doc);
    EXPECT_EQ(g.scenes.size(), 2u);
    // The document's handles equal those loaded by path, so a label and an index lead to one asset
    // and not to two copies.
    EXPECT_EQ(g.default_scene, scene);
    EXPECT_EQ(g.materials.at(0), mat);
    EXPECT_EQ(g.named_materials.at("Skin"), g.materials.at(1));
    EXPECT_EQ(g.meshes.at(0).at(0), prim);
    EXPECT_EQ(g.animations.at(0), clip);
    EXPECT_TRUE(g.named_animations.contains("Walk"));
  }
}

TEST_F(GltfAssets_, SideFilesOutsideTheDocumentsFolderAndBrokenFilesFail) {
  // This file exists and holds valid data, so the first three documents below can only fail
  // because of where it lies.
  write("outside.bin", buffer());
  write("models/escape.gltf", document("../outside.bin", true, false));
  // Enters a folder before climbing: the path comes out at assets/outside.bin, though it does not
  // begin with dots. A check of the first component alone would let it through.
  write("models/deep.gltf", document("sub/../../outside.bin", true, false));
  write("models/absolute.gltf", document((dir_ / "assets/outside.bin").string(), true, false));
  write("models/gone.gltf", document("gone.bin", true, false));
  // The explicit length keeps the zero bytes: 4 + 1 + 3 + 7 = 15. Where a binary glTF holds its
  // total length, bytes 8 to 11, this one has the letters "garb".
  write("models/broken.glb", std::string("glTF\x02\0\0\0garbage", 15));
  App app;
  make_app(app);
  auto& server = *app.world().resource_untracked<AssetServer>();
  for (const char* f : {"models/escape.gltf", "models/deep.gltf", "models/absolute.gltf", "models/gone.gltf",
                        "models/broken.glb"}) {
    SCOPED_TRACE(f);
    auto scene = server.load<GltfSceneAsset>(std::string(f) + "#Scene0");
    auto doc = server.load<Gltf>(f);
    ASSERT_TRUE(pump(app, [&] { return server.load_state(doc) == LoadState::Failed; }));
    // The wait above was for the document only, so a sub-asset asked for earlier must fail along
    // with it and not stay loading.
    EXPECT_EQ(server.load_state(scene), LoadState::Failed);
    const auto err = server.error_of(doc.id().value);
    ASSERT_TRUE(err);
    // The missing and the broken file fail for reasons of their own, so only the three escaping
    // paths must give the folder message.
    if (std::string_view(f).find("gone") == std::string_view::npos && std::string_view(f).find("broken") == std::string_view::npos) {
      EXPECT_NE(err->find("outside the document's folder"), std::string::npos) << *err;
    }
  }
  // A side file in a sub-folder of the document's folder is fine.
  write("models/sub/tri.bin", buffer());
  write("models/ok.gltf", document("sub/tri.bin", true, false));
  auto ok = server.load<Gltf>("models/ok.gltf");
  // Waits for any end to the loading, so a failure shows its error text at once instead of using
  // up the whole deadline.
  ASSERT_TRUE(pump(app, [&] { return server.load_state(ok) != LoadState::Loading; }));
  EXPECT_EQ(server.load_state(ok), LoadState::Loaded) << server.error_of(ok.id().value).value_or("");
}

// A source of files in memory that records what it was asked for.
class MemSource final : public AssetReader {
 public:
  // Both pointers are shared with the test, which fills the files before the app is set up and
  // looks through the log after the loads.
  MemSource(std::shared_ptr<std::map<std::string, std::vector<std::uint8_t>>> files,
            std::shared_ptr<std::vector<std::string>> asked)
      : files_(std::move(files)), asked_(std::move(asked)) {}
  ReaderResult<std::unique_ptr<Reader>> read(const fs::path& path) const override {
    {
      std::lock_guard lock(m_);
      // Logged before the lookup, so a request for a path that does not exist leaves a trace too.
      asked_->push_back(path.generic_string());
    }
    auto it = files_->find(path.generic_string());
    if (it == files_->end()) return kelvo::fail(path_not_found(path));
    return std::make_unique<VecReader>(it->second);
  }
  ReaderResult<std::unique_ptr<Reader>> read_meta(const fs::path& path) const override {
    return kelvo::fail(path_not_found(path));
  }
  ReaderResult<std::vector<fs::path>> read_directory(const fs::path& path) const override {
    return kelvo::fail(path_not_found(path));
  }
  bool is_directory(const fs::path&) const override { return false; }

 private:
  std::shared_ptr<std::map<std::string, std::vector<std::uint8_t>>> files_;
  std::shared_ptr<std::vector<std::string>> asked_;
  mutable std::mutex m_;
};

TEST_F(GltfAssets_, SideFilesComeFromTheDocumentsOwnSource) {
  auto files = std::make_shared<std::map<std::string, std::vector<std::uint8_t>>>();
  auto asked = std::make_shared<std::vector<std::string>>();
  // The side file does exist in this source, under pack/shared, so the load can only fail because
  // the path leaves pack/models.
  const std::string text = document("../shared/x.bin", true, false);
  (*files)["pack/models/x.gltf"] = std::vector<std::uint8_t>(text.begin(), text.end());
  (*files)["pack/shared/x.bin"] = buffer();
  const std::string inside = document("x.bin", true, false);
  (*files)["pack/shared/ok.gltf"] = std::vector<std::uint8_t>(inside.begin(), inside.end());
  // The same names on disk must not be read instead.
  write("pack/shared/x.bin", buffer());
  App app;
  // Registered before make_app adds the AssetPlugin. The lambda holds its own references to the
  // map and the log, so each source it makes uses the same two.
  register_asset_source(app, "bundle", AssetSourceBuilder{[files, asked] { return std::make_unique<MemSource>(files, asked); }});
  make_app(app);
  auto& server = *app.world().resource_untracked<AssetServer>();
  // The prefix before "://" picks the source; the paths that the source logs do not carry it.
  auto ok = server.load<render::Mesh>("bundle://pack/shared/ok.gltf#Mesh0/Primitive0");
  auto escape = server.load<Gltf>("bundle://pack/models/x.gltf");
  ASSERT_TRUE(pump(app, [&] {
    return server.load_state(ok) == LoadState::Loaded && server.load_state(escape) == LoadState::Failed;
  }));
  // The copy on disk has the same bytes, so this count cannot tell which one was read. The log
  // below does.
  EXPECT_EQ(app.world().resource<Assets<render::Mesh>>()->get(ok)->positions.size(), 3u);
  // The escaping URI never reached the source; the good one was read there.
  EXPECT_NE(std::find(asked->begin(), asked->end(), "pack/shared/x.bin"), asked->end());
  for (const auto& a : *asked) EXPECT_EQ(a.find(".."), std::string::npos) << a;
}

TEST(GltfAnimations, ChannelsAreCheckedWhenTheDocumentIsRead) {
  // The buffer travels inside the document as a data URI, so this test needs neither an app nor
  // any file.
  const std::string data = "data:application/octet-stream;base64," + base64(buffer());
  const std::string good = document(data, false, true);
  auto parse = [](const std::string& t) {
    return gltf_test::parse(t);
  };
  auto doc = parse(good);
  ASSERT_TRUE(doc) << doc.error().chain();
  ASSERT_EQ(doc->animations.size(), 1u);
  EXPECT_EQ(doc->animations[0].channels.size(), 2u);
  EXPECT_EQ(doc->animations[0].channels[1].property, GltfAnimatedProperty::Rotation);
  // The path runs from the root down to the node, with the node's own name last.
  EXPECT_EQ(node_name_path(*doc, 2), (std::vector<std::string>{"Root", "Hips", "Spine"}));
  // Each case swaps the first occurrence of one piece of the good document for another, so a
  // rejection comes from that single change.
  struct Case {
    const char* what;
    std::string from, to;
  };
  const Case bad[] = {
      // Two keys need six values for a cubic spline.
      {"cubic with too few values", R"("output": 3})", R"("output": 3, "interpolation": "CUBICSPLINE"})"},
      {"missing node", R"("node": 1, "path": "translation")", R"("node": 9, "path": "translation")"},
      {"missing sampler", R"({"sampler": 1, "target")", R"({"sampler": 5, "target")"},
      // Times read from the rotations' accessor: four floats per key is not a scalar.
      {"times of the wrong type", R"("input": 2, "output": 3)", R"("input": 4, "output": 3)"},
  };
  for (const Case& c : bad) {
    std::string t = good;
    // Names the case when document() no longer contains the text; without this, replace would
    // throw on npos.
    ASSERT_NE(t.find(c.from), std::string::npos) << c.what;
    t.replace(t.find(c.from), c.from.size(), c.to);
    EXPECT_FALSE(parse(t)) << c.what;
  }
  // Morph-target weights are skipped, not an error.
  std::string weights = good;
  const std::string from = R"("node": 1, "path": "translation")";
  weights.replace(weights.find(from), from.size(), R"("node": 1, "path": "weights")");
  auto w = parse(weights);
  ASSERT_TRUE(w) << w.error().chain();
  // Only the rotation channel is left of the two.
  EXPECT_EQ(w->animations.at(0).channels.size(), 1u);
}

TEST_F(GltfAssets_, SceneRootSpawnsTheSubtreeOnceLoaded) {
  write("models/x.gltf", document("data:application/octet-stream;base64," + base64(buffer()), true, true));
  App app;
  make_app(app);
  World& w = app.world();
  auto& server = *w.resource_untracked<AssetServer>();
  // The offset of 10 along x shows up in the global position of the spawned nodes, which have no
  // translation of their own.
  const Entity holder = w.spawn(Name("Unit"), Transform::from_xyz(10, 0, 0), Visibility::Inherited,
                                SceneRoot{server.load<GltfSceneAsset>("models/x.gltf#Scene0")});
  // There is no scene 9. The entity still gets a SceneInstance, marked as failed, so code that
  // waits for one does not wait for ever.
  const Entity broken = w.spawn(Transform{}, SceneRoot{server.load<GltfSceneAsset>("models/x.gltf#Scene9")});
  ASSERT_TRUE(pump(app, [&] { return w.has<SceneInstance>(holder) && w.has<SceneInstance>(broken); }));
  EXPECT_TRUE(app.is_plugin_added<animation::AnimationPlugin>()) << "the glTF plugin brings the player";
  EXPECT_TRUE(w.get<SceneInstance>(broken)->failed);
  EXPECT_TRUE(w.children_of(broken).empty());
  // Two more frames give a repeated spawn the chance to show up before the children are counted.
  app.update(0ms);
  app.update(0ms);
  ASSERT_EQ(w.children_of(holder).size(), 1u) << "spawned once";
  const Entity root = w.children_of(holder)[0];
  EXPECT_EQ(w.get<Name>(root)->as_str(), "Root");
  const Entity* hips = child_named(w, root, "Hips");
  const Entity* body = child_named(w, root, "Body");
  ASSERT_TRUE(hips && body);
  const Entity* spine = child_named(w, *hips, "Spine");
  ASSERT_TRUE(spine);
  // Spine is three levels below the holder, so its 10 has to be passed down through Root and Hips.
  EXPECT_NEAR(w.get<GlobalTransform>(*spine)->translation().x, 10.0f, 1e-5f);
  // Two primitives: one with its material, one with the default material.
  ASSERT_EQ(w.children_of(*body).size(), 2u);
  const Entity p0 = w.children_of(*body)[0];
  const Entity p1 = w.children_of(*body)[1];
  ASSERT_TRUE(w.has<render::Mesh3d>(p0) && w.has<render::MeshMaterial3d>(p0));
  // Loading the same path again gives an equal handle, so these comparisons need no asset
  // contents.
  EXPECT_EQ(w.get<render::Mesh3d>(p0)->handle, server.load<render::Mesh>("models/x.gltf#Mesh0/Primitive0"));
  EXPECT_EQ(w.get<render::MeshMaterial3d>(p0)->handle, server.load<render::Material>("models/x.gltf#Material1"));
  EXPECT_EQ(w.get<render::MeshMaterial3d>(p1)->handle, server.load<render::Material>("models/x.gltf#DefaultMaterial"));
  // The skinned primitives know their joints; instances share the bind poses.
  const auto* skin = w.get<render::SkinnedMesh>(p0);
  ASSERT_NE(skin, nullptr);
  // The order must follow the skin's joint list, [1, 2]. The entries are entities of this very
  // instance, not node indices.
  EXPECT_EQ(skin->joints, (std::vector<Entity>{*hips, *spine}));
  // Kept as a bare address: the comparison with the twin is about sharing one block of data, not
  // about equal values.
  const void* bindposes = skin->inverse_bindposes.get();
  const Entity twin = w.spawn(Transform{}, SceneRoot{w.get<SceneRoot>(holder)->scene});
  ASSERT_TRUE(pump(app, [&] { return w.has<SceneInstance>(twin); }));
  const Entity twin_body = *child_named(w, w.children_of(twin)[0], "Body");
  ASSERT_NE(w.get<render::SkinnedMesh>(w.children_of(twin_body)[0]), nullptr);
  EXPECT_EQ(w.get<render::SkinnedMesh>(w.children_of(twin_body)[0])->inverse_bindposes.get(), bindposes);
  // The animated root holds the player; every node below it is a target
  // named by its chain of names.
  EXPECT_TRUE(w.has<animation::AnimationPlayer>(root));
  const auto* t = w.get<animation::AnimationTarget>(*spine);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->player, root);
  EXPECT_EQ(t->id, AnimationTargetId::from_names(std::vector<std::string>{"Root", "Hips", "Spine"}));
  // A new handle replaces what the old one spawned.
  w.get_mut<SceneRoot>(holder)->scene = server.load<GltfSceneAsset>("models/x.gltf#Scene/Empty");
  ASSERT_TRUE(pump(app, [&] { return w.children_of(holder).empty(); }));
  // Checks a direct child and a deeper node: the whole subtree has to be despawned, not just
  // detached from the holder.
  EXPECT_FALSE(w.is_alive(root));
  EXPECT_FALSE(w.is_alive(p0));
}

TEST(AnimationCurve, SamplesStepLinearAndCubicSplineWithClamping) {
  using animation::AnimatedProperty;
  using animation::Interpolation;
  using animation::VariableCurve;
  const VariableCurve step{AnimatedProperty::Translation, Interpolation::Step, {1, 2, 4}, {{1, 0, 0, 0}, {2, 0, 0, 0}, {4, 0, 0, 0}}};
  // The keys are unevenly spaced on purpose: t = 3 lies halfway between 2 and 4, giving x = 2 +
  // 0.5 * 2 = 3 and y = 0.5 * 8 = 4.
  const VariableCurve linear{AnimatedProperty::Translation, Interpolation::Linear, {1, 2, 4}, {{1, 0, 0, 0}, {2, 0, 0, 0}, {4, 8, 0, 0}}};
  // Keys (in-tangent, value, out-tangent): 0 at t=0 leaving with slope 3, 1 at t=2 arriving with slope 0.
  const VariableCurve cubic{AnimatedProperty::Translation, Interpolation::CubicSpline, {0, 2},
                            {{9, 9, 9, 0}, {0, 0, 0, 0}, {3, 0, 0, 0}, {0, 0, 0, 0}, {1, 0, 0, 0}, {9, 9, 9, 0}}};
  struct Case {
    const VariableCurve* curve;
    float t;
    glm::vec4 want;
  };
  // Each curve is tried before its first key, on a key and past its last. A step curve holds 1 at
  // 1.99 and changes exactly at 2.0. The 9s in the cubic keys are the outer tangents, which no
  // segment uses; if clamping picked a tangent instead of a value, they would show up here.
  const Case cases[] = {
      {&step, -5.0f, {1, 0, 0, 0}},   {&step, 1.0f, {1, 0, 0, 0}},  {&step, 1.99f, {1, 0, 0, 0}},
      {&step, 2.0f, {2, 0, 0, 0}},    {&step, 3.9f, {2, 0, 0, 0}},  {&step, 100.0f, {4, 0, 0, 0}},
      {&linear, 0.0f, {1, 0, 0, 0}},  {&linear, 1.5f, {1.5f, 0, 0, 0}}, {&linear, 3.0f, {3, 4, 0, 0}},
      {&linear, 4.0f, {4, 8, 0, 0}},  {&linear, 9.0f, {4, 8, 0, 0}},
      // Hermite at u = 0.5, td = 2: 0.5 * 0 + 2 * 0.125 * 3 + 0.5 * 1 + 2 * (-0.125) * 0 = 1.25
      {&cubic, 1.0f, {1.25f, 0, 0, 0}}, {&cubic, -1.0f, {0, 0, 0, 0}}, {&cubic, 3.0f, {1, 0, 0, 0}},
      {&cubic, 2.0f, {1, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    const glm::vec4 got = c.curve->sample(c.t);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[i], c.want[i], 1e-5f) << "t=" << c.t << " component " << i;
  }
}

TEST(AnimationCurve, RotationsTakeTheShorterArcAndStayUnit) {
  using animation::AnimatedProperty;
  using animation::Interpolation;
  using animation::VariableCurve;
  // Sine and cosine of 45 degrees, the half angle of a 90-degree turn.
  const float h = std::sqrt(0.5f);
  // +90 degrees about Y, then the same rotation written as its negation
  // (-q): the shorter path stays put.
  VariableCurve same{AnimatedProperty::Rotation, Interpolation::Linear, {0, 1}, {{0, h, 0, h}, {0, -h, 0, -h}}};
  const glm::quat q = animation::to_quat(same.sample(0.5f));
  // The absolute value is needed because q and -q are the same rotation. A plain blend of the two
  // would be zero at the halfway point, with no direction left to normalise. The glm constructor
  // takes w first, while the curve's values have it last.
  EXPECT_NEAR(std::abs(glm::dot(q, glm::quat(h, 0, h, 0))), 1.0f, 1e-5f);
  // 0 to +170 degrees written with a negative w: halfway is +85 degrees, not -95.
  const float a = glm::radians(170.0f);
  const glm::quat end = glm::angleAxis(a, glm::vec3(0, 1, 0));
  VariableCurve turn{AnimatedProperty::Rotation, Interpolation::Linear, {0, 1},
                     {{0, 0, 0, 1}, animation::from_quat(-end)}};
  const glm::quat mid = animation::to_quat(turn.sample(0.5f));
  EXPECT_NEAR(std::abs(glm::dot(mid, glm::angleAxis(a / 2, glm::vec3(0, 1, 0)))), 1.0f, 1e-5f);
  EXPECT_NEAR(glm::length(mid), 1.0f, 1e-5f);
  // A cubic spline on rotations comes out normalised.
  VariableCurve cubic{AnimatedProperty::Rotation, Interpolation::CubicSpline, {0, 1},
                      {{0, 0, 0, 0}, {0, 0, 0, 1}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, h, 0, h}, {0, 0, 0, 0}}};
  // With zero tangents the raw spline at 0.3 weighs the second key by 0.216, giving about (0,
  // 0.153, 0, 0.937). Its length is near 0.95, so a missing normalisation would fail here.
  EXPECT_NEAR(glm::length(cubic.sample(0.3f)), 1.0f, 1e-5f);
  Transform tr;
  // apply writes the sample into the field its property names, so the transform must end up with
  // the rotation that sample gave.
  turn.apply(0.5f, tr);
  EXPECT_NEAR(std::abs(glm::dot(tr.rotation, mid)), 1.0f, 1e-6f);
}

TEST_F(GltfAssets_, AClipFromOneFileDrivesTheSameNamedSkeletonOfAnother) {
  const std::string data = "data:application/octet-stream;base64," + base64(buffer());
  // The model has a skin but no clip of its own; the clip file has the bones only.
  write("models/man.gltf", document(data, true, false));
  write("animations/walk.gltf", document(data, false, true));
  // Same bones and same curves, but the root's name makes every target path differ from the
  // model's.
  write("animations/other.gltf", document(data, false, true, "Elsewhere"));
  App app;
  make_app(app);
  app.add_plugins(animation::AnimationPlugin{});  // also fine when added by hand
  World& w = app.world();
  auto& server = *w.resource_untracked<AssetServer>();
  const Entity unit = w.spawn(Transform{}, Visibility::Inherited, SceneRoot{server.load<GltfSceneAsset>("models/man.gltf#Scene0")});
  auto walk = server.load<AnimationClip>("animations/walk.gltf#Animation0");
  auto other = server.load<AnimationClip>("animations/other.gltf#Animation0");
  ASSERT_TRUE(pump(app, [&] {
    return w.has<SceneInstance>(unit) && server.load_state(walk) == LoadState::Loaded &&
           server.load_state(other) == LoadState::Loaded;
  }));
  ASSERT_EQ(w.children_of(unit).size(), 1u);
  const Entity root = w.children_of(unit)[0];
  const Entity hips = *child_named(w, root, "Hips");
  const Entity spine = *child_named(w, hips, "Spine");
  ASSERT_NE(w.get<animation::AnimationPlayer>(root), nullptr);
  // One clip per node of the player's graph.
  animation::AnimationGraph graph;
  // The returned indices are how the player refers to each clip from here on: to start it, stop it
  // and read its state.
  const animation::AnimationNodeIndex other_node = graph.add_clip(other, 1.0f, graph.root());
  const animation::AnimationNodeIndex walk_node = graph.add_clip(walk, 1.0f, graph.root());
  w.insert(root, animation::AnimationGraphHandle{w.resource_mut<Assets<animation::AnimationGraph>>()->add(graph)});
  // Looks the player up on every call instead of keeping a pointer across updates.
  auto player = [&] { return w.get_mut<animation::AnimationPlayer>(root); };
  auto walking = [&] { return w.get<animation::AnimationPlayer>(root)->animation(walk_node); };
  // A clip whose root has another name moves nothing.
  player()->start(other_node).repeat();
  // With matching names this half second would put Hips at y = 2, so an exact zero shows that no
  // curve reached it.
  app.update(500ms);
  EXPECT_EQ(w.get<Transform>(hips)->translation, glm::vec3(0));
  player()->stop(other_node);
  player()->start(walk_node).repeat();
  app.update(250ms);
  // y = 1 + 2 * 0.25.
  EXPECT_NEAR(w.get<Transform>(hips)->translation.y, 1.5f, 1e-5f);
  app.update(500ms);
  EXPECT_NEAR(w.get<Transform>(hips)->translation.y, 2.5f, 1e-5f);
  // Three quarters of 90 degrees, at time 0.75. The tolerance tells a true slerp from a normalised
  // straight blend, which would land near 68.4 degrees.
  const glm::quat want = glm::angleAxis(glm::radians(67.5f), glm::vec3(0, 1, 0));
  EXPECT_NEAR(std::abs(glm::dot(w.get<Transform>(spine)->rotation, want)), 1.0f, 1e-5f);
  EXPECT_NEAR(w.get<GlobalTransform>(hips)->translation().y, 2.5f, 1e-5f) << "propagated in the same frame";
  // Repeating wraps round; played once it holds the last pose.
  app.update(500ms);
  // 0.75 + 0.5 = 1.25 goes past the one-second clip, counts one completion and leaves 0.25.
  EXPECT_NEAR(walking()->seek_time(), 0.25f, 1e-5f);
  EXPECT_EQ(walking()->completions(), 1u);
  EXPECT_NEAR(w.get<Transform>(hips)->translation.y, 1.5f, 1e-5f);
  player()->animation_mut(walk_node)->set_repeat(animation::RepeatAnimation::Never);
  // Runs well past the end from 0.25: without repeating, the time stops at 1 and the last key, y =
  // 3, stays.
  app.update(2000ms);
  EXPECT_NEAR(w.get<Transform>(hips)->translation.y, 3.0f, 1e-5f);
  EXPECT_TRUE(walking()->is_finished());
}

}  // namespace
}  // namespace engine::gltf

namespace engine::animation {
namespace {

using namespace std::chrono_literals;

TEST(AnimationPlayer, PausedHoldsAndNegativeSpeedPlaysBackwards) {
  App app;
  app.add_plugins(TransformPlugin{}, AnimationPlugin{});
  World& w = app.world();
  AnimationClip clip;
  // x equals the clip's time from 0 to 2, so each expected position below can be read as a seek
  // time.
  clip.add_curve(std::vector<std::string>{"R", "B"},
                 VariableCurve{AnimatedProperty::Translation, Interpolation::Linear, {0, 2}, {{0, 0, 0, 0}, {2, 0, 0, 0}}});
  const Handle<AnimationClip> h = w.resource_mut<Assets<AnimationClip>>()->add(std::move(clip));
  auto [graph, node] = AnimationGraph::from_clip(h);
  const Entity r = w.spawn(Name("R"), Transform{}, AnimationPlayer{},
                           AnimationGraphHandle{w.resource_mut<Assets<AnimationGraph>>()->add(std::move(graph))});
  // No glTF spawner runs here, so the link is made by hand: the id picks the curves by name path
  // and the entity names the player.
  const Entity b = w.spawn(Name("B"), Transform{},
                           AnimationTarget{AnimationTargetId::from_names(std::vector<std::string>{"R", "B"}), r});
  w.set_parent(b, r);
  // node comes from a structured binding, so it is captured as a named copy; before C++20 a lambda
  // could not capture the binding itself.
  auto anim = [&, node = node] { return w.get_mut<AnimationPlayer>(r)->animation_mut(node); };
  // Starts at the end, since playing backwards from 0 would have nothing left to play.
  w.get_mut<AnimationPlayer>(r)->start(node).set_speed(-1.0f).seek_to(2.0f);
  auto x = [&] { return w.get<Transform>(b)->translation.x; };
  app.update(500ms);
  EXPECT_NEAR(x(), 1.5f, 1e-5f);
  anim()->pause();
  app.update(500ms);
  EXPECT_NEAR(x(), 1.5f, 1e-5f);
  // Backwards past the start wraps to the end when repeating.
  anim()->resume().repeat();
  // 1.5 - 2 = -0.5 wraps to 1.5 in a clip of length 2. The position matches the paused one, but
  // stopping at the start would give 0.
  app.update(2000ms);
  EXPECT_NEAR(x(), 1.5f, 1e-5f);
  // Played once backwards it stops at the start.
  anim()->set_repeat(RepeatAnimation::Never);
  app.update(5000ms);
  EXPECT_NEAR(x(), 0.0f, 1e-5f);
  EXPECT_TRUE(anim()->is_finished());
  // Starting the node that plays keeps its time.
  anim()->seek_to(1.0f);
  w.get_mut<AnimationPlayer>(r)->start(node);
  // A restart from the beginning would read 0 here.
  EXPECT_EQ(anim()->seek_time(), 1.0f);
}

}  // namespace
}  // namespace engine::animation
