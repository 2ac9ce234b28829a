// The editor's scene: the camera's pose and its orbit, pan, zoom and flight,
// the viewport fitted to the Viewport tab, and the reference character.

#include <chrono>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "editor/scene.hpp"
#include "kelvo/engine/gltf/loader.hpp"

namespace composite_editor {
namespace {
using namespace std::chrono_literals;
using engine::input::key;
using engine::input::MouseButton;

// Compares component by component with an absolute tolerance. A mismatch names the axis index and
// does not stop the test, so a failing vector shows all its wrong components at once.
void expect_near(glm::vec3 got, glm::vec3 want, float eps, const std::string& what) {
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], want[i], eps) << what << " [" << i << "]";
}

// The scene and the camera systems in a headless app; each frame's input is
// set by the test before `frame`.
struct Scene {
  // Nothing runs until the first update, so a test can still add resources before Startup spawns
  // the scene.
  engine::App app;
  Scene() {
    app.add_plugins(engine::TransformPlugin{});
    app.init_resource<engine::Assets<engine::render::Mesh>>();
    app.init_resource<engine::Assets<engine::render::Material>>();
    app.insert_resource(Doc::untitled());
    app.insert_resource(EditCam{});
    app.insert_resource(EditorUi{});
    app.insert_resource(engine::input::InputSnapshot{});
    app.add_systems(engine::Startup, engine::system<setup_scene>());
    // Chained, so the camera has handled the frame's input before the character's flag is looked
    // at. The viewport system follows in PostUpdate and thus sees what Update left behind.
    app.add_systems(engine::Update, engine::chain(engine::system<orbit_camera>(), engine::system<toggle_ref_char>()));
    app.add_systems(engine::PostUpdate, engine::system<set_camera_viewport>());
  }
  engine::input::InputSnapshot& input() { return *app.world().resource_mut<engine::input::InputSnapshot>(); }
  EditorUi& ui() { return *app.world().resource_mut<EditorUi>(); }
  Doc& doc() { return *app.world().resource_mut<Doc>(); }
  const EditCam& cam() { return *app.world().resource<EditCam>(); }
  // One frame of 0.5 s; the frame's motion and wheel are cleared after it.
  void frame() {
    // The fixed step is what makes the flight distances below exact: speed times 0.5.
    app.update(500ms);
    // Motion and wheel are per-frame amounts and would be applied again if left in place. Buttons
    // and keys are not touched here: they stay held over later frames until a test releases them.
    input().mouse_motion = glm::vec2(0.0f);
    input().wheel.clear();
  }
  template <class Tag>
  std::size_t count() {
    std::size_t n = 0;
    for ([[maybe_unused]] engine::Entity e : app.world().query<engine::Entity, engine::With<Tag>>()) ++n;
    return n;
  }
  engine::Transform camera_transform() {
    // Returns the first match, so it says nothing about duplicates; the first test counts the
    // cameras for that. Without a camera it throws, which fails the test instead of comparing a
    // made-up pose.
    for (const engine::Transform& t : app.world().query<const engine::Transform&, engine::With<SceneCam>>()) return t;
    throw std::runtime_error("no scene camera");
  }
};

