/*
 * Turns a window position into a world ray, and a camera into the view that projects into the
 * window. Both go through window_view, so a ray and a projected point agree on the same pixel. The
 * lookups narrow from pointer to window to first active camera, and a missing link gives an empty
 * optional. The overloads taking a World build the two queries and pass them on; nothing is kept
 * between calls.
 */
#include "camera/pointer.hpp"

#include <algorithm>
#include <cmath>

namespace camera {

std::optional<glm::vec2> window_size(const PointerWindows& windows) {
  // Returns in the first pass, so further windows are ignored; the line below is reached only
  // without a window.
  for (const engine::window::Window& w : windows) return glm::vec2(w.resolution);
  return std::nullopt;
}

engine::render::CameraView window_view(const engine::GlobalTransform& transform,
                                       const engine::render::PerspectiveProjection* projection,
                                       glm::vec2 window_size) {
  engine::render::PerspectiveProjection p = projection ? *projection : engine::render::PerspectiveProjection{};
  // p is a copy, so the camera's own projection keeps its aspect. The floor of 1 pixel avoids
  // dividing by a height of 0; 1280 x 720 gives 1.78.
  p.aspect = window_size.x / std::max(window_size.y, 1.0f);
  engine::render::CameraView view;
  view.world_from_view = transform.matrix;
  view.clip_from_view = engine::render::perspective_reversed_z(p);
  view.viewport_size = window_size;
  return view;
}

std::optional<engine::render::Ray> pointer_ray(const engine::GlobalTransform& transform,
                                               const engine::render::PerspectiveProjection* projection,
                                               glm::vec2 window_size, glm::vec2 pointer) {
  return engine::render::viewport_to_world(window_view(transform, projection, window_size), pointer);
}

std::optional<engine::render::Ray> first_camera_ray(glm::vec2 pointer, glm::vec2 window_size,
                                                    const PointerCameras& cameras) {
  for (auto [camera, transform, projection] : cameras) {
    // The first active camera decides: if its ray comes out empty, no later camera is tried.
    if (camera.is_active) return pointer_ray(transform, projection, window_size, pointer);
  }
  return std::nullopt;
}

std::optional<engine::render::CameraView> first_camera_view(glm::vec2 window_size, const PointerCameras& cameras) {
  for (auto [camera, transform, projection] : cameras) {
    if (camera.is_active) return window_view(transform, projection, window_size);
  }
  return std::nullopt;
}

std::optional<double> radians_per_pixel(const PointerWindows& windows, const PointerCameras& cameras) {
  const std::optional<glm::vec2> size = window_size(windows);
  // The negated comparison refuses NaN as well as zero and negative heights, since the height is
  // the divisor below.
  if (!size || !(size->y > 0.0f)) return std::nullopt;
  for (auto [camera, transform, projection] : cameras) {
    if (!camera.is_active) continue;
    const double fov = projection ? projection->fov_y : engine::render::PerspectiveProjection{}.fov_y;
    // At unit distance the picture is 2 tan(fov / 2) high, shared among its rows: a field of
    // 0.785398 over 720 pixels gives 0.828 / 720, about 0.00115 radians.
    return 2.0 * std::tan(fov / 2.0) / static_cast<double>(size->y);
  }
  return std::nullopt;
}

std::optional<double> radians_per_pixel(engine::World& world) {
  const PointerWindows windows = world.query<const engine::window::Window&>();
  const PointerCameras cameras = world.query<const engine::render::Camera3d&, const engine::GlobalTransform&,
                                             const engine::render::PerspectiveProjection*>();
  return radians_per_pixel(windows, cameras);
}

std::optional<engine::render::Ray> cursor_ray(const input::InputState& input, const PointerWindows& windows,
                                              const PointerCameras& cameras) {
  if (!input.pointer) return std::nullopt;
  const std::optional<glm::vec2> size = window_size(windows);
  if (!size) return std::nullopt;
  return first_camera_ray(*input.pointer, *size, cameras);
}

std::optional<engine::render::Ray> cursor_ray(engine::World& world, const input::InputState& input) {
  const PointerWindows windows = world.query<const engine::window::Window&>();
  const PointerCameras cameras = world.query<const engine::render::Camera3d&, const engine::GlobalTransform&,
                                             const engine::render::PerspectiveProjection*>();
  return cursor_ray(input, windows, cameras);
}

}  // namespace camera
