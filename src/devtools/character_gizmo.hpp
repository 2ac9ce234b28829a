#pragma once
// The character debug scene's equipment placement: the equipment follows the
// three placement fields of `Rig` every frame; keys and the axis handles
// (dragged with the left button) edit them; the floor grid, the handles and
// a cross at the anchor bone are drawn; the placement is copied as a
// transform literal for the game's code. The right button and the wheel
// orbit and zoom the camera.

#include <cstdint>
#include <optional>
#include <string>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include "camera/pointer.hpp"
#include "devtools/character_debug.hpp"
#include "kelvo/engine/app.hpp"
#include "kelvo/engine/input/devices.hpp"
#include "kelvo/engine/render/camera_math.hpp"
#include "kelvo/engine/render/plugin.hpp"
#include "kelvo/engine/transform.hpp"
#include "kelvo/engine/ui/plugin.hpp"

namespace devtools::character_debug {

// Cursor positions left of it belong to the side panel (logical pixels).
inline constexpr float PANEL_EDGE = 272.0f;
inline constexpr float PICK_RADIUS = 40.0f;
inline constexpr float MIN_EQUIP_SCALE = 0.01f;
inline constexpr float RESET_EQUIP_SCALE = 100.0f;
inline constexpr float PITCH_LIMIT = 1.4f;
inline constexpr float MIN_DISTANCE = 0.4f, MAX_DISTANCE = 12.0f;

// The anchor bone as the handles see it: its world rotation, its scale along
// each of its axes, and where the equipment's origin lands in the world.
struct AnchorFrame {
  glm::quat rotation{1.0f, 0.0f, 0.0f, 0.0f};
  glm::vec3 scale{1.0f};
  glm::vec3 origin{0.0f};
};
AnchorFrame anchor_frame(const glm::mat4& bone, glm::vec3 equip_translation);

// The unit vector of axis 0, 1 or 2.
glm::vec3 axis_vector(std::uint8_t axis);
// The handle length the picking and the moves use at distance `d` from the camera.
float pick_handle_length(float d);
// Distance from `p` to the segment a–b (a point when it is 1e-6 or shorter, squared).
float segment_distance(glm::vec2 p, glm::vec2 a, glm::vec2 b);
// The axis whose on-screen handle lies within the pick radius of `cursor`,
// the nearest one; none when the origin cannot be projected or none is close.
std::optional<std::uint8_t> pick_axis(const engine::render::CameraView& view, const AnchorFrame& frame,
                                      glm::vec2 cursor);
// What a Move drag of (dx, dy) adds to the equipment's translation along
// `axis`; nothing when the handle cannot be projected or is too short on screen.
std::optional<glm::vec3> move_step(const engine::render::CameraView& view, const AnchorFrame& frame,
                                   std::uint8_t axis, glm::vec2 motion);

// The keyboard part of the gizmo for one frame; `wheel` is the frame's wheel
// sum. Returns whether a copy was asked for.
bool apply_gizmo_keys(Rig& rig, const engine::input::ButtonInput<engine::input::KeyCode>& keys, glm::vec2 wheel);

// The angles (x, y, z) in degrees for which q = Rx(x) · Ry(y) · Rz(z).
glm::vec3 euler_xyz_degrees(const glm::quat& q);
// The one window's logical cursor position, when there is exactly one window
// and the cursor lies inside it.
std::optional<glm::vec2> cursor_in_window(const camera::PointerWindows& windows,
                                          const engine::input::InputSnapshot& input);
// The frame's wheel sum as the events gave it, lines and pixels alike.
glm::vec2 raw_wheel(const engine::input::InputSnapshot& input);

// The placement as a transform literal with its anchor bone and Euler angles.
std::string equip_transform_text(const Rig& rig, const Bones& bones);
// Puts the text on the clipboard when there is one and logs it.
void copy_equip_transform(const Rig& rig, const Bones& bones, engine::ui::Clipboard* clipboard);

// The camera's parameters after one frame of input; whether they changed.
bool orbit_step(DebugCam& cam, const engine::input::InputSnapshot& input, bool over_panel);

void update_equip_transform(engine::Res<Rig> rig, engine::Query<engine::Mut<engine::Transform>> transforms);
void gizmo_input(engine::ResMut<Rig> rig, engine::Res<Bones> bones, camera::PointerWindows windows,
                 camera::PointerCameras cameras, engine::Query<const engine::GlobalTransform&> transforms,
                 engine::Res<engine::input::InputSnapshot> input,
                 std::optional<engine::ResMut<engine::ui::Clipboard>> clipboard);
void draw_gizmo(engine::Res<Rig> rig, engine::Res<Bones> bones,
                engine::Query<const engine::GlobalTransform&, engine::With<engine::render::Camera3d>> cameras,
                engine::Query<const engine::GlobalTransform&> transforms,
                std::optional<engine::ResMut<engine::render::Gizmos>> gizmos);
void orbit_camera(engine::ResMut<DebugCam> cam, engine::Res<engine::input::InputSnapshot> input,
                  camera::PointerWindows windows,
                  engine::Query<engine::Mut<engine::Transform>, engine::With<engine::render::Camera3d>> cameras);

}  // namespace devtools::character_debug
