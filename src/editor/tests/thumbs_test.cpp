// Every entity below a thumbnail model ends on the thumbnail layer, the ones
// the loader adds later included; a layer set already there is kept.

#include <chrono>

#include <gtest/gtest.h>

#include "editor/thumbs.hpp"

namespace composite_editor {
namespace {
using namespace std::chrono_literals;
using engine::render::RenderLayers;

// Builds two trees, one under a thumbnail model and one apart from it, so that both spreading too
// little and spreading too far would fail.
TEST(EditorThumbs, TheThumbnailLayerReachesTheWholeModelAndNothingElse) {
  engine::App app;
  app.add_systems(engine::Update, engine::system<thumb_propagate_layers>());
  engine::World& w = app.world();
  const engine::Entity root = w.spawn(ThumbModel{});
  const engine::Entity a = w.spawn();
  const engine::Entity b = w.spawn();
  // Already carries layer 3, which must survive although its parent is a thumbnail model.
  const engine::Entity kept = w.spawn(RenderLayers::layer(3));
  const engine::Entity outside = w.spawn();
  const engine::Entity outside_child = w.spawn();
  w.set_parent(a, root);
  // Two levels below the root, so marking the direct children alone would not be enough.
  w.set_parent(b, a);
  w.set_parent(kept, root);
  w.set_parent(outside_child, outside);
  app.update(16ms);
  for (const engine::Entity e : {root, a, b}) {
    // Asserted before the pointer is followed: a missing component ends the test here instead of
    // dereferencing null.
    ASSERT_NE(w.get<RenderLayers>(e), nullptr);
    EXPECT_EQ(*w.get<RenderLayers>(e), RenderLayers::layer(THUMB_LAYER));
  }
  EXPECT_EQ(*w.get<RenderLayers>(kept), RenderLayers::layer(3));
  EXPECT_EQ(w.get<RenderLayers>(outside), nullptr);
  EXPECT_EQ(w.get<RenderLayers>(outside_child), nullptr);

  // A mesh the loader hangs below a frame later.
  const engine::Entity late = w.spawn();
  // Hung under an entity that already has its layer, so the walk must go on through marked
  // entities to reach it.
  w.set_parent(late, b);
  app.update(16ms);
  ASSERT_NE(w.get<RenderLayers>(late), nullptr);
  EXPECT_EQ(*w.get<RenderLayers>(late), RenderLayers::layer(THUMB_LAYER));
}

}  // namespace
}  // namespace composite_editor

#include <set>

#include "kelvo/engine/gltf/loader.hpp"
#include "kelvo/engine/render/material.hpp"
#include "kelvo/engine/render/mesh.hpp"
#include "kelvo/testing/temp_dir.hpp"

