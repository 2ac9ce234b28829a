#pragma once
// Between the window and the world: the ray through a point of the window
// (what the orbit camera zooms and drags towards, what picking casts) and the
// view that projects world points into the window (screen-space labels, the
// drag selection).

#include <optional>
#include <vector>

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

// The view of a 3-D camera drawing into a window of `window_size` (logical
// pixels, top-left origin): its global transform and its projection (the
// default one when it has none), the aspect taken from the window.
engine::render::CameraView window_view(const engine::GlobalTransform& transform,
                                       const engine::render::PerspectiveProjection* projection,
                                       glm::vec2 window_size);

// The world ray through a window position of that view. None for a
// degenerate camera or position.
std::optional<engine::render::Ray> pointer_ray(const engine::GlobalTransform& transform,
                                               const engine::render::PerspectiveProjection* projection,
                                               glm::vec2 window_size, glm::vec2 pointer);

// The same from the first active camera; none without one.
std::optional<engine::render::Ray> first_camera_ray(glm::vec2 pointer, glm::vec2 window_size,
                                                    const PointerCameras& cameras);
// The view of the first active camera; none without one.
std::optional<engine::render::CameraView> first_camera_view(glm::vec2 window_size, const PointerCameras& cameras);

// The ray through the input's pointer; none while there is no pointer, no
// window or no camera.
std::optional<engine::render::Ray> cursor_ray(const input::InputState& input, const PointerWindows& windows,
                                              const PointerCameras& cameras);
// The same with the windows and cameras of a whole world, for the systems
// that take the world to cast against its meshes.
std::optional<engine::render::Ray> cursor_ray(engine::World& world, const input::InputState& input);

// How far apart two pixels of the first active camera's window are, as an
// angle seen from the camera (near the middle of the picture): what a
// pointing hand misses by is this times the pixels it misses by. None
// without a window or a camera.
std::optional<double> radians_per_pixel(const PointerWindows& windows, const PointerCameras& cameras);
std::optional<double> radians_per_pixel(engine::World& world);

// The `C` of the nearest mesh in view along the ray that carries one or has
// an ancestor that does; only such meshes are tested, so nothing else (the
// ground, trees) blocks the ray. Null when none is hit.
template <class C>
const C* nearest_along(const engine::World& world, const engine::render::Ray& ray) {
  engine::render::RayCastSettings settings;
  settings.visible_only = true;
  settings.filter = engine::render::has_ancestor_with<C>();
  const std::vector<engine::render::RayHit> hits = engine::render::ray_cast(world, ray, settings);
  if (hits.empty()) return nullptr;
  for (std::optional<engine::Entity> e = hits.front().entity; e; e = world.parent_of(*e)) {
    if (const C* c = world.get<C>(*e)) return c;
  }
  return nullptr;
}

}  // namespace camera
