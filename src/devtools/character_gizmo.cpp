/*
 * Turns keys, wheel and mouse drags into edits of the equipment's placement and of the orbit
 * camera, and draws the axes being edited. Edits land in `Rig`, and a separate system copies the
 * placement from there to the equipped entity. Picking, dragging and drawing share one frame,
 * computed from the selected bone's matrix and the equipment's translation, so they agree on where
 * the axes start and point. A drag is measured on screen along the projected axis, then converted
 * to world length and to the bone's own units.
 */
#include "devtools/character_gizmo.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <ranges>

#include <fmt/format.h>
#include <glm/gtx/euler_angles.hpp>

#include "camera/plugin.hpp"
#include "kelvo/base/log.hpp"

namespace devtools::character_debug {

namespace {

constinit kelvo::log::Logger logger("kelvo_game::plugins::character_debug");

using engine::input::key;

constexpr float MOVE_STEP = 0.5f, MOVE_STEP_SHIFT = 5.0f;
// Radians: 2 degrees a press, 15 with Shift.
constexpr float ROTATE_STEP = 0.0349066f, ROTATE_STEP_SHIFT = 0.2617994f;
// The second factor is 1 / 1.05, so a press each way restores the scale, up to rounding.
constexpr float SCALE_UP = 1.05f, SCALE_DOWN = 0.952381f;
// Radians per unit of mouse motion: a motion of 100 turns by 0.8, about 46 degrees.
constexpr float DRAG_ROTATE = 0.008f, ORBIT_RATE = 0.008f;
constexpr float DEGREES = 57.29578f;

bool shift_held(const engine::input::ButtonInput<engine::input::KeyCode>& keys) {
  return keys.pressed(key("ShiftLeft")) || keys.pressed(key("ShiftRight"));
}

glm::vec4 srgb(float r, float g, float b, float a) { return camera::srgb_to_linear({r, g, b, a}); }

}  // namespace

glm::vec2 raw_wheel(const engine::input::InputSnapshot& input) {
  glm::vec2 sum{0.0f};
  for (const auto& w : input.wheel) sum += glm::vec2(w.x, w.y);
  return sum;
}

// Gives a position only when there is exactly one window and the cursor lies inside it. The far
// edges are excluded: in a window 800 wide, x = 799.5 is inside and x = 800 is not.
std::optional<glm::vec2> cursor_in_window(const camera::PointerWindows& windows,
                                          const engine::input::InputSnapshot& input) {
  std::size_t n = 0;
  glm::vec2 size{0.0f};
  for (const engine::window::Window& w : windows) {
    ++n;
    size = glm::vec2(w.resolution);
  }
  if (n != 1 || !input.cursor_position) return std::nullopt;
  const glm::vec2 c = *input.cursor_position;
  if (c.x < 0.0f || c.y < 0.0f || c.x >= size.x || c.y >= size.y) return std::nullopt;
  return c;
}

glm::vec3 euler_xyz_degrees(const glm::quat& q) {
  float x = 0.0f, y = 0.0f, z = 0.0f;
  glm::extractEulerAngleXYZ(glm::mat4_cast(q), x, y, z);
  // The extraction's signed zeros would print as "-0.00" for no turn at all.
  return glm::vec3(x + 0.0f, y + 0.0f, z + 0.0f) * DEGREES;
}

// The lengths of the matrix's first three columns are the bone's scale; dividing them out leaves
// the rotation.
AnchorFrame anchor_frame(const glm::mat4& bone, glm::vec3 equip_translation) {
  AnchorFrame f;
  const glm::vec3 x(bone[0]), y(bone[1]), z(bone[2]);
  f.scale = glm::vec3(glm::length(x), glm::length(y), glm::length(z));
  // A mirrored bone carries its sign on the X scale, so what is left is a rotation.
  const float sign = glm::determinant(glm::mat3(bone)) < 0.0f ? -1.0f : 1.0f;
  // The smallest normal float as a floor: a column of length zero is not divided by zero.
  const float tiny = std::numeric_limits<float>::min();
  const glm::mat3 r(x * (sign / std::max(f.scale.x, tiny)), y / std::max(f.scale.y, tiny),
                    z / std::max(f.scale.z, tiny));
  f.rotation = glm::normalize(glm::quat_cast(r));
  // The translation is in the bone's space, so the whole matrix applies, scale included: the
  // origin is the equipment's place, not the bone's.
  f.origin = glm::vec3(bone * glm::vec4(equip_translation, 1.0f));
  return f;
}

glm::vec3 axis_vector(std::uint8_t axis) {
  glm::vec3 v(0.0f);
  // An axis above 2 counts as Z, which keeps the index inside the vector.
  v[std::min<std::uint8_t>(axis, 2)] = 1.0f;
  return v;
}

// A length proportional to the camera distance keeps the handle about the same size on screen:
// 0.216 at distance 2.4. Nearer than 0.1 it stops shrinking.
float pick_handle_length(float d) { return 0.09f * std::max(d, 0.1f); }

float segment_distance(glm::vec2 p, glm::vec2 a, glm::vec2 b) {
  const glm::vec2 ab = b - a;
  const float len2 = glm::dot(ab, ab);
  // A segment this short counts as a point, which also avoids dividing by zero.
  if (len2 <= 1e-6f) return glm::length(p - a);
  // Clamping keeps the nearest point on the segment. For p = (5, 3), a = (0, 0), b = (10, 0), t is
  // 0.5 and the distance 3; for p = (14, 3), t stops at 1 and the distance is 5.
  const float t = std::clamp(glm::dot(p - a, ab) / len2, 0.0f, 1.0f);
  return glm::length(p - (a + ab * t));
}

std::optional<std::uint8_t> pick_axis(const engine::render::CameraView& view, const AnchorFrame& frame,
                                      glm::vec2 cursor) {
  const std::optional<glm::vec2> o = engine::render::world_to_viewport(view, frame.origin);
  if (!o) return std::nullopt;
  const float h = pick_handle_length(glm::length(view.position() - frame.origin));
  std::uint8_t best = 0;
  float best_d = std::numeric_limits<float>::max();
  for (std::uint8_t a = 0; a < 3; ++a) {
    const glm::vec3 end = frame.origin + glm::normalize(frame.rotation * axis_vector(a)) * h;
    const std::optional<glm::vec2> e = engine::render::world_to_viewport(view, end);
    // An end that can't be projected gets the largest distance, so that axis can't win. On a tie
    // the strict comparison below keeps the lower axis.
    const float d = e ? segment_distance(cursor, *o, *e) : std::numeric_limits<float>::max();
    if (d < best_d) {
      best_d = d;
      best = a;
    }
  }
  if (best_d < PICK_RADIUS) return best;
  return std::nullopt;
}

std::optional<glm::vec3> move_step(const engine::render::CameraView& view, const AnchorFrame& frame,
                                   std::uint8_t axis, glm::vec2 motion) {
  const glm::vec3 dir = frame.rotation * axis_vector(axis);
  const float h = pick_handle_length(glm::length(view.position() - frame.origin));
  const auto a = engine::render::world_to_viewport(view, frame.origin);
  const auto b = engine::render::world_to_viewport(view, frame.origin + glm::normalize(dir) * h);
  if (!a || !b) return std::nullopt;
  const glm::vec2 handle = *b - *a;
  const float len2 = glm::dot(handle, handle);
  // A handle pointing at the camera has no direction on screen to follow.
  if (len2 <= 1e-4f) return std::nullopt;
  // The motion's share of the handle on screen, times the handle's world length, over the bone's
  // scale on that axis. With h = 0.216, a handle of (100, 0), a motion of (10, 0) and a scale of
  // 0.01, the step is 0.0216 in the world and 2.16 in the bone's units.
  const float g = h * (glm::dot(motion, handle) / len2) / std::max(frame.scale[std::min<std::uint8_t>(axis, 2)], 1e-6f);
  return axis_vector(axis) * g;
}

// Edits act on the frame a key goes down, so a held key makes one step. The result says whether a
// copy was asked for; the caller makes it after these edits, so the text includes them.
bool apply_gizmo_keys(Rig& rig, const engine::input::ButtonInput<engine::input::KeyCode>& keys, glm::vec2 wheel) {
  auto pressed = [&](const char* name) { return keys.just_pressed(key(name)); };
  const bool shift = shift_held(keys);
  if (pressed("KeyX")) rig.axis = 0;
  if (pressed("KeyY")) rig.axis = 1;
  if (pressed("KeyZ")) rig.axis = 2;
  if (pressed("Tab")) rig.gizmo_mode = static_cast<std::uint8_t>((rig.gizmo_mode + 1) % 3);
  if (pressed("Space")) rig.paused = !rig.paused;
  const bool copy = pressed("KeyC") || pressed("Enter");
  // The reset comes before the steps, so a step key pressed in the same frame starts from the
  // reset placement.
  if (pressed("Backspace")) {
    rig.equip_translation = glm::vec3(0.0f);
    rig.equip_rotation = glm::quat(1.0f, 0.0f, 0.0f, 0.0f);
    rig.equip_scale = RESET_EQUIP_SCALE;
  }
  const glm::vec3 unit = axis_vector(rig.axis);
  if (pressed("BracketLeft") || pressed("BracketRight")) {
    const float step = shift ? MOVE_STEP_SHIFT : MOVE_STEP;
    rig.equip_translation += unit * (pressed("BracketRight") ? step : -step);
  }
  if (pressed("Semicolon") || pressed("Quote")) {
    const float step = shift ? ROTATE_STEP_SHIFT : ROTATE_STEP;
    // Multiplying on the right turns about the equipment's own, already turned axis, whereas the
    // move step above follows the bone's axes.
    rig.equip_rotation = rig.equip_rotation * glm::angleAxis(pressed("Quote") ? step : -step, unit);
  }
  if (pressed("Minus") || pressed("Equal"))
    rig.equip_scale = std::max(rig.equip_scale * (pressed("Equal") ? SCALE_UP : SCALE_DOWN), MIN_EQUIP_SCALE);
  // Both wheel axes count because some platforms turn Shift with the wheel into sideways
  // scrolling. The exponential makes equal amounts up and down cancel out: 1 scales by about
  // 1.105, -1 by about 0.905.
  if (shift && wheel.x + wheel.y != 0.0f)
    rig.equip_scale = std::max(rig.equip_scale * std::exp(0.1f * (wheel.x + wheel.y)), MIN_EQUIP_SCALE);
  return copy;
}

std::string equip_transform_text(const Rig& rig, const Bones& bones) {
  // With no valid selection the text still needs a bone name, so a fixed one stands in.
  const std::string bone = bones.selected < bones.list.size() ? bones.list[bones.selected].first : "Hand_R";
  const glm::vec3 e = euler_xyz_degrees(rig.equip_rotation);
  const glm::vec3& t = rig.equip_translation;
  const glm::quat& q = rig.equip_rotation;
  return fmt::format(
      "// equip anchor bone: {}\n"
      "Transform {{\n"
      "    translation: Vec3::new({:.4f}, {:.4f}, {:.4f}),\n"
      "    rotation: Quat::from_xyzw({:.5f}, {:.5f}, {:.5f}, {:.5f}),\n"
      "    scale: Vec3::splat({:.4f}),\n"
      "}}\n"
      "// euler(deg): x={:.2f} y={:.2f} z={:.2f}",
      bone, t.x, t.y, t.z, q.x, q.y, q.z, q.w, rig.equip_scale, e.x, e.y, e.z);
}

void copy_equip_transform(const Rig& rig, const Bones& bones, engine::ui::Clipboard* clipboard) {
  std::string text = equip_transform_text(rig, bones);
  // The window's clipboard: no child process, nothing that blocks the frame.
  if (clipboard) clipboard->set_text(text);
  // A line each: a line feed inside one reaches the log escaped.
  logger->info("copiato negli appunti:");
  for (const auto line : std::views::split(text, '\n')) logger->info("{}", std::string_view(line));
}

// Returns whether anything changed, so that the caller can leave the camera alone on an idle
// frame.
bool orbit_step(DebugCam& cam, const engine::input::InputSnapshot& input, bool over_panel) {
  bool changed = false;
  const glm::vec2 motion = input.mouse_motion;
  if (input.mouse_buttons.pressed(engine::input::MouseButton::right()) && motion != glm::vec2(0.0f)) {
    cam.yaw -= ORBIT_RATE * motion.x;
    // Yaw may grow without bound, since full turns come back to the same view; pitch is held
    // within its limits.
    cam.pitch = std::clamp(cam.pitch + ORBIT_RATE * motion.y, -PITCH_LIMIT, PITCH_LIMIT);
    changed = true;
  }
  // Left Shift with the wheel scales the equipment instead.
  const float wheel_y = raw_wheel(input).y;
  if (!input.keys.pressed(key("ShiftLeft")) && !input.keys.pressed(key("ShiftRight")) && !over_panel &&
      wheel_y != 0.0f) {
    // Scrolling by 1 multiplies the distance by about 0.905, so 2.4 becomes about 2.17, before the
    // limits apply.
    cam.distance = std::clamp(cam.distance * std::exp(-0.1f * wheel_y), MIN_DISTANCE, MAX_DISTANCE);
    changed = true;
  }
  return changed;
}

// Runs before `gizmo_input` in the plugin's chain, so an edit made there reaches the equipment in
// the next frame.
void update_equip_transform(engine::Res<Rig> rig, engine::Query<engine::Mut<engine::Transform>> transforms) {
  if (!rig->equipped) return;
  auto found = transforms.get(*rig->equipped);
  if (!found) return;
  engine::Mut<engine::Transform>& t = *found;
  t->translation = rig->equip_translation;
  t->rotation = rig->equip_rotation;
  t->scale = glm::vec3(rig->equip_scale);
}

void gizmo_input(engine::ResMut<Rig> rig, engine::Res<Bones> bones, camera::PointerWindows windows,
                 camera::PointerCameras cameras, engine::Query<const engine::GlobalTransform&> transforms,
                 engine::Res<engine::input::InputSnapshot> input,
                 std::optional<engine::ResMut<engine::ui::Clipboard>> clipboard) {
  Rig& r = *rig;
  // The keys are handled before the returns below, so they work with the cursor outside the window
  // or no bone selected.
  if (apply_gizmo_keys(r, input->keys, raw_wheel(*input)))
    copy_equip_transform(r, *bones, clipboard ? &**clipboard : nullptr);

  const std::optional<glm::vec2> cursor = cursor_in_window(windows, *input);
  if (!cursor || bones->selected >= bones->list.size()) return;
  const std::optional<glm::vec2> size = camera::window_size(windows);
  auto first = cameras.begin();
  if (!size || first == cameras.end()) return;
  auto [cam, cam_transform, projection] = *first;
  const engine::render::CameraView view = camera::window_view(cam_transform, projection, *size);
  auto bone = transforms.get(bones->list[bones->selected].second);
  if (!bone) return;
  const AnchorFrame frame = anchor_frame((*bone).matrix, r.equip_translation);

  const auto& buttons = input->mouse_buttons;
  const auto left = engine::input::MouseButton::left();
  if (buttons.just_pressed(left) && cursor->x >= PANEL_EDGE) {
    r.dragging = true;
    // A press that misses the handles still starts a drag, along the axis already chosen.
    if (const auto axis = pick_axis(view, frame, *cursor)) r.axis = *axis;
  }
  if (buttons.just_released(left)) r.dragging = false;
  const glm::vec2 motion = input->mouse_motion;
  if (!r.dragging || !buttons.pressed(left) || motion == glm::vec2(0.0f)) return;
  switch (r.gizmo_mode) {
    // A negative vertical motion enlarges: -10 scales by about 1.105.
    case 2: r.equip_scale = std::max(r.equip_scale * std::exp(-0.01f * motion.y), MIN_EQUIP_SCALE); break;
    case 1: r.equip_rotation = r.equip_rotation * glm::angleAxis(DRAG_ROTATE * motion.x, axis_vector(r.axis)); break;
    default:
      if (const auto step = move_step(view, frame, r.axis, motion)) r.equip_translation += *step;
      break;
  }
}

void draw_gizmo(engine::Res<Rig> rig, engine::Res<Bones> bones,
                engine::Query<const engine::GlobalTransform&, engine::With<engine::render::Camera3d>> cameras,
                engine::Query<const engine::GlobalTransform&> transforms,
                std::optional<engine::ResMut<engine::render::Gizmos>> gizmos) {
  if (!gizmos) return;
  engine::render::Gizmos& g = **gizmos;
  const glm::vec4 grid = srgb(1.0f, 1.0f, 1.0f, 0.06f);
  // From -2 to 2 in steps of 0.25: 17 lines each way. The grid needs no bone, so it is drawn
  // before the bone is looked up.
  for (int m = -8; m <= 8; ++m) {
    const float o = 0.25f * static_cast<float>(m);
    g.line({o, 0.0f, -2.0f}, {o, 0.0f, 2.0f}, grid);
    g.line({-2.0f, 0.0f, o}, {2.0f, 0.0f, o}, grid);
  }
  if (bones->selected >= bones->list.size()) return;
  auto bone = transforms.get(bones->list[bones->selected].second);
  if (!bone) return;
  const AnchorFrame frame = anchor_frame((*bone).matrix, rig->equip_translation);
  glm::vec3 eye{0.0f};
  for (const engine::GlobalTransform& c : cameras) {
    eye = c.translation();
    break;
  }
  const float d = std::max(glm::length(eye - frame.origin), 0.1f);
  const glm::vec3 colours[3] = {{1.0f, 0.3f, 0.3f}, {0.35f, 1.0f, 0.4f}, {0.4f, 0.55f, 1.0f}};
  for (std::uint8_t a = 0; a < 3; ++a) {
    const bool selected = a == rig->axis;
    // At distance 2.4 an axis is 0.288 long, and the selected one about 0.389.
    const float len = 0.12f * d * (selected ? 1.35f : 1.0f);
    g.line(frame.origin, frame.origin + glm::normalize(frame.rotation * axis_vector(a)) * len,
           srgb(colours[a].x, colours[a].y, colours[a].z, selected ? 1.0f : 0.35f));
  }
  // The white cross marks the bone itself; the axes start at the equipment's translation from it.
  const glm::vec3 at = (*bone).translation();
  const float s = 0.02f * d;
  for (std::uint8_t a = 0; a < 3; ++a) g.line(at - axis_vector(a) * s, at + axis_vector(a) * s, glm::vec4(1.0f));
}

void orbit_camera(engine::ResMut<DebugCam> cam, engine::Res<engine::input::InputSnapshot> input,
                  camera::PointerWindows windows,
                  engine::Query<engine::Mut<engine::Transform>, engine::With<engine::render::Camera3d>> cameras) {
  const std::optional<glm::vec2> cursor = cursor_in_window(windows, *input);
  const bool over_panel = cursor && cursor->x < PANEL_EDGE;
  // The step works on a copy, so the resource is written only when the view really changed.
  DebugCam next = cam.read();
  if (!orbit_step(next, *input, over_panel)) return;
  *cam = next;
  // With no camera or several there is no one camera to move.
  if (auto one = cameras.single()) {
    engine::Mut<engine::Transform>& t = *one;
    *t = camera_transform(next);
  }
}

}  // namespace devtools::character_debug
