#include "camera/pointer.hpp"

#include <algorithm>

namespace camera {

std::optional<glm::vec2> window_size(const PointerWindows& windows) {
  for (const engine::window::Window& w : windows) return glm::vec2(w.resolution);
  return std::nullopt;
}

std::optional<engine::render::Ray> pointer_ray(glm::vec2 pointer, glm::vec2 size, const PointerCameras& cameras) {
  for (auto [camera, transform, projection] : cameras) {
    if (!camera.is_active) continue;
    engine::render::PerspectiveProjection p = projection ? *projection : engine::render::PerspectiveProjection{};
    p.aspect = size.x / std::max(size.y, 1.0f);
    engine::render::CameraView view;
    view.world_from_view = transform.matrix;
    view.clip_from_view = engine::render::perspective_reversed_z(p);
    view.viewport_size = size;
    return engine::render::viewport_to_world(view, pointer);
  }
  return std::nullopt;
}

std::optional<engine::render::Ray> cursor_ray(const input::InputState& input, const PointerWindows& windows,
                                              const PointerCameras& cameras) {
  if (!input.pointer) return std::nullopt;
  const std::optional<glm::vec2> size = window_size(windows);
  if (!size) return std::nullopt;
  return pointer_ray(*input.pointer, *size, cameras);
}

}  // namespace camera
