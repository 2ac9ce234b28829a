#pragma once
// The ray through a point of the window: what the orbit camera zooms and
// drags towards, and what picking on the world casts.

#include <optional>

#include <glm/glm.hpp>

#include "input/state.hpp"
#include "kelvo/engine/render/camera_math.hpp"
#include "kelvo/engine/render/components.hpp"
#include "kelvo/engine/transform.hpp"
#include "kelvo/engine/window/window.hpp"

namespace camera {

// The cameras a pointer ray may come from; the first active one is used.
using PointerCameras = engine::Query<const engine::render::Camera3d&, const engine::GlobalTransform&,
                                     const engine::render::PerspectiveProjection*>;
using PointerWindows = engine::Query<const engine::window::Window&>;

// The size of the first window in logical pixels, none without one.
std::optional<glm::vec2> window_size(const PointerWindows& windows);

// The ray from the first active camera through `pointer` (logical pixels of a
// window of `size`); none without a camera or when the point cannot be
// turned into a ray.
std::optional<engine::render::Ray> pointer_ray(glm::vec2 pointer, glm::vec2 size, const PointerCameras& cameras);

// The ray through the input's pointer; none while there is no pointer, no
// window or no camera.
std::optional<engine::render::Ray> cursor_ray(const input::InputState& input, const PointerWindows& windows,
                                              const PointerCameras& cameras);

}  // namespace camera
