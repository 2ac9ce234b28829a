// The editor plugin's build: its resources and their first values, the
// composite named at start, the scans, and the history recorded each frame.

#include <chrono>
#include <fstream>

#include <gtest/gtest.h>

#include "editor/plugin.hpp"
#include "farm/plugin.hpp"
#include "kelvo/engine/render/components.hpp"
#include "kelvo/engine/window/window.hpp"
#include "kelvo/engine/render/material.hpp"
#include "kelvo/engine/render/mesh.hpp"
#include "kelvo/testing/log_capture.hpp"
#include "kelvo/testing/temp_dir.hpp"
#include "scatter/plugin.hpp"

namespace composite_editor {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Creates the missing folders too. The content is no real model or image, which is enough here
// because the scans only have to list the files.
void touch(const fs::path& p) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << "x";
}

// Building is a separate step and not part of the constructor, so a test can first create files,
// insert resources or add plugins that the editor plugin will then find.
struct EditorApp {
  kelvo::testing::TempDir dir;
  engine::App app;
  fs::path assets() const { return dir / "assets"; }
  void build(std::optional<fs::path> open) {
    CompositeEditorPlugin plugin;
    plugin.open = std::move(open);
    plugin.assets = assets();
    // No render plugin is added here, so the stores for meshes and materials are put in by hand
    // before the editor plugin.
    app.init_resource<engine::Assets<engine::render::Mesh>>();
    app.init_resource<engine::Assets<engine::render::Material>>();
    app.add_plugins(std::move(plugin));
  }
  // Throws when the resource is missing, so the test fails with a message instead of reading
  // through a null pointer.
  template <class T>
  const T& res() {
    const T* r = app.world().template resource<T>();
    if (!r) throw std::runtime_error("missing resource");
    return *r;
  }
  Doc& doc() { return *app.world().resource_mut<Doc>(); }
};

TEST(EditorPlugin, BuildsEveryResourceWithItsFirstValue) {
  EditorApp e;
  // Written before the build, because the catalog and the texture list are already expected to be
  // filled when it returns.
  touch(e.assets() / "models/props/SM_Prop_Barrel.glb");
  touch(e.assets() / "textures/Atlas_A.png");
  e.build(std::nullopt);

  EXPECT_EQ(e.res<Doc>().def, composite::CompositeDef::new_document());
  EXPECT_FALSE(e.res<Doc>().needs_rebuild);
  // The history starts with the document itself as its last state, so a first frame without edits
  // has nothing to record.
  EXPECT_EQ(e.res<History>().last.def, e.res<Doc>().def);
  EXPECT_TRUE(e.res<History>().undo.empty());
  EXPECT_EQ(e.res<DialogReq>(), DialogReq::None);
  EXPECT_EQ(e.res<EditCam>().yaw, 0.7f);
  EXPECT_EQ(e.res<EditCam>().pitch, 0.45f);
  EXPECT_EQ(e.res<EditCam>().distance, 9.0f);
  EXPECT_EQ(e.res<EditCam>().focus, glm::vec3(0.0f, 0.8f, 0.0f));
  const EditorUi& ui = e.res<EditorUi>();
  // A left edge greater than the right edge means an empty rectangle, so no point can lie inside
  // it.
  EXPECT_GT(ui.viewport_rect[0], ui.viewport_rect[2]) << "the viewport starts empty";
  EXPECT_FALSE(ui.pointer_over_viewport || ui.wants_keyboard);
  ASSERT_EQ(e.res<Catalog>().groups.size(), 1u);
  // The shown name drops the "SM_Prop_" prefix and the extension, while the path stays complete
  // and relative to the assets folder. Texture names lose only their extension.
  EXPECT_EQ(e.res<Catalog>().groups[0].models[0], (CatalogModel{"Barrel", "models/props/SM_Prop_Barrel.glb"}));
  EXPECT_EQ(e.res<TextureList>().names, std::vector<std::string>{"Atlas_A"});
  EXPECT_TRUE(e.res<ThumbGen>().queue.empty());
  EXPECT_EQ(e.res<ThumbGen>().next_index, 0u);
  const auto& ambient = e.res<engine::render::AmbientLight>();
  EXPECT_EQ(ambient.color, glm::vec3(1.0f));
  EXPECT_EQ(ambient.brightness, 700.0f);
}

// The preview plugins are the editor's own; one added before it means the
// application is put together wrongly, which the framework refuses.
TEST(EditorPluginDeathTest, APreviewPluginAddedBeforeItStopsTheApplication) {
  // This style runs the test binary anew for each death test instead of only forking, which
  // matters in a process that may already have threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The app is built inside the statement, so it exists only in the child process that is expected
  // to die. The text is matched against what that process prints to stderr.
  EXPECT_DEATH(
      {
        EditorApp e;
        e.app.add_plugins(farm::FarmPreviewPlugin{});
        e.build(std::nullopt);
      },
      "added twice");
  EXPECT_DEATH(
      {
        EditorApp e;
        e.app.add_plugins(scatter::ScatterPreviewPlugin{});
        e.build(std::nullopt);
      },
      "added twice");
}

TEST(EditorPlugin, KeepsCameraAndInterfaceStateInsertedBeforeIt) {
  EditorApp e;
  // Each value differs from the plugin's default, such as a distance of 4 against 9, so an
  // overwrite would show.
  e.app.insert_resource(EditCam{1.0f, 0.2f, 4.0f, glm::vec3(0.0f)});
  e.app.insert_resource(DialogReq::Open);
  e.build(std::nullopt);
  EXPECT_EQ(e.res<EditCam>().distance, 4.0f);
  EXPECT_EQ(e.res<DialogReq>(), DialogReq::Open);
}