namespace composite_editor {
namespace {

// The thumbnail systems over a fake cache folder, frame by frame.
struct ThumbStage {
  // Declared first, so it is destroyed last and the folder outlives the app that uses it.
  kelvo::testing::TempDir dir;
  engine::App app;
  // Stands in for the cache folder's contents: a test saves a picture by inserting its path, and
  // no image file has to be written.
  std::set<std::filesystem::path> on_disk;
  explicit ThumbStage(std::vector<CatalogModel> models) {
    app.add_plugins(engine::TaskPoolPlugin{1, 1}, engine::AssetPlugin{dir.path().string()}, engine::TransformPlugin{});
    app.init_resource<engine::Assets<engine::render::Mesh>>();
    app.init_resource<engine::Assets<engine::render::Material>>();
    app.init_resource<engine::Assets<engine::render::Image>>();
    app.init_resource<engine::render::MeshBounds>();
    // Nothing in this stage draws, so requests simply pile up here and shots() can count them.
    app.init_resource<engine::render::ScreenshotRequests>();
    app.add_plugins(engine::gltf::GltfPlugin{});
    app.insert_resource(Catalog{{CatalogGroup{"props", std::move(models)}}});
    app.init_resource<ThumbGen>();
    // Frame counts alone: these frames come far faster than any floor of wall time.
    gen().wait_floor = {};
    // The check captures this, so a stage must not be copied or moved once it is built.
    app.insert_resource(ThumbFiles{dir / "assets/.thumbcache", [this](const std::filesystem::path& p) { return on_disk.contains(p); }});
    // Startup comes before Update within the first frame, so the queue and the camera exist when
    // thumb_gen first runs and one frame is enough to start a job.
    app.add_systems(engine::Startup, engine::system<setup_thumbs>());
    app.add_systems(engine::Update, engine::system<thumb_gen>());
  }
  void frames(int n = 1) {
    for (int i = 0; i < n; ++i) app.update(16ms);
  }
  ThumbGen& gen() { return *app.world().resource_mut<ThumbGen>(); }
  // A mesh one unit across appears below the model being rendered.
  void give_mesh() {
    engine::World& w = app.world();
    auto mesh = w.resource_mut<engine::Assets<engine::render::Mesh>>()->add(engine::render::Mesh::quad({1.0f, 1.0f}));
    // No renderer measures meshes here, so the box is entered by hand under the mesh's id, where
    // the bounds search looks it up.
    w.resource_mut<engine::render::MeshBounds>()->boxes[mesh.id().value] =
        engine::render::Aabb{glm::vec3(0.0f), glm::vec3(0.5f, 0.5f, 0.0f)};
    const engine::Entity e = w.spawn(engine::render::Mesh3d{mesh}, engine::Transform::from_translation(THUMB_STAGE),
                                     engine::GlobalTransform{engine::Transform::from_translation(THUMB_STAGE)});
    // Needs a job in progress, since the current job supplies the parent. Call it after a frame
    // that started one.
    w.set_parent(e, gen().current->model);
  }
  std::filesystem::path cached(std::string_view model) { return thumb_file(*app.world().resource<ThumbFiles>(), model); }
  std::size_t shots() { return app.world().resource<engine::render::ScreenshotRequests>()->images.size(); }
};

TEST(EditorThumbs, CachedPicturesAreAllLoadedInTheFirstFrame) {
  ThumbStage s({{"A", "models/a.glb"}, {"B", "models/b.glb"}, {"C", "models/c.glb"}});
  for (const char* p : {"models/a.glb", "models/b.glb", "models/c.glb"}) s.on_disk.insert(s.cached(p));
  s.frames();
  // Cached entries do not end the frame's search, so three are handled in one update. The index
  // moves on while the queue keeps its three entries.
  EXPECT_EQ(s.gen().next_index, 3u);
  EXPECT_EQ(s.gen().thumbs.size(), 3u);
  EXPECT_FALSE(s.gen().current);
  EXPECT_EQ(s.gen().queue.size(), 3u);
  // Both kinds of slash become underscores and .glb gives way to .png, so a nested model path
  // turns into one flat file name.
  EXPECT_EQ(thumb_asset("models/a.glb"), ".thumbcache/models_a.png");
  EXPECT_EQ(thumb_file_name("a/b\\c.glb"), "a_b_c.png");
}

TEST(EditorThumbs, AModelIsFramedShotAndItsSavedFileReplacesTheLiveImage) {
  ThumbStage s({{"A", "models/a.glb"}, {"A again", "models/a.glb"}});
  // Frame 1 finds no cached picture and starts the job; waiting is counted from the next frame on.
  s.frames();
  ASSERT_TRUE(s.gen().current);
  const auto live = s.gen().current->image;
  EXPECT_EQ(s.gen().thumbs.at("models/a.glb"), live) << "the live picture stands in meanwhile";
  EXPECT_TRUE(s.gen().live.contains("models/a.glb"));
  s.give_mesh();
  s.frames();
  ASSERT_TRUE(s.gen().current->fitted);
  // The frame that fits the camera resets the count, so these make 29 settling frames and the
  // next, the 30th, takes the shot. From give_mesh to the shot is thus 1 + 30 = 31 frames, the
  // number the later tests use.
  s.frames(29);
  EXPECT_EQ(s.shots(), 0u) << "settling";
  s.frames();
  ASSERT_EQ(s.shots(), 1u);
  EXPECT_EQ(s.app.world().resource<engine::render::ScreenshotRequests>()->images[0].second, s.cached("models/a.glb"));
  s.on_disk.insert(s.cached("models/a.glb"));
  s.frames();
  EXPECT_FALSE(s.gen().current);
  EXPECT_NE(s.gen().thumbs.at("models/a.glb"), live) << "the saved file, loaded back";
  EXPECT_FALSE(s.gen().live.contains("models/a.glb")) << "shown the right way up as it is";
  // The second entry finds the path done: no second render.
  s.frames(3);
  EXPECT_FALSE(s.gen().current);
  EXPECT_EQ(s.gen().next_index, 2u);
  EXPECT_EQ(s.shots(), 1u);
}

TEST(EditorThumbs, AModelWithoutMeshesIsGivenUpAfter240Frames) {
  ThumbStage s({{"Broken", "models/missing.glb"}, {"B", "models/b.glb"}});
  s.frames();
  ASSERT_TRUE(s.gen().current);
  // Kept aside, because the job that holds it is gone by the time the entity is checked.
  const engine::Entity model = s.gen().current->model;
  // The count must exceed the limit, so frame 240 still waits and the next one gives up. The frame
  // after that starts the following model.
  s.frames(240);
  EXPECT_TRUE(s.gen().current) << "still waiting";
  s.frames();
  EXPECT_FALSE(s.gen().thumbs.contains("models/missing.glb"));
  s.frames();
  EXPECT_FALSE(s.app.world().is_alive(model));
  ASSERT_TRUE(s.gen().current);
  EXPECT_EQ(s.gen().current->model_path, "models/b.glb") << "the next model starts";
}

TEST(EditorThumbs, APictureNeverSavedKeepsTheLiveImageAfterTheTimeOut) {
  ThumbStage s(std::vector<CatalogModel>{{"A", "models/a.glb"}});
  s.frames();
  const auto live = s.gen().current->image;
  s.give_mesh();
  s.frames(31);
  ASSERT_EQ(s.shots(), 1u);
  // The count began again at the shot: 120 frames without a file still wait, and the next one ends
  // the job.
  s.frames(120);
  EXPECT_TRUE(s.gen().current) << "still waiting for the file";
  s.frames();
  EXPECT_FALSE(s.gen().current);
  EXPECT_EQ(s.gen().thumbs.at("models/a.glb"), live);
  EXPECT_TRUE(s.gen().live.contains("models/a.glb"));
}

// The asset threads and the screenshot's writer may fall many frames behind
// on a loaded machine: within the floor of wall time neither wait gives up.
TEST(EditorThumbs, WithinTheWaitFloorALateMeshAndALateFileAreStillTaken) {
  ThumbStage s(std::vector<CatalogModel>{{"A", "models/a.glb"}});
  // An hour cannot pass during the test, so from here on the frame limits alone never end a wait.
  s.gen().wait_floor = std::chrono::hours(1);
  s.frames();
  // Ten frames past the limit, where the job would have been dropped with a floor of zero.
  s.frames(THUMB_MESH_WAIT + 10);
  ASSERT_TRUE(s.gen().current) << "still waiting for the mesh";
  s.give_mesh();
  s.frames(31);
  ASSERT_EQ(s.shots(), 1u);
  s.frames(THUMB_FILE_WAIT + 10);
  ASSERT_TRUE(s.gen().current) << "still waiting for the file";
  s.on_disk.insert(s.cached("models/a.glb"));
  s.frames();
  EXPECT_FALSE(s.gen().current);
  EXPECT_FALSE(s.gen().live.contains("models/a.glb")) << "the saved picture replaces the live one";
}

}  // namespace
}  // namespace composite_editor