TEST(EditorScene, StartsWithTheCameraSunGroundAndRoot) {
  Scene s;
  s.frame();
  EXPECT_EQ(s.count<SceneCam>(), 1u);
  EXPECT_EQ(s.count<EditorRootTag>(), 1u);
  EXPECT_EQ(s.count<engine::render::DirectionalLight>(), 1u);
  const engine::Transform cam = s.camera_transform();
  // The default orbit worked out: distance 9, pitch 0.45, yaw 0.7 around (0, 0.8, 0). The
  // horizontal reach is 9·cos 0.45 = 8.10, so x = 8.10·sin 0.7 = 5.22, z = 8.10·cos 0.7 = 6.20 and
  // y = 0.8 + 9·sin 0.45 = 4.71.
  expect_near(cam.translation, {5.22f, 4.71f, 6.20f}, 0.01f, "start position");
  // Walking from the camera along its view by its distance to the focus must end on the focus,
  // which checks the aim separately from the position.
  expect_near(cam.translation + cam.forward() * glm::length(cam.translation - glm::vec3(0, 0.8f, 0)),
              {0.0f, 0.8f, 0.0f}, 1e-3f, "looks at the focus");

  // The ground: 32 rim vertices, 30 triangles, lying flat at y = 0 facing up.
  const engine::render::Mesh disc = disc_mesh(GROUND_RADIUS, 32);
  // With no centre vertex, a convex polygon of n corners splits into n − 2 triangles, hence 30 for
  // 32.
  EXPECT_EQ(disc.vertex_count(), 32u);
  EXPECT_EQ(disc.triangle_count(), 30u);
  // The query takes in every entity with a mesh and a transform, so another mesh spawned at
  // startup would have to lie flat as well.
  for (const auto [mesh, t] :
       s.app.world().query<const engine::render::Mesh3d&, const engine::Transform&>()) {
    (void)mesh;
    // The disc's own normal is +Z. Sending +Z to +Y while +X stays put allows just one rotation, a
    // quarter turn about X, so these two checks pin it fully.
    expect_near(t.rotation * glm::vec3(0, 0, 1), {0, 1, 0}, 1e-5f, "ground normal");
    expect_near(t.rotation * glm::vec3(GROUND_RADIUS, 0, 0), {GROUND_RADIUS, 0, 0}, 1e-4f, "rim point");
  }
}

TEST(EditorScene, TheSceneCameraClearsToTheApplicationsColour) {
  struct Case {
    const char* what;
    std::optional<glm::vec4> app;
    glm::vec4 srgb;
  } cases[] = {
      {"the tools' slate by default", std::nullopt, {0.10f, 0.11f, 0.13f, 1.0f}},
      {"the application's own", glm::vec4(0.5f, 0.25f, 0.0f, 1.0f), {0.5f, 0.25f, 0.0f, 1.0f}},
  };
  for (const Case& c : cases) {
    Scene s;
    // Inserted before the first frame, so the resource is already there when Startup runs. The
    // other case leaves it out altogether to reach the default.
    if (c.app) s.app.insert_resource(camera::ClearColor{*c.app});
    s.frame();
    std::size_t n = 0;
    for (const auto& cam : s.app.world().query<const engine::render::Camera3d&, engine::With<SceneCam>>()) {
      ++n;
      // Colours are given in sRGB but the camera holds linear values: a channel of 0.5 becomes
      // about 0.214. Comparing the raw numbers would fail.
      const glm::vec4 want = camera::srgb_to_linear(c.srgb);
      for (int i = 0; i < 4; ++i) EXPECT_NEAR(cam.clear_color[i], want[i], 1e-6f) << c.what << " [" << i << "]";
    }
    // Without this count an empty query would skip the loop and the case would pass unchecked.
    EXPECT_EQ(n, 1u) << c.what;
  }
}