TEST(EditorPlugin, OpensTheCompositeNamedAtStart) {
  EditorApp e;
  composite::CompositeDef def = composite::CompositeDef::new_document();
  def.name = "tower";
  // One part makes the saved description differ from a new document in more than its name.
  def.parts.emplace_back();
  const fs::path file = e.dir / "tower.json";
  ASSERT_TRUE(composite::save(file, def));
  e.build(file);
  EXPECT_EQ(e.res<Doc>().def, def);
  EXPECT_EQ(e.res<Doc>().path, file);
  // Opening a file asks for a rebuild, unlike starting with the untitled document, which leaves
  // the flag down.
  EXPECT_TRUE(e.res<Doc>().needs_rebuild);
  // The history starts from the opened description: nothing to undo.
  e.app.update(16ms);
  EXPECT_TRUE(e.res<History>().undo.empty());
}

TEST(EditorPlugin, AFileThatCannotBeReadLeavesTheUntitledDocumentAndIsLoggedOnce) {
  struct Case {
    const char* what;
    const char* content;  // none: the file does not exist
  };
  // The first case creates no file, the second one that exists but cannot be parsed. Both must
  // leave the same state: no path, no rebuild and one log line that names the file.
  for (const Case c : {Case{"missing", nullptr}, Case{"not json", "{ nope"}}) {
    EditorApp e;
    const fs::path file = e.dir / "broken.json";
    if (c.content) std::ofstream(file) << c.content;
    // Set up before the build, since the file is opened during it and the message would otherwise
    // be missed.
    kelvo::testing::LogCapture log("kelvo_game::plugins::composite_editor");
    e.build(file);
    EXPECT_EQ(e.res<Doc>().def, composite::CompositeDef::new_document()) << c.what;
    EXPECT_FALSE(e.res<Doc>().path) << c.what;
    EXPECT_FALSE(e.res<Doc>().needs_rebuild) << c.what;
    EXPECT_EQ(log.count("apertura " + file.string() + " fallita: "), 1u) << c.what << "\n" << log.text();
  }
}

TEST(EditorPlugin, TheHistoryJoinsTheChangesOfOneLeftButtonPress) {
  EditorApp e;
  e.build(std::nullopt);
  engine::input::InputSnapshot input;
  input.mouse_buttons.press(engine::input::MouseButton::left());
  e.app.insert_resource(input);
  // The snapshot stays in the world, so the button is down in all five frames. The five different
  // values of the origin must end up as one undo step.
  for (int i = 1; i <= 5; ++i) {
    e.doc().def.origin[1] = static_cast<float>(i);
    e.app.update(16ms);
  }
  EXPECT_EQ(e.res<History>().undo.size(), 1u);
  e.app.world().resource_mut<engine::input::InputSnapshot>()->mouse_buttons.release_all();
  // A frame with the button up and no edit ends the press, so the change to 9 that follows is
  // recorded as a step of its own.
  e.app.update(16ms);
  e.doc().def.origin[1] = 9.0f;
  e.app.update(16ms);
  EXPECT_EQ(e.res<History>().undo.size(), 2u);
  // An undo entry holds the state from before its change: the second one has 5, the last value of
  // the press, and not the new 9.
  EXPECT_EQ(e.res<History>().undo.back().def.origin[1], 5.0f);
}

// The chain as a whole: with a part selected over the viewport, Ctrl+S both
// saves (the shortcut) and starts a scale (S alone, which the modal transform
// reads without the modifier); the history then records the run's writes.
TEST(EditorPlugin, ControlSSavesAndStartsAScaleInOneFrame) {
  EditorApp e;
  e.build(std::nullopt);
  engine::window::Window w;
  // The window has the same size as the viewport rectangle set below, so the cursor at (300, 200)
  // lies inside both.
  w.resolution = {800, 600};
  w.physical_size = {800, 600};
  e.app.world().spawn(w, engine::window::PrimaryWindow{});
  e.app.update(16ms);  // the scene comes up
  // The test itself never creates this folder, so the file can only appear if the editor's side
  // sees to it.
  const fs::path file = e.dir / "assets/composites/tower.json";
  // The scale needs a target, hence one part and its selection. The path gives the save its file.
  e.doc().def.parts.emplace_back();
  e.doc().selected = 0;
  e.doc().path = file;
  auto& ui = *e.app.world().resource_mut<EditorUi>();
  ui.viewport_rect = {0, 0, 800, 600};
  ui.pointer_over_viewport = true;
  engine::input::InputSnapshot input;
  input.cursor_position = glm::vec2(300, 200);
  // Both keys go down in the same snapshot, so the shortcut and the modal transform see them in
  // the same frame.
  input.keys.press(engine::input::key("ControlLeft"));
  input.keys.press(engine::input::key("KeyS"));
  e.app.insert_resource(input);
  e.app.update(16ms);
  EXPECT_TRUE(fs::exists(file));
  // Checked with ASSERT because the next line reads through the optional.
  ASSERT_TRUE(e.res<Doc>().modal);
  EXPECT_EQ(e.res<Doc>().modal->kind, ModalKind::Scale);
  EXPECT_EQ(e.res<Doc>().path, file);
}

}  // namespace
}  // namespace composite_editor
