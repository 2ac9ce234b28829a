/*
 * Builds the editor's scene at startup, then each frame moves the camera from mouse and keys, fits
 * it to the Viewport tab and adds or removes the reference character. The camera's state lives in
 * the EditCam resource; camera_pose turns it into a transform both at spawn and after each change,
 * so the two agree. orbit_camera and set_camera_viewport read what the interface has written to
 * EditorUi, so they must run after it to act on the current frame. The mesh and viewport helpers
 * take plain values and touch no world state.
 */
#include "editor/scene.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include <glm/gtc/constants.hpp>
#include <glm/gtc/quaternion.hpp>

#include "kelvo/engine/gltf/loader.hpp"
#include "kelvo/engine/ui/color.hpp"
#include "veins/scale.hpp"

namespace composite_editor {
namespace {

using engine::input::KeyCode;

// Radians per pixel of drag: 100 pixels turn the camera by 0.8.
constexpr float ORBIT_PER_PIXEL = 0.008f;
// Short of a quarter turn (about 1.571): looking straight up or down, the view direction would be
// parallel to the up vector given to looking_at, leaving the camera's sideways axis undefined.
constexpr float PITCH_LIMIT = 1.4f;
constexpr float PAN_PER_PIXEL = 0.0018f;  // times the distance
constexpr float MIN_DISTANCE = 0.5f;
constexpr float MAX_DISTANCE = 60.0f;
constexpr float FLIGHT_SPEED = 0.6f;  // distances per second

// Pitch turns about X first, then yaw about the vertical, so the horizon stays level. The minus
// sign makes a positive pitch lift the camera: with yaw 0, pitch 0.45 and distance 9 it stands
// about 3.9 above the focus and 8.1 in front of it.
glm::quat orbit_rotation(const EditCam& cam) {
  return glm::angleAxis(cam.yaw, glm::vec3(0, 1, 0)) * glm::angleAxis(-cam.pitch, glm::vec3(1, 0, 0));
}

// 2^32 and above saturate; the caller has clamped the low end.
std::uint32_t to_u32(float v) {
  // The negated comparison also catches NaN. Casting a float outside the target's range is
  // undefined, so the test must come before the cast.
  if (!(v < 4294967296.0f)) return 0xFFFFFFFFu;
  return static_cast<std::uint32_t>(v);
}

// Gives 1, -1 or 0; opposite keys held together cancel out.
int axis(const engine::input::ButtonInput<KeyCode>& keys, const char* plus, const char* minus) {
  return (keys.pressed(engine::input::key(plus)) ? 1 : 0) - (keys.pressed(engine::input::key(minus)) ? 1 : 0);
}

}  // namespace

// The distance must stay above zero, or the position falls on the focus and there is no direction
// to look in.
engine::Transform camera_pose(const EditCam& cam) {
  const glm::vec3 position = cam.focus + orbit_rotation(cam) * glm::vec3(0.0f, 0.0f, cam.distance);
  return engine::Transform::from_translation(position).looking_at(cam.focus, glm::vec3(0, 1, 0));
}

bool modifier_held(const engine::input::ButtonInput<KeyCode>& keys) {
  for (const char* name : {"ControlLeft", "MetaLeft", "MetaRight"}) {
    if (keys.pressed(engine::input::key(name))) return true;
  }
  return false;
}

// The rim runs counter-clockwise seen from +Z and there is no centre vertex. n segments give n - 2
// triangles, so 32 give 30; fewer than three give no triangle.
engine::render::Mesh disc_mesh(float radius, int segments) {
  engine::render::Mesh m;
  for (int i = 0; i < segments; ++i) {
    const float a = glm::two_pi<float>() * static_cast<float>(i) / static_cast<float>(segments);
    const float c = std::cos(a), s = std::sin(a);
    m.positions.emplace_back(radius * c, radius * s, 0.0f);
    m.normals.emplace_back(0.0f, 0.0f, 1.0f);
    // V is flipped because texture rows run downwards: the top of the rim, where s is 1, gets v =
    // 0.
    m.uv0.emplace_back(0.5f + 0.5f * c, 0.5f - 0.5f * s);
  }
  std::vector<std::uint32_t> indices;
  // Each triangle shares vertex 0: four segments give (0, 1, 2) and (0, 2, 3).
  for (int i = 1; i + 1 < segments; ++i) {
    indices.insert(indices.end(), {0u, static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(i + 1)});
  }
  m.indices = std::move(indices);
  return m;
}

std::optional<engine::render::Viewport> viewport_for(const std::array<float, 4>& r, float s,
                                                     glm::uvec2 window_physical) {
  // Turns away the infinities the rectangle starts with, and NaN, which would slip through the
  // size comparisons below.
  for (float v : r) {
    if (!std::isfinite(v)) return std::nullopt;
  }
  const float w = r[2] - r[0];
  const float h = r[3] - r[1];
  if (w < 1.0f || h < 1.0f) return std::nullopt;
  // Fractions of a pixel are cut off. At scale 2 the rectangle (100, 50, 500, 350) becomes origin
  // (200, 100) and size 800 by 600.
  const std::uint32_t px = to_u32(std::max(r[0] * s, 0.0f));
  const std::uint32_t py = to_u32(std::max(r[1] * s, 0.0f));
  const std::uint32_t pw = to_u32(std::max(w * s, 1.0f));
  const std::uint32_t ph = to_u32(std::max(h * s, 1.0f));
  if (pw < 2 || ph < 2) return std::nullopt;
  // In 64 bits: a saturated size must not wrap round to a small sum.
  if (std::uint64_t{px} + pw > window_physical.x || std::uint64_t{py} + ph > window_physical.y) return std::nullopt;
  return engine::render::Viewport{{px, py}, {pw, ph}};
}

void setup_scene(engine::Commands commands, engine::ResMut<engine::Assets<engine::render::Mesh>> meshes,
                 engine::ResMut<engine::Assets<engine::render::Material>> materials, engine::Res<EditCam> cam,
                 std::optional<engine::Res<camera::ClearColor>> clear) {
  using namespace engine::render;
  Camera3d scene;
  scene.clear_color = camera::srgb_to_linear(clear ? (*clear)->srgb : camera::TOOL_CLEAR_SRGB);
  // The lights are in lux; the default exposure shows a white face of the
  // 10,000-lux sun at about two thirds of full white.
  commands.spawn(SceneCam{}, scene, PerspectiveProjection{}, Exposure{}, camera_pose(*cam), engine::GlobalTransform{});
  // From the origin, a direction used as the target is the direction itself, so the light falls
  // downwards and towards -X and -Z.
  commands.spawn(
      DirectionalLight{.color = glm::vec3(1.0f), .illuminance = 10000.0f, .shadows_enabled = true,
                       .shadow_depth_bias = 0.02f, .shadow_normal_bias = 1.8f},
      engine::Transform{}.looking_at(glm::normalize(glm::vec3(-0.4f, -1.0f, -0.6f)), glm::vec3(0, 1, 0)),
      engine::GlobalTransform{});
  Material ground;
  ground.standard.base_color = glm::vec4(engine::ui::srgb_to_linear(0.17f), engine::ui::srgb_to_linear(0.18f),
                                         engine::ui::srgb_to_linear(0.21f), 1.0f);
  ground.standard.perceptual_roughness = 0.95f;
  // The disc is built facing +Z; the quarter turn about X carries that to +Y, so it lies flat with
  // its normal up.
  commands.spawn(Mesh3d(meshes->add(disc_mesh(GROUND_RADIUS, 32))), MeshMaterial3d(materials->add(std::move(ground))),
                 engine::Transform::from_rotation(glm::angleAxis(-glm::half_pi<float>(), glm::vec3(1, 0, 0))),
                 engine::GlobalTransform{}, engine::Visibility::Inherited);
  commands.spawn(EditorRootTag{}, engine::Transform{}, engine::GlobalTransform{}, engine::Visibility::Inherited);
}

void orbit_camera(engine::ResMut<EditCam> cam, engine::Res<Doc> doc, engine::Res<EditorUi> ui,
                  std::optional<engine::Res<engine::input::InputSnapshot>> input, engine::Res<engine::Time> time,
                  engine::Query<engine::Mut<engine::Transform>, engine::With<SceneCam>> cameras) {
  // The mouse belongs to a running modal transform, so the camera holds still until it ends.
  if (doc->modal || !input) return;
  const engine::input::InputSnapshot& in = **input;
  // A copy, so a still camera leaves the resource and the transform unmarked.
  EditCam next = *cam;
  bool changed = false;
  const glm::vec2 d = in.mouse_motion;
  float wheel = 0.0f;
  for (const auto& w : in.wheel) wheel += w.y;
  if (ui->pointer_over_viewport) {
    if (in.mouse_buttons.pressed(engine::input::MouseButton::right()) && d != glm::vec2(0.0f)) {
      next.yaw -= ORBIT_PER_PIXEL * d.x;
      // Dragging right lowers the yaw, dragging down raises the camera.
      next.pitch = std::clamp(next.pitch + ORBIT_PER_PIXEL * d.y, -PITCH_LIMIT, PITCH_LIMIT);
      changed = true;
    }
    if (in.mouse_buttons.pressed(engine::input::MouseButton::middle()) && d != glm::vec2(0.0f)) {
      // Taken from the copy, so a pan in the same frame as an orbit uses the new axes. Mouse y
      // grows downwards, so the focus moves against the drag and the scene follows the pointer: 10
      // pixels at distance 9 shift it by 0.162.
      const glm::quat r = orbit_rotation(next);
      const float k = PAN_PER_PIXEL * next.distance;
      next.focus += k * d.y * (r * glm::vec3(0, 1, 0)) - k * d.x * (r * glm::vec3(1, 0, 0));
      changed = true;
    }
    if (wheel != 0.0f) {
      // The zoom is a ratio: one wheel unit takes 9 to about 8.14, and one unit back restores it
      // unless a clamp cut in.
      next.distance = std::clamp(next.distance * std::exp(-0.1f * wheel), MIN_DISTANCE, MAX_DISTANCE);
      changed = true;
    }
  }
  // Flight doesn't need the pointer over the viewport, only that no text field claims the keyboard
  // and no shortcut is being held.
  if (!ui->wants_keyboard && !modifier_held(in.keys)) {
    const int x = axis(in.keys, "KeyD", "KeyA");
    const int y = axis(in.keys, "KeyE", "KeyQ");
    const int z = axis(in.keys, "KeyS", "KeyW");
    if (x != 0 || y != 0 || z != 0) {
      const float s = FLIGHT_SPEED * next.distance * time->delta_secs();
      // Yaw alone, so W flies level however steeply the camera looks down. The camera looks along
      // -Z, which is why S counts as plus.
      const glm::quat turn = glm::angleAxis(next.yaw, glm::vec3(0, 1, 0));
      next.focus += s * (turn * glm::vec3(float(x), 0.0f, float(z)) + glm::vec3(0.0f, float(y), 0.0f));
      changed = true;
    }
  }
  if (!changed) return;
  *cam = next;
  if (auto t = cameras.single()) **t = camera_pose(next);
}

void set_camera_viewport(engine::Res<EditorUi> ui,
                         engine::Query<const engine::window::Window&, engine::With<engine::window::PrimaryWindow>> windows,
                         engine::Query<engine::Mut<engine::render::Camera3d>, engine::With<SceneCam>> cameras) {
  const engine::window::Window* window = windows.single();
  auto camera = cameras.single();
  if (!window || !camera) return;
  // The same factor the interface lays out with: physical over logical width.
  const float scale = window->resolution.x > 0
                          ? static_cast<float>(window->physical_size.x) / static_cast<float>(window->resolution.x)
                          : 1.0f;
  // With no usable rectangle the camera keeps its last viewport.
  if (auto vp = viewport_for(ui->viewport_rect, scale, window->physical_size)) (*camera)->viewport = *vp;
}

void toggle_ref_char(engine::Commands commands, engine::Res<Doc> doc,
                     engine::Query<engine::Entity, engine::With<RefCharTag>> existing,
                     std::optional<engine::Res<engine::AssetServer>> assets) {
  // Compares the wanted state with the entity that exists, so running every frame spawns or
  // removes only on a change.
  auto it = existing.begin();
  const bool present = it != existing.end();
  if (doc->show_ref && !present) {
    // Without an asset server the handle stays empty, but the tagged entity is still spawned, so
    // the next frame finds it and doesn't spawn another.
    engine::Handle<engine::gltf::GltfSceneAsset> scene;
    if (assets) scene = (*assets)->load<engine::gltf::GltfSceneAsset>(std::string(REF_CHAR_MODEL) + "#Scene0");
    const float s = game::veins::unit_scale();
    commands.spawn(RefCharTag{}, engine::gltf::SceneRoot{scene},
                   engine::Transform::from_xyz(-2.0f, 0.0f, 0.0f).with_scale(glm::vec3(s)), engine::GlobalTransform{},
                   engine::Visibility::Inherited);
  } else if (!doc->show_ref && present) {
    commands.despawn(*it);
  }
}

}  // namespace composite_editor