// Each case starts a new scene, applies one frame of input and checks the whole orbit state, so a
// gesture that also disturbs another value is caught.
TEST(EditorScene, MouseOrbitPanAndZoomWorkOnlyOverTheViewport) {
  struct Case {
    const char* what;
    bool over;
    // Empty means no button is held, as in the wheel cases.
    std::optional<MouseButton> button;
    glm::vec2 motion;
    float wheel;
    float yaw, pitch, distance;
    glm::vec3 focus;
  };
  const EditCam start;
  // Pan by (10, 0): right = R·(1, 0, 0) = (cos yaw, 0, −sin yaw); k = 0.0018·9.
  const float k = 0.0018f * 9.0f;
  // With k = 0.0162 a drag of 10 shifts the focus by 0.162 against this vector, about (−0.124, 0,
  // +0.104): the scene follows the pointer.
  const glm::vec3 right(std::cos(0.7f), 0.0f, -std::sin(0.7f));
  // Orbit turns 0.008 rad per unit of motion, so 10 across takes 0.08 off the yaw and 5 down adds
  // 0.04 to the pitch. Pitch is held within ±1.4, while yaw runs on freely. Each wheel line scales
  // the distance by exp(−0.1): 100 lines would give 9·e⁻¹⁰ = 0.0004, held at 0.5, and −100 would
  // give about 198000, held at 60.
  const Case cases[] = {
      {"orbit", true, MouseButton::right(), {10, 5}, 0, 0.7f - 0.08f, 0.45f + 0.04f, 9, start.focus},
      {"orbit stops at the top", true, MouseButton::right(), {0, 1000}, 0, 0.7f, 1.4f, 9, start.focus},
      {"orbit stops at the bottom", true, MouseButton::right(), {0, -1000}, 0, 0.7f, -1.4f, 9, start.focus},
      {"yaw has no limit", true, MouseButton::right(), {-1000, 0}, 0, 0.7f + 8.0f, 0.45f, 9, start.focus},
      {"pan", true, MouseButton::middle(), {10, 0}, 0, 0.7f, 0.45f, 9, start.focus - k * 10.0f * right},
      {"zoom in", true, std::nullopt, {}, 1, 0.7f, 0.45f, 9.0f * std::exp(-0.1f), start.focus},
      {"zoom out", true, std::nullopt, {}, -1, 0.7f, 0.45f, 9.0f * std::exp(0.1f), start.focus},
      {"zoom floor", true, std::nullopt, {}, 100, 0.7f, 0.45f, 0.5f, start.focus},
      {"zoom ceiling", true, std::nullopt, {}, -100, 0.7f, 0.45f, 60.0f, start.focus},
      {"left drag does nothing", true, MouseButton::left(), {10, 5}, 0, 0.7f, 0.45f, 9, start.focus},
      {"outside: no orbit", false, MouseButton::right(), {10, 5}, 0, 0.7f, 0.45f, 9, start.focus},
      {"outside: no zoom", false, std::nullopt, {}, 1, 0.7f, 0.45f, 9, start.focus},
  };
  for (const Case& c : cases) {
    Scene s;
    // The first frame runs Startup with no input, so the gesture below acts on a finished scene in
    // its default pose.
    s.frame();
    s.ui().pointer_over_viewport = c.over;
    if (c.button) s.input().mouse_buttons.press(*c.button);
    s.input().mouse_motion = c.motion;
    if (c.wheel != 0.0f) s.input().wheel.push_back({engine::input::WheelUnit::Line, 0.0f, c.wheel});
    s.frame();
    EXPECT_NEAR(s.cam().yaw, c.yaw, 1e-5f) << c.what;
    EXPECT_NEAR(s.cam().pitch, c.pitch, 1e-5f) << c.what;
    EXPECT_NEAR(s.cam().distance, c.distance, 1e-4f) << c.what;
    expect_near(s.cam().focus, c.focus, 1e-5f, c.what);
    // The camera follows the state it was given.
    expect_near(s.camera_transform().translation, camera_pose(s.cam()).translation, 1e-5f, c.what);
  }
}

