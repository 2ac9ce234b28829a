// The modal transform: the motion of each kind against a known camera, the
// axis keys, and the start, cancel and confirm rules of the running system.

#include <chrono>
#include <cmath>

#include <glm/gtc/constants.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>
#include <gtest/gtest.h>

#include "composite/components.hpp"
#include "editor/modal.hpp"
#include "editor/parts.hpp"
#include "kelvo/engine/tasks.hpp"
#include "kelvo/testing/temp_dir.hpp"

namespace composite_editor {
namespace {
using namespace std::chrono_literals;
using engine::input::key;
using engine::input::MouseButton;

// A camera at `eye` looking down −Z over an 800 × 600 viewport; the world
// origin (for an eye on the Z axis) projects to its centre (400, 300).
engine::render::CameraView camera_at(glm::vec3 eye) {
  engine::render::PerspectiveProjection p;
  p.aspect = 800.0f / 600.0f;
  return {glm::translate(glm::mat4(1.0f), eye), engine::render::perspective_reversed_z(p), {800.0f, 600.0f}};
}

composite::PartDef plain_part() { return composite::PartDef{}; }

void expect_vec(const composite::Vec3& got, glm::vec3 want, float eps, const char* what) {
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[static_cast<std::size_t>(i)], want[i], eps) << what << " [" << i << "]";
}

TEST(EditorModal, AxisKeysConstrainAndReleaseInTheirOrder) {
  using C = std::optional<std::uint8_t>;
  struct Case {
    const char* what;
    C before;
    bool x, y, z;
    C after;
  };
  const Case cases[] = {
      {"X while free", C{}, true, false, false, C{0}},
      {"X again frees", C{0}, true, false, false, C{}},
      {"X and Y together end on Y", C{}, true, true, false, C{1}},
      {"all three end on Z", C{}, true, true, true, C{2}},
      {"X while on Y", C{1}, true, false, false, C{0}},
      {"X and Y while on Y: X then Y", C{1}, true, true, false, C{1}},
      {"no key keeps it", C{2}, false, false, false, C{2}},
  };
  for (const Case& c : cases) EXPECT_EQ(next_constraint(c.before, c.x, c.y, c.z), c.after) << c.what;
}

TEST(EditorModal, EachKindMovesItsOwnFieldFromTheStartValues) {
  struct Case {
    const char* what;
    ModalKind kind;
    std::optional<std::uint8_t> constraint;
    glm::vec3 eye;
    glm::vec3 pivot;
    glm::vec2 start, cur;
    composite::Vec3 orig_scale{1, 1, 1};
    composite::Quat parent_rotation{0, 0, 0, 1};
    // Expected: translation, rotation (axis angle about world axes), scale.
    glm::vec3 translation{0.0f};
    float angle = 0.0f;
    glm::vec3 axis{0, 1, 0};
    glm::vec3 scale{1.0f};
  };
  const glm::quat turned = glm::angleAxis(glm::half_pi<float>(), glm::vec3(0, 1, 0));
  const Case cases[] = {
      {"free grab 10 units away, 100 px right", ModalKind::Grab, std::nullopt, {0, 0, 10}, {0, 0, 0},
       {400, 300}, {500, 300}, {1, 1, 1}, {0, 0, 0, 1}, {1.8f, 0, 0}},
      {"free grab, pointer down moves down", ModalKind::Grab, std::nullopt, {0, 0, 10}, {0, 0, 0},
       {400, 300}, {400, 350}, {1, 1, 1}, {0, 0, 0, 1}, {0, -0.9f, 0}},
      {"free grab 0.05 away uses 0.1", ModalKind::Grab, std::nullopt, {0, 0, 0.05f}, {0, 0, 0},
       {400, 300}, {500, 300}, {1, 1, 1}, {0, 0, 0, 1}, {0.018f, 0, 0}},
      {"grab along X follows the axis on screen", ModalKind::Grab, 0, {0, 0, 10}, {0, 0, 0},
       {400, 300}, {500, 380}, {1, 1, 1}, {0, 0, 0, 1}, {0, 0, 0}},
      {"grab along X under a parent turned 90 about Y", ModalKind::Grab, 0, {0, 0, 10}, {0, 0, 0},
       {400, 300}, {500, 300}, {1, 1, 1}, {turned.x, turned.y, turned.z, turned.w}, {0, 0, 0}},
      {"scale from 2 px: the reference is 4 px", ModalKind::Scale, std::nullopt, {0, 0, 10}, {0, 0, 0},
       {402, 300}, {408, 300}, {1, 1, 1}, {0, 0, 0, 1}, {0, 0, 0}, 0, {0, 1, 0}, {2, 2, 2}},
      {"free scale floor is 0.01 of the start", ModalKind::Scale, std::nullopt, {0, 0, 10}, {0, 0, 0},
       {500, 300}, {400, 300}, {2, 3, 4}, {0, 0, 0, 1}, {0, 0, 0}, 0, {0, 1, 0}, {0.02f, 0.03f, 0.04f}},
      {"constrained scale floor is 0.001", ModalKind::Scale, 1, {0, 0, 10}, {0, 0, 0},
       {500, 300}, {400, 300}, {2, 0.05f, 4}, {0, 0, 0, 1}, {0, 0, 0}, 0, {0, 1, 0}, {2, 0.001f, 4}},
      {"rotate behind the camera: 1 rad per 100 px", ModalKind::Rotate, std::nullopt, {0, 0, 10}, {0, 0, 20},
       {400, 300}, {500, 300}, {1, 1, 1}, {0, 0, 0, 1}, {0, 0, 0}, 1.0f, {0, 0, -1}},
      {"rotate about Y by the angle round the pivot", ModalKind::Rotate, 1, {0, 0, 10}, {0, 0, 0},
       {500, 300}, {400, 200}, {1, 1, 1}, {0, 0, 0, 1}, {0, 0, 0}, -glm::half_pi<float>(), {0, 1, 0}},
  };
  for (const Case& c : cases) {
    Doc doc;
    doc.def.parts = {plain_part()};
    doc.def.parts[0].scale = c.orig_scale;
    ModalTransform m = modal_begin(c.kind, doc, 0, c.start,
                                   PartFrame{{c.pivot.x, c.pivot.y, c.pivot.z}, c.parent_rotation, {1, 1, 1}});
    m.constraint = c.constraint;
    composite::PartDef& p = doc.def.parts[0];
    modal_apply(m, p, c.cur, camera_at(c.eye));
    if (c.kind == ModalKind::Grab) {
      if (c.constraint) {
        // Along the world X axis only, in the parent's frame.
        const glm::quat parent(c.parent_rotation[3], c.parent_rotation[0], c.parent_rotation[1],
                               c.parent_rotation[2]);
        const glm::vec3 world = parent * glm::vec3(p.translation[0], p.translation[1], p.translation[2]);
        EXPECT_GT(world.x, 0.5f) << c.what;
        EXPECT_NEAR(world.y, 0.0f, 1e-5f) << c.what;
        EXPECT_NEAR(world.z, 0.0f, 1e-5f) << c.what;
      } else {
        expect_vec(p.translation, c.translation, 1e-4f, c.what);
      }
    } else {
      expect_vec(p.translation, {0, 0, 0}, 0.0f, c.what);
    }
    if (c.kind == ModalKind::Rotate) {
      const glm::quat want = glm::angleAxis(c.angle, c.axis);
      const glm::quat got(p.rotation[3], p.rotation[0], p.rotation[1], p.rotation[2]);
      EXPECT_NEAR(std::fabs(glm::dot(want, got)), 1.0f, 1e-4f) << c.what;
    } else {
      EXPECT_EQ(p.rotation, (composite::Quat{0, 0, 0, 1})) << c.what;
    }
    if (c.kind == ModalKind::Scale) {
      expect_vec(p.scale, c.scale, 1e-5f, c.what);
    } else {
      EXPECT_EQ(p.scale, c.orig_scale) << c.what;
    }
  }
}

// The system in a headless app: a window, a scene camera, the editor's
// resources and a hand-filled input snapshot.
struct ModalApp {
  kelvo::testing::TempDir assets{"kelvo-editor-modal"};
  engine::App app;
  ModalApp() {
    app.add_plugins(engine::TransformPlugin{});
    add_window_camera_and_doc();
    app.add_systems(engine::Update, engine::system<modal_transform>());
  }
  // With the composite spawned as the editor spawns it below its root: the
  // chain from the modal transform to the part entities, so an edit of one
  // frame moves them in the next.
  struct WithParts {};
  explicit ModalApp(WithParts) {
    app.add_plugins(engine::TaskPoolPlugin{1, 1}, engine::AssetPlugin{assets.path().string()},
                    engine::TransformPlugin{});
    add_window_camera_and_doc();
    app.world().spawn(EditorRootTag{}, engine::Transform{}, engine::GlobalTransform{}, engine::Visibility::Inherited);
    app.add_systems(engine::Update, engine::chain(engine::system<modal_transform>(), engine::system<rebuild_parts>(),
                                                  engine::system<sync_origin>(), engine::system<sync_parts>()));
  }
  void add_window_camera_and_doc() {
    engine::window::Window w;
    w.resolution = {800, 600};
    w.physical_size = {800, 600};
    app.world().spawn(w, engine::window::PrimaryWindow{});
    app.world().spawn(SceneCam{}, engine::render::PerspectiveProjection{}, engine::Transform::from_xyz(0, 0, 10),
                      engine::GlobalTransform(glm::translate(glm::mat4(1.0f), glm::vec3(0, 0, 10))));
    Doc doc;
    doc.def.parts = {plain_part(), plain_part()};
    doc.def.parts[1].translation = {0.25f, 0.5f, 0.75f};
    doc.selected = 1;
    app.insert_resource(std::move(doc));
    EditorUi ui;
    ui.viewport_rect = {0, 0, 800, 600};
    ui.pointer_over_viewport = true;
    app.insert_resource(ui);
    engine::input::InputSnapshot in;
    in.cursor_position = glm::vec2(400, 300);
    app.insert_resource(in);
  }
  Doc& doc() { return *app.world().resource_mut<Doc>(); }
  engine::input::InputSnapshot& in() { return *app.world().resource_mut<engine::input::InputSnapshot>(); }
  // One frame with these keys and buttons going down, the pointer at `at`.
  void frame(std::initializer_list<const char*> keys = {}, std::optional<MouseButton> button = std::nullopt,
             std::optional<glm::vec2> at = std::nullopt) {
    if (at) in().cursor_position = *at;
    for (const char* k : keys) in().keys.press(key(k));
    if (button) in().mouse_buttons.press(*button);
    app.update(16ms);
    in().keys.release_all();
    in().mouse_buttons.release_all();
    in().keys.clear_just();
    in().mouse_buttons.clear_just();
  }
};

TEST(EditorModal, EscapeAndRightClickRestoreExactlyAndConfirmKeeps) {
  struct Case {
    const char* what;
    std::vector<const char*> keys;
    std::optional<MouseButton> button;
    bool restored;
  };
  const Case cases[] = {
      {"Escape", {"Escape"}, std::nullopt, true},
      {"right click", {}, MouseButton::right(), true},
      {"left click", {}, MouseButton::left(), false},
      {"Enter", {"Enter"}, std::nullopt, false},
      {"numpad Enter", {"NumpadEnter"}, std::nullopt, false},
      {"Space", {"Space"}, std::nullopt, false},
  };
  for (const Case& c : cases) {
    ModalApp a;
    a.frame({"KeyG"});
    ASSERT_TRUE(a.doc().modal) << c.what;
    EXPECT_EQ(a.doc().modal->kind, ModalKind::Grab);
    a.frame({}, std::nullopt, glm::vec2(450, 330));
    a.frame({}, std::nullopt, glm::vec2(523, 277));
    const composite::Vec3 moved = a.doc().def.parts[1].translation;
    ASSERT_NE(moved, (composite::Vec3{0.25f, 0.5f, 0.75f})) << c.what;
    for (const char* k : c.keys) a.in().keys.press(key(k));
    a.frame({}, c.button);
    EXPECT_FALSE(a.doc().modal) << c.what;
    const composite::Vec3 start{0.25f, 0.5f, 0.75f};
    EXPECT_EQ(a.doc().def.parts[1].translation, c.restored ? start : moved) << c.what;
    EXPECT_EQ(a.doc().selected, 1u) << c.what;
  }
}

TEST(EditorModal, StartsOnlyOverTheViewportWithASelectionAndNeverRestarts) {
  {
    ModalApp a;
    a.app.world().resource_mut<EditorUi>()->wants_keyboard = true;
    a.frame({"KeyG"});
    EXPECT_FALSE(a.doc().modal) << "a text field holds the keyboard";
  }
  {
    ModalApp a;
    a.app.world().resource_mut<EditorUi>()->pointer_over_viewport = false;
    a.frame({"KeyG"});
    EXPECT_FALSE(a.doc().modal) << "the pointer is outside the viewport";
  }
  {
    ModalApp a;
    a.doc().selected.reset();
    a.frame({"KeyG"});
    EXPECT_FALSE(a.doc().modal) << "nothing selected";
  }
  {
    ModalApp a;
    a.frame({"KeyR"});
    ASSERT_TRUE(a.doc().modal);
    a.frame({"KeyG"});
    EXPECT_EQ(a.doc().modal->kind, ModalKind::Rotate) << "G during a rotate changes nothing";
    // The pivot falls back to the document's translation without an entity.
    EXPECT_EQ(a.doc().modal->pivot, (composite::Vec3{0.25f, 0.5f, 0.75f}));
  }
}

TEST(EditorModal, APartDeletedMeanwhileIsNotWrittenAndTheTransformStillEnds) {
  ModalApp a;
  a.frame({"KeyS"});
  ASSERT_TRUE(a.doc().modal);
  a.doc().def.parts.pop_back();
  a.frame({}, std::nullopt, glm::vec2(600, 300));
  EXPECT_EQ(a.doc().def.parts.size(), 1u);
  a.frame({"Escape"});
  EXPECT_FALSE(a.doc().modal);
}

// A child part under a parent turned a quarter about Z and scaled unevenly,
// in a composite whose origin is off its root: the child's entity stands far
// from its document translation, and its parent's frame is neither turned
// nor scaled like the world's. Measured on the entity as drawn.
struct ChildApp : ModalApp {
  ChildApp(glm::vec3 parent_scale) : ModalApp(WithParts{}) {
    composite::CompositeDef def = composite::CompositeDef::new_document();
    def.origin = {1.0f, -0.5f, 0.0f};
    composite::PartDef parent;
    parent.translation = {0.5f, 0.0f, 0.0f};
    const glm::quat quarter = glm::angleAxis(glm::half_pi<float>(), glm::vec3(0, 0, 1));
    parent.rotation = {quarter.x, quarter.y, quarter.z, quarter.w};
    parent.scale = {parent_scale.x, parent_scale.y, parent_scale.z};
    parent.kind = composite::SocketPart{};
    composite::PartDef child;
    child.parent = 0;
    child.translation = {0.5f, 1.0f, 0.25f};
    child.kind = composite::ColliderPart{composite::ColliderShape::Box};
    def.parts = {parent, child};
    doc().def = def;
    doc().selected = 1;
    doc().needs_rebuild = true;
    frame();  // spawned
    frame();  // placed
  }
  const engine::GlobalTransform& child_world() {
    for (auto [part, world] :
         app.world().query<const game::composite::CompositePart&, const engine::GlobalTransform&>()) {
      if (part.index == 1) return world;
    }
    ADD_FAILURE() << "no entity for the child";
    static const engine::GlobalTransform none;
    return none;
  }
  // The scene camera: at (0, 0, 10) looking down -Z over the 800 x 600 viewport.
  glm::vec2 on_screen(glm::vec3 world) {
    const auto at = engine::render::world_to_viewport(camera_at({0, 0, 10}), world);
    EXPECT_TRUE(at);
    return at.value_or(glm::vec2(0.0f));
  }
};

TEST(EditorModal, AChildMovesByThePointerInTheWorldWhateverItsParentAndOrigin) {
  ChildApp a({2.0f, 0.5f, 3.0f});
  const glm::vec3 start = a.child_world().translation();
  // The origin offset and the parent's turn and scale put it here, not at
  // its document translation (0.5, 1, 0.25).
  EXPECT_NEAR(glm::length(start - glm::vec3(-1.0f, 1.5f, 0.75f)), 0.0f, 1e-5f);
  const glm::vec2 ps = a.on_screen(start);
  const float dist = glm::length(start - glm::vec3(0, 0, 10));

  a.frame({"KeyG"}, std::nullopt, ps);
  ASSERT_TRUE(a.doc().modal);
  a.frame({}, std::nullopt, ps + glm::vec2(100, 0));
  a.frame();
  // 100 pixels to the right: 0.0018 x distance x 100 along the camera's right.
  glm::vec3 moved = a.child_world().translation() - start;
  EXPECT_NEAR(moved.x, 0.18f * dist, 1e-4f);
  EXPECT_NEAR(moved.y, 0.0f, 1e-4f);
  EXPECT_NEAR(moved.z, 0.0f, 1e-4f);

  // Along world Y only, up the screen when the pointer goes up.
  a.frame({"KeyY"}, std::nullopt, ps + glm::vec2(0, -60));
  a.frame();
  moved = a.child_world().translation() - start;
  EXPECT_NEAR(moved.x, 0.0f, 1e-4f);
  EXPECT_NEAR(moved.z, 0.0f, 1e-4f);
  EXPECT_GT(moved.y, 0.5f);
  // The probe's measure: 60 pixels over the on-screen length of the probe.
  const float l = 0.09f * dist;
  const float probe = glm::length(a.on_screen(start + glm::vec3(0, l, 0)) - ps);
  EXPECT_NEAR(moved.y, l * 60.0f / probe, 1e-3f);
  a.frame({"Escape"});
  EXPECT_NEAR(glm::length(a.child_world().translation() - start), 0.0f, 1e-6f);
}

TEST(EditorModal, AChildTurnsAndScalesAboutItsOwnPointOnScreen) {
  // A uniform parent scale: a turn in the parent's frame is then the same
  // turn in the world's.
  ChildApp a({2.0f, 2.0f, 2.0f});
  const engine::GlobalTransform before = a.child_world();
  const glm::vec3 at = before.translation();
  const glm::vec2 ps = a.on_screen(at);
  // A quarter turn round the child's own screen point: from its right to above it.
  a.frame({"KeyR"}, std::nullopt, ps + glm::vec2(100, 0));
  a.frame({}, std::nullopt, ps + glm::vec2(0, -100));
  a.frame({"Enter"});
  ASSERT_FALSE(a.doc().modal);
  const engine::GlobalTransform after = a.child_world();
  EXPECT_NEAR(glm::length(after.translation() - at), 0.0f, 1e-5f) << "it turns where it stands";
  // Free: about the line from the part to the camera, by -90 degrees in the
  // viewport's y-down measure.
  const glm::vec3 axis = glm::normalize(glm::vec3(0, 0, 10) - at);
  const glm::mat3 want = glm::mat3(glm::angleAxis(-glm::half_pi<float>(), axis)) * glm::mat3(before.matrix);
  const glm::mat3 got(after.matrix);
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r) EXPECT_NEAR(got[c][r], want[c][r], 1e-4f) << c << "," << r;

  // Scale: started 20 pixels right of the child's point, ended 40 pixels
  // right of it, twice as large.
  a.frame({"KeyS"}, std::nullopt, ps + glm::vec2(20, 0));
  a.frame({}, std::nullopt, ps + glm::vec2(40, 0));
  a.frame({"Space"});
  expect_vec(a.doc().def.parts[1].scale, {2, 2, 2}, 1e-5f, "scale");
}

}  // namespace
}  // namespace composite_editor
