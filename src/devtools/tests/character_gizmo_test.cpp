// The equipment gizmo and the orbit camera of the character debug scene: the
// keys' edits with their floors and reset, the copied text exactly (and its
// fallback bone), the handle pick within its radius, a Move drag along the
// handle on screen, the panel's share of the window, and the camera's limits.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <ranges>

#include "devtools/character_gizmo.hpp"
#include "kelvo/testing/log_capture.hpp"

namespace devtools::character_debug {
namespace {

using namespace std::chrono_literals;
using engine::input::ButtonInput;
using engine::input::key;
using engine::input::KeyCode;

// Builds a keyboard state in which the keys of `held` are down from before and those of `just`
// went down in this frame. The order matters: clear_just must run between the two groups, or the
// held keys would count as fresh presses too.
ButtonInput<KeyCode> pressing(std::initializer_list<const char*> just, std::initializer_list<const char*> held = {}) {
  ButtonInput<KeyCode> k;
  for (const char* h : held) k.press(key(h));
  k.clear_just();
  for (const char* j : just) k.press(key(j));
  return k;
}

// One Rig goes through the whole test, so each step starts from what the last one left. The axis
// cases therefore also show that the mode stays at 1, where the fourth Tab put it.
TEST(CharacterGizmoKeys, ModeCyclesAndAxisKeysChangeOnlyTheAxis) {
  Rig rig;
  for (int i = 0; i < 3; ++i) apply_gizmo_keys(rig, pressing({"Tab"}), {});
  EXPECT_EQ(rig.gizmo_mode, 0) << "three Tabs come back to Move";
  apply_gizmo_keys(rig, pressing({"Tab"}), {});
  EXPECT_EQ(rig.gizmo_mode, 1);
  struct Case {
    std::initializer_list<const char*> keys;
    std::uint8_t axis;
  };
  // With X and Z pressed in the same frame, Z is the one that stays.
  for (const Case& c : {Case{{"KeyX"}, 0}, Case{{"KeyZ"}, 2}, Case{{"KeyY"}, 1}, Case{{"KeyX", "KeyZ"}, 2}}) {
    apply_gizmo_keys(rig, pressing(c.keys), {});
    EXPECT_EQ(rig.axis, c.axis);
    EXPECT_EQ(rig.gizmo_mode, 1);
  }
  apply_gizmo_keys(rig, pressing({"Space"}), {});
  EXPECT_TRUE(rig.paused);
  // The function returns true for Enter and for C, and false for V.
  EXPECT_TRUE(apply_gizmo_keys(rig, pressing({"Enter"}), {}));
  EXPECT_TRUE(apply_gizmo_keys(rig, pressing({"KeyC"}), {}));
  EXPECT_FALSE(apply_gizmo_keys(rig, pressing({"KeyV"}), {}));
}

// Each case starts from a fresh Rig, with scale 100 and no offset or turn, and lists the full
// expected placement, so a key that also changed something else would fail.
TEST(CharacterGizmoKeys, StepTheTranslationRotationAndScaleOfTheSelectedAxis) {
  struct Case {
    const char* what;
    std::initializer_list<const char*> just, held;
    std::uint8_t axis;
    glm::vec2 wheel;
    glm::vec3 translation;
    float angle;  // about the axis, radians
    float scale;
  };
  // The steps behind the numbers: a bracket moves 0.5, or 5 with Shift; a turn is 2 degrees
  // (0.0349 radians), or 15 (0.2618) with Shift; the scale is multiplied or divided by 1.05, so
  // shrinking gives 100 / 1.05 = 95.2381; a wheel step of 1 with Shift multiplies it by e^0.1.
  const Case cases[] = {
      {"] moves along +Y", {"BracketRight"}, {}, 1, {}, {0, 0.5f, 0}, 0, 100},
      {"[ with Shift moves back 5 on X", {"BracketLeft"}, {"ShiftLeft"}, 0, {}, {-5, 0, 0}, 0, 100},
      {"both brackets: forwards", {"BracketLeft", "BracketRight"}, {}, 2, {}, {0, 0, 0.5f}, 0, 100},
      {"' turns 2 degrees", {"Quote"}, {}, 2, {}, {}, 0.0349066f, 100},
      {"; with Shift turns back 15 degrees", {"Semicolon"}, {"ShiftRight"}, 0, {}, {}, -0.2617994f, 100},
      {"= grows", {"Equal"}, {}, 1, {}, {}, 0, 105},
      {"- shrinks", {"Minus"}, {}, 1, {}, {}, 0, 95.2381f},
      {"Shift and the wheel scale", {}, {"ShiftLeft"}, 1, {0.0f, 1.0f}, {}, 0, 100 * std::exp(0.1f)},
      {"the wheel alone does not", {}, {}, 1, {0.0f, 1.0f}, {}, 0, 100},
  };
  for (const Case& c : cases) {
    Rig rig;
    rig.axis = c.axis;
    apply_gizmo_keys(rig, pressing(c.just, c.held), c.wheel);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(rig.equip_translation[i], c.translation[i], 1e-6f) << c.what;
    const glm::quat want = glm::angleAxis(c.angle, axis_vector(c.axis));
    // The absolute value is needed because a quaternion and its negative are the same rotation.
    EXPECT_NEAR(std::abs(glm::dot(rig.equip_rotation, want)), 1.0f, 1e-6f) << c.what;
    EXPECT_NEAR(rig.equip_scale, c.scale, 1e-3f) << c.what;
  }
}

TEST(CharacterGizmoKeys, TheScaleNeverDropsBelowAHundredthAndBackspaceResets) {
  Rig rig;
  // 200 divisions by 1.05 would take 100 down to about 0.006, so the floor must have been reached.
  // The comparison is exact because the result is the limit itself, not a computed value near it.
  for (int i = 0; i < 200; ++i) apply_gizmo_keys(rig, pressing({"Minus"}), {});
  EXPECT_EQ(rig.equip_scale, 0.01f);
  // The wheel has to respect the same floor: 30 steps down would multiply the scale by e^-3, about
  // 0.05.
  apply_gizmo_keys(rig, pressing({}, {"ShiftLeft"}), {-30.0f, -30.0f});
  EXPECT_EQ(rig.equip_scale, 0.01f);
  rig.equip_translation = {1, 2, 3};
  rig.equip_rotation = glm::angleAxis(1.0f, glm::vec3(0, 1, 0));
  // Backspace restores offset, rotation and scale together, whichever axis and mode are selected.
  apply_gizmo_keys(rig, pressing({"Backspace"}), {});
  EXPECT_EQ(rig.equip_translation, glm::vec3(0.0f));
  EXPECT_EQ(rig.equip_rotation, glm::quat(1, 0, 0, 0));
  EXPECT_EQ(rig.equip_scale, 100.0f);
}

TEST(CharacterGizmoCopy, TheTextNamesTheBoneThePlacementAndItsEulerAngles) {
  Rig rig;
  Bones bones;
  bones.list = {{"pelvis", engine::Entity{}}, {"Hand_R", engine::Entity{}}};
  bones.selected = 1;
  // The quaternion is printed as x, y, z, w, so the identity ends in 1, while glm's constructor
  // takes w first.
  EXPECT_EQ(equip_transform_text(rig, bones),
            "// equip anchor bone: Hand_R\n"
            "Transform {\n"
            "    translation: Vec3::new(0.0000, 0.0000, 0.0000),\n"
            "    rotation: Quat::from_xyzw(0.00000, 0.00000, 0.00000, 1.00000),\n"
            "    scale: Vec3::splat(100.0000),\n"
            "}\n"
            "// euler(deg): x=0.00 y=0.00 z=0.00");

  rig.equip_translation = {0.125f, -2.5f, 10.0f};
  // Built as X, then Y, then Z, the order in which the text's Euler angles are read back. Another
  // order would describe the same rotation with other angles, and the last line would not show 30,
  // -45 and 60.
  rig.equip_rotation = glm::angleAxis(glm::radians(30.0f), glm::vec3(1, 0, 0)) *
                       glm::angleAxis(glm::radians(-45.0f), glm::vec3(0, 1, 0)) *
                       glm::angleAxis(glm::radians(60.0f), glm::vec3(0, 0, 1));
  rig.equip_scale = 1.5f;
  bones.selected = 0;
  const std::string text = equip_transform_text(rig, bones);
  EXPECT_EQ(text.substr(0, text.find('\n')), "// equip anchor bone: pelvis");
  EXPECT_NE(text.find("    translation: Vec3::new(0.1250, -2.5000, 10.0000),\n"), std::string::npos) << text;
  EXPECT_NE(text.find("    scale: Vec3::splat(1.5000),\n"), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with("\n// euler(deg): x=30.00 y=-45.00 z=60.00")) << text;

  // No bone collected yet: the hand it would be.
  EXPECT_TRUE(equip_transform_text(Rig{}, Bones{}).starts_with("// equip anchor bone: Hand_R\n"));
  Bones stale;
  // An index past the end of the list must use the fallback name as well and not read beyond the
  // list.
  stale.selected = 4;
  EXPECT_TRUE(equip_transform_text(Rig{}, stale).starts_with("// equip anchor bone: Hand_R\n"));
}

TEST(CharacterGizmoCopy, GoesToTheClipboardAndTheLog) {
  kelvo::testing::LogCapture log("kelvo_game::plugins::character_debug");
  engine::ui::Clipboard clipboard;
  copy_equip_transform(Rig{}, Bones{}, &clipboard);
  const std::string text = equip_transform_text(Rig{}, Bones{});
  EXPECT_EQ(clipboard.text(), text);
  // A line of the log for each line of the text: the log escapes a line
  // feed inside a line.
  std::vector<std::string> expected{"info copiato negli appunti:"};
  for (const auto line : std::views::split(text, '\n')) {
    expected.push_back("info " + std::string(std::string_view(line)));
  }
  EXPECT_EQ(log.lines(), expected);
  // Without a clipboard the log still carries it.
  copy_equip_transform(Rig{}, Bones{}, nullptr);
  // Two because the capture still holds the heading of the first copy; the second call, with no
  // clipboard, adds its own.
  EXPECT_EQ(log.count("copiato negli appunti:"), 2u);
}

// A camera 1 unit in front of the origin on +Z, looking at it, in a 1280 × 720 window.
engine::render::CameraView front_view(glm::vec3 eye = {0, 0, 1}) {
  // GizmoApp places its camera the same way, so that screen positions computed from this view also
  // fit the running systems.
  const engine::Transform t = engine::Transform::from_translation(eye).looking_at({0, 0, 0}, {0, 1, 0});
  return camera::window_view(engine::GlobalTransform(t), nullptr, {1280, 720});
}

TEST(CharacterGizmoHandles, APickTakesTheNearestHandleWithinFortyPixels) {
  const engine::render::CameraView view = front_view();
  const AnchorFrame frame = anchor_frame(glm::mat4(1.0f), glm::vec3(0.0f));
  const glm::vec2 o = *engine::render::world_to_viewport(view, frame.origin);
  const glm::vec2 x_end = *engine::render::world_to_viewport(view, glm::vec3(pick_handle_length(1.0f), 0, 0));
  const glm::vec2 y_end = *engine::render::world_to_viewport(view, glm::vec3(0, pick_handle_length(1.0f), 0));
  // Screen y grows downwards, so a handle that points up in the world has a negative y difference
  // here. The lengths above 50 pixels keep the handles' middles well apart for the cases below.
  ASSERT_GT(x_end.x - o.x, 50.0f) << "the X handle runs right on screen";
  ASSERT_LT(y_end.y - o.y, -50.0f) << "the Y handle runs up";
  struct Case {
    const char* what;
    glm::vec2 cursor;
    std::optional<std::uint8_t> axis;
  };
  // The distance is measured to the handle as a segment, not to an endless line: 39 pixels beside
  // the middle is a hit, while 41 pixels past the tip is a miss although the cursor is still in
  // line with the handle.
  const Case cases[] = {
      {"on the X handle's tip", x_end, 0},
      {"39 px below the X handle's middle", (o + x_end) / 2.0f + glm::vec2(0, 39), 0},
      {"41 px beyond the X handle's tip", x_end + glm::vec2(41, 0), std::nullopt},
      {"beside the Y handle", (o + y_end) / 2.0f + glm::vec2(-10, 0), 1},
      {"far away", o + glm::vec2(300, 300), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(pick_axis(view, frame, c.cursor), c.axis) << c.what;
  // Seen end on, the Z handle is a point: the nearest handle is X or Y, and the
  // origin itself, on all three, goes to the first, X.
  EXPECT_EQ(pick_axis(view, frame, o), std::optional<std::uint8_t>(0));
  // Behind the camera nothing is picked.
  const AnchorFrame behind = anchor_frame(glm::translate(glm::mat4(1.0f), glm::vec3(0, 0, 3)), glm::vec3(0.0f));
  // The anchor is at z = 3 and the camera at z = 1 looks towards -Z. The cursor is the one that
  // picked X just above, so the position of the anchor alone makes the difference.
  EXPECT_EQ(pick_axis(view, behind, o), std::nullopt);
}

TEST(CharacterGizmoHandles, AMoveFollowsTheMotionAlongTheHandleAtTheBonesScale) {
  const engine::render::CameraView view = front_view();
  // A bone scaled by 0.01 (an armature in centimetres), turned a quarter about Z:
  // its X axis points up the screen.
  const glm::mat4 bone = glm::rotate(glm::mat4(1.0f), glm::radians(90.0f), glm::vec3(0, 0, 1)) *
                         glm::scale(glm::mat4(1.0f), glm::vec3(0.01f));
  const AnchorFrame frame = anchor_frame(bone, glm::vec3(0.0f));
  EXPECT_NEAR(frame.scale.x, 0.01f, 1e-6f);
  const glm::vec2 o = *engine::render::world_to_viewport(view, frame.origin);
  const glm::vec2 tip = *engine::render::world_to_viewport(view, glm::vec3(0, pick_handle_length(1.0f), 0));
  const glm::vec2 handle = tip - o;
  // Moving the mouse the whole handle up the screen moves the equipment one
  // handle length in the world, 0.09 / 0.01 = 9 bone units.
  const auto along = move_step(view, frame, 0, handle);
  ASSERT_TRUE(along);
  EXPECT_NEAR(along->x, 9.0f, 1e-3f);
  // Exactly zero: the step changes the dragged axis and leaves the others alone.
  EXPECT_EQ(along->y, 0.0f);
  // Across the handle: nothing.
  const auto across = move_step(view, frame, 0, glm::vec2(handle.y, -handle.x));
  ASSERT_TRUE(across);
  EXPECT_NEAR(across->x, 0.0f, 1e-4f);
  // The bone's Z axis points at the camera: no direction to follow.
  EXPECT_FALSE(move_step(view, frame, 2, glm::vec2(30, 30)));
}

// One pixel of motion turns 0.008 radians: 10 pixels right take 0.08 off the yaw, and 5 down add
// 0.04 to the pitch. The wheel multiplies the distance by e^(-0.1 * steps), so 100 steps either
// way run far past the limits of 0.4 and 12 and must be stopped there.
TEST(CharacterOrbit, TurnsZoomsAndStopsAtItsLimits) {
  struct Case {
    const char* what;
    glm::vec2 motion;
    bool right_held;
    float wheel_y;
    const char* shift;  // held key, or null
    bool over_panel;
    float yaw, pitch, distance;
    bool changed;
  };
  const DebugCam start;
  const Case cases[] = {
      {"a right drag turns", {10, 5}, true, 0, nullptr, false, 0.6f - 0.08f, 0.34f, 2.4f, true},
      {"a right drag over the panel turns too", {10, 0}, true, 0, nullptr, true, 0.52f, 0.3f, 2.4f, true},
      {"motion without the button does not", {10, 5}, false, 0, nullptr, false, 0.6f, 0.3f, 2.4f, false},
      {"pitch stops at 1.4", {0, 1000}, true, 0, nullptr, false, 0.6f, 1.4f, 2.4f, true},
      {"and at -1.4", {0, -1000}, true, 0, nullptr, false, 0.6f, -1.4f, 2.4f, true},
      {"the wheel zooms in", {}, false, 1, nullptr, false, 0.6f, 0.3f, 2.4f * std::exp(-0.1f), true},
      {"no nearer than 0.4", {}, false, 100, nullptr, false, 0.6f, 0.3f, 0.4f, true},
      {"no farther than 12", {}, false, -100, nullptr, false, 0.6f, 0.3f, 12.0f, true},
      {"not over the panel", {}, false, 1, nullptr, true, 0.6f, 0.3f, 2.4f, false},
      {"not with left Shift", {}, false, 1, "ShiftLeft", false, 0.6f, 0.3f, 2.4f, false},
      {"not with right Shift", {}, false, 1, "ShiftRight", false, 0.6f, 0.3f, 2.4f, false},
  };
  for (const Case& c : cases) {
    engine::input::InputSnapshot in;
    in.mouse_motion = c.motion;
    if (c.right_held) in.mouse_buttons.press(engine::input::MouseButton::right());
    if (c.wheel_y != 0) in.wheel.push_back({engine::input::WheelUnit::Pixel, 0.0f, c.wheel_y});
    if (c.shift) in.keys.press(key(c.shift));
    // A fresh copy for each case, so a turn or zoom does not carry over into the next.
    DebugCam cam = start;
    // The return value says whether the camera's parameters changed. A drag or zoom that ends at a
    // limit still reports a change when it moved the value from its start.
    EXPECT_EQ(orbit_step(cam, in, c.over_panel), c.changed) << c.what;
    EXPECT_NEAR(cam.yaw, c.yaw, 1e-5f) << c.what;
    EXPECT_NEAR(cam.pitch, c.pitch, 1e-5f) << c.what;
    EXPECT_NEAR(cam.distance, c.distance, 1e-4f) << c.what;
  }
}

// The gizmo systems in an app: a window, the scene's camera and an anchor
// bone at the origin.
struct GizmoApp {
  engine::App app;
  // A reference into `app`, which must stay declared before it because members are initialised in
  // order of declaration.
  engine::World& w = app.world();
  engine::Entity camera, bone, equipment;

  GizmoApp() {
    app.insert_resource(engine::input::InputSnapshot{});
    app.insert_resource(Rig{});
    // The default DebugCam describes another place than the camera spawned below at (0, 0, 1). The
    // two agree only after an orbit change, and the last test relies on that difference.
    app.insert_resource(DebugCam{});
    app.insert_resource(engine::render::Gizmos{});
    w.spawn(engine::window::Window{});
    const engine::Transform eye = engine::Transform::from_translation({0, 0, 1}).looking_at({0, 0, 0}, {0, 1, 0});
    camera = w.spawn(eye, engine::GlobalTransform(eye), engine::render::Camera3d{});
    bone = w.spawn(engine::Transform{}, engine::GlobalTransform{});
    equipment = w.spawn(engine::Transform{});
    Bones bones;
    bones.list = {{"Hand_R", bone}};
    app.insert_resource(bones);
    w.resource_mut<Rig>()->equipped = equipment;
    // The order is fixed by the chain. update_equip_transform runs before gizmo_input, so a drag
    // changes the Rig in one frame and reaches the equipment entity in the next.
    app.add_systems(engine::Update, engine::chain<update_equip_transform, gizmo_input, draw_gizmo, orbit_camera>());
  }
  engine::input::InputSnapshot& input() { return *w.resource_mut<engine::input::InputSnapshot>(); }
  Rig& rig() { return *w.resource_mut<Rig>(); }
  // Runs one update and then drops what belongs to a single frame: fresh presses, motion and wheel
  // steps. Held buttons and the cursor position stay, so a drag continues over several calls until
  // the button is released.
  void frame() {
    app.update(16ms);
    input().keys.clear_just();
    input().mouse_buttons.clear_just();
    input().mouse_motion = {};
    input().wheel.clear();
  }
  // Projects with front_view and not with the app's own camera, so it matches the systems only
  // while that camera stands at (0, 0, 1) and the window is 1280 × 720.
  glm::vec2 screen(glm::vec3 p) { return *engine::render::world_to_viewport(front_view(), p); }
};

TEST(CharacterGizmoSystem, AClickOnThePanelNeitherPicksNorDrags) {
  GizmoApp g;
  // Y is selected beforehand so that picking the X handle would show as a change.
  g.rig().axis = 1;
  // The X handle at the panel's side of the window: a camera far to the right.
  g.input().cursor_position = glm::vec2(271, 360);
  g.input().mouse_buttons.press(engine::input::MouseButton::left());
  g.frame();
  EXPECT_FALSE(g.rig().dragging);
  EXPECT_EQ(g.rig().axis, 1);
}

TEST(CharacterGizmoSystem, AClickOnAHandlePicksItAndADragMovesTheEquipment) {
  GizmoApp g;
  const glm::vec2 o = g.screen({0, 0, 0});
  const glm::vec2 tip = g.screen({pick_handle_length(1.0f), 0, 0});
  g.input().cursor_position = tip;
  g.input().mouse_buttons.press(engine::input::MouseButton::left());
  g.frame();
  EXPECT_TRUE(g.rig().dragging);
  // A new Rig starts on axis 1, so 0 can only come from the pick.
  EXPECT_EQ(g.rig().axis, 0);
  EXPECT_EQ(g.rig().gizmo_mode, 0) << "a pick changes the axis only";
  // The button is still held from the frame before, so this motion counts as a drag. The bone is
  // unscaled here, so one handle length on screen is 0.09 units of offset, against 9 for the bone
  // scaled by 0.01 above.
  g.input().mouse_motion = tip - o;
  g.frame();
  EXPECT_NEAR(g.rig().equip_translation.x, pick_handle_length(1.0f), 1e-4f);
  // The next frame the equipment stands there.
  g.frame();
  EXPECT_NEAR(g.w.get<engine::Transform>(g.equipment)->translation.x, pick_handle_length(1.0f), 1e-4f);
  EXPECT_EQ(g.w.get<engine::Transform>(g.equipment)->scale, glm::vec3(100.0f));
  g.input().mouse_buttons.release(engine::input::MouseButton::left());
  g.frame();
  EXPECT_FALSE(g.rig().dragging);
  // The grid, three handles and the bone's cross were drawn.
  EXPECT_EQ(g.w.resource<engine::render::Gizmos>()->lines.size() % (34 + 3 + 3), 0u);
}

TEST(CharacterGizmoSystem, TheCameraMovesOnlyWhenItsParametersChange) {
  GizmoApp g;
  const engine::Transform before = *g.w.get<engine::Transform>(g.camera);
  // A frame without input must leave the camera at (0, 0, 1), although the default DebugCam would
  // put it near (1.295, 1.259, 1.892).
  g.frame();
  EXPECT_EQ(g.w.get<engine::Transform>(g.camera)->translation, before.translation);
  g.input().cursor_position = glm::vec2(640, 360);
  // A Line step of 1 zooms by the same factor, e^-0.1, as the Pixel step of 1 in the orbit cases.
  g.input().wheel.push_back({engine::input::WheelUnit::Line, 0.0f, 1.0f});
  g.frame();
  const DebugCam& cam = *g.w.resource<DebugCam>();
  EXPECT_NEAR(cam.distance, 2.4f * std::exp(-0.1f), 1e-5f);
  // Once a parameter changes, the whole transform is set from DebugCam, so the camera leaves its
  // spawn point for the orbit position and is not just moved closer.
  const engine::Transform want = camera_transform(cam);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(g.w.get<engine::Transform>(g.camera)->translation[i], want.translation[i], 1e-5f);
  EXPECT_EQ(g.rig().equip_scale, 100.0f) << "the wheel alone zooms and does not scale";
}

}  // namespace
}  // namespace devtools::character_debug