// The expected shift is rebuilt from the default camera, so a change to its yaw or distance has to
// be carried into the constants 0.7 and 9 here.
TEST(EditorScene, FlightKeysMoveTheFocusUnlessAModifierOrTextFieldHoldsThem) {
  struct Case {
    const char* what;
    std::vector<const char*> keys;
    bool wants_keyboard;
    glm::vec3 direction;  // in the yaw-turned frame, per 0.6·distance·dt
  };
  const Case cases[] = {
      {"W forward", {"KeyW"}, false, {0, 0, -1}},
      {"S back", {"KeyS"}, false, {0, 0, 1}},
      {"D right and W forward together", {"KeyD", "KeyW"}, false, {1, 0, -1}},
      {"W and S cancel", {"KeyW", "KeyS"}, false, {0, 0, 0}},
      {"E up, Q down cancel", {"KeyE", "KeyQ"}, false, {0, 0, 0}},
      {"E raises", {"KeyE"}, false, {0, 1, 0}},
      {"left Control stops S", {"ControlLeft", "KeyS"}, false, {0, 0, 0}},
      {"left Super stops D", {"MetaLeft", "KeyD"}, false, {0, 0, 0}},
      {"right Super stops D", {"MetaRight", "KeyD"}, false, {0, 0, 0}},
      {"right Control does not count", {"ControlRight", "KeyS"}, false, {0, 0, 1}},
      {"a text field holds the keys", {"KeyW"}, true, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    Scene s;
    s.frame();
    s.ui().wants_keyboard = c.wants_keyboard;
    s.ui().pointer_over_viewport = false;  // the keys fly wherever the pointer is
    // Keys are pressed together before the frame, so a modifier and its letter are seen as held at
    // the same time.
    for (const char* k : c.keys) s.input().keys.press(key(k));
    s.frame();
    const glm::quat turn = glm::angleAxis(0.7f, glm::vec3(0, 1, 0));
    // Only the horizontal part turns with the yaw; E and Q move along the world's vertical. Pitch
    // is left out, so W keeps its height even while the camera looks down.
    const glm::vec3 d = turn * glm::vec3(c.direction.x, 0, c.direction.z) + glm::vec3(0, c.direction.y, 0);
    // The step is 0.6·9·0.5 = 2.7 units: W moves the focus by 2.7·(−0.644, 0, −0.765) = (−1.74, 0,
    // −2.07). The direction is not normalised, so D with W covers √2 times as far, 3.82.
    expect_near(s.cam().focus, EditCam{}.focus + 0.6f * 9.0f * 0.5f * d, 1e-4f, c.what);
  }
}

// Running total of the camera transforms seen as changed; a test sets it back to 0 before the
// frames it wants to measure.
struct CameraWrites {
  std::size_t n = 0;
};
// Counts scene cameras whose Transform was marked changed since this system last ran. The mark
// comes from write access and not from a differing value, so a system that rewrites the same pose
// every frame would show up here.
void note_camera_writes(engine::Query<engine::Entity, engine::With<SceneCam>, engine::Changed<engine::Transform>> q,
                        engine::ResMut<CameraWrites> writes) {
  writes->n += q.count();
}

TEST(EditorScene, NothingMovesDuringAModalTransformAndAStillCameraIsNotRewritten) {
  Scene s;
  s.frame();
  s.doc().modal = ModalTransform{};
  s.ui().pointer_over_viewport = true;
  s.input().mouse_buttons.press(MouseButton::right());
  s.input().mouse_motion = {50, 50};
  s.input().keys.press(key("KeyW"));
  s.frame();
  // Exact equality is meant: with a modal transform open the values must be untouched, not merely
  // close.
  EXPECT_EQ(s.cam().yaw, 0.7f);
  EXPECT_EQ(s.cam().focus, EditCam{}.focus);

  // A still frame leaves the camera's transform unmarked.
  s.doc().modal.reset();
  // Held input outlives the frame, so without both releases W would go on flying the camera once
  // the modal is gone and the still frame would not be still.
  s.input().keys.release_all();
  s.input().mouse_buttons.release_all();
  s.frame();
  s.app.insert_resource(CameraWrites{});
  // Runs in Last, after the Update systems, so a camera write is counted in the frame that made
  // it.
  s.app.add_systems(engine::Last, engine::system<note_camera_writes>());
  s.frame();  // the counter's first run sees every entity as changed
  s.app.world().resource_mut<CameraWrites>()->n = 0;
  s.frame();
  EXPECT_EQ(s.app.world().resource<CameraWrites>()->n, 0u);
  // The counterpart to the zero above: one real move gives exactly one write, which shows that the
  // counter does notice changes.
  s.input().keys.press(key("KeyW"));
  s.frame();
  EXPECT_EQ(s.app.world().resource<CameraWrites>()->n, 1u);
}

TEST(EditorScene, TheViewportFollowsTheTabInPhysicalPixels) {
  struct Case {
    const char* what;
    std::array<float, 4> rect;
    float scale;
    std::optional<engine::render::Viewport> want;
  };
  // Minimum at +∞ and maximum at −∞ is a rectangle that holds nothing; it must give no viewport
  // instead of reaching an integer conversion.
  constexpr float inf = std::numeric_limits<float>::infinity();
  // Position and size are scaled and then cut to whole pixels: 10.4·1.5 = 15.6 gives 15, and a
  // width of 400·1.5 gives 600. Fewer than two pixels on a side is refused, so a height of 1.3·1.5
  // = 1.95 counts as 1 and fails. A negative left edge moves to 0 but the width stays 105. One
  // pixel past the window, 1281 against 1280, refuses the whole rectangle.
  const Case cases[] = {
      {"scale 1.5", {10.4f, 20.7f, 410.4f, 320.7f}, 1.5f, engine::render::Viewport{{15, 31}, {600, 450}}},
      {"the empty rectangle", {inf, inf, -inf, -inf}, 1.0f, std::nullopt},
      {"not a number", {std::nanf(""), 0, 100, 100}, 1.0f, std::nullopt},
      {"0.9 wide", {10, 10, 10.9f, 200}, 1.0f, std::nullopt},
      {"one physical pixel high", {10, 10, 200, 11.2f}, 1.0f, std::nullopt},
      {"under two physical pixels at scale 1.5", {10, 10, 200, 11.3f}, 1.5f, std::nullopt},
      {"past the right edge", {1000, 0, 1281, 100}, 1.0f, std::nullopt},
      {"to the edge", {1000, 0, 1280, 720}, 1.0f, engine::render::Viewport{{1000, 0}, {280, 720}}},
      {"left of the window starts at 0", {-5, 0, 100, 100}, 1.0f, engine::render::Viewport{{0, 0}, {105, 100}}},
      {"huge", {0, 0, 1e30f, 100}, 1.0f, std::nullopt},
  };
  for (const Case& c : cases) {
    // The window is 1280 by 720 in logical units, so scale 1.5 makes it 1920 by 1080 physical
    // pixels.
    const glm::uvec2 physical(static_cast<unsigned>(1280 * c.scale), static_cast<unsigned>(720 * c.scale));
    EXPECT_EQ(viewport_for(c.rect, c.scale, physical), c.want) << c.what;
  }

  // Through the system: the window's own factor; a bad rectangle keeps the last.
  Scene s;
  engine::window::Window w;
  w.resolution = {800, 600};
  // 1200 over 800 gives the factor 1.5, the same as in the first table row, so the same rectangle
  // must give the same viewport.
  w.physical_size = {1200, 900};
  s.app.world().spawn(w, engine::window::PrimaryWindow{});
  s.frame();
  s.ui().viewport_rect = {10.4f, 20.7f, 410.4f, 320.7f};
  s.frame();
  // 0.9·1.5 = 1.35 pixels wide is under the two-pixel minimum, so this frame must leave the
  // camera's viewport as it was.
  s.ui().viewport_rect = {0, 0, 0.9f, 100};
  s.frame();
  for (const auto& cam : s.app.world().query<const engine::render::Camera3d&, engine::With<SceneCam>>()) {
    EXPECT_EQ(cam.viewport, (engine::render::Viewport{{15, 31}, {600, 450}}));
  }
}

TEST(EditorScene, TheReferenceCharacterFollowsItsFlagAndIsNeverDoubled) {
  Scene s;
  s.frame();
  // Asserted, because the loop below checks nothing when no character exists.
  ASSERT_EQ(s.count<RefCharTag>(), 1u);
  for (const auto [t, root] :
       s.app.world().query<const engine::Transform&, const engine::gltf::SceneRoot&, engine::With<RefCharTag>>()) {
    (void)root;
    EXPECT_EQ(t.translation, glm::vec3(-2, 0, 0));
    EXPECT_GT(t.scale.x, 0.0f);
  }
  // The flag stays set over these frames, so a system that spawned on the flag alone, without
  // looking for an existing character, would add one per frame.
  s.frame();
  s.frame();
  EXPECT_EQ(s.count<RefCharTag>(), 1u);
  s.doc().show_ref = false;
  s.frame();
  EXPECT_EQ(s.count<RefCharTag>(), 0u);
  s.doc().show_ref = true;
  s.frame();
  // The second frame after the flag returns checks once more that the new character is not spawned
  // again.
  s.frame();
  EXPECT_EQ(s.count<RefCharTag>(), 1u);
}

}  // namespace
}  // namespace composite_editor
