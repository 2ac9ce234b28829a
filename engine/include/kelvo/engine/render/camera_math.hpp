#pragma once
// Camera and culling maths shared by the renderer, picking and the game.
//
// Depth convention: reversed-Z everywhere. Clip-space z lies in [0, 1] (the
// renderer sets glClipControl(GL_LOWER_LEFT, GL_ZERO_TO_ONE)), the near plane
// maps to 1 and the far plane (or infinity) to 0, and the depth test is
// GL_GREATER against a float depth buffer cleared to 0. This keeps a planet of
// radius 12,742 and a sky dome of 90,000 resolvable at 0.01 unit.
//
// Viewport coordinates are in pixels with (0, 0) at the top-left corner and y
// growing downwards, as the window system reports the cursor.

#include <array>
#include <cmath>
#include <optional>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

namespace engine::render {

struct Ray {
  glm::vec3 origin{0.0f};
  glm::vec3 direction{0.0f, 0.0f, -1.0f};  // unit length

  glm::vec3 at(float t) const { return origin + direction * t; }
};

// Axis-aligned box in an entity's local space.
struct Aabb {
  glm::vec3 center{0.0f};
  glm::vec3 half_extents{0.0f};

  static Aabb from_min_max(glm::vec3 min, glm::vec3 max) { return {(min + max) * 0.5f, (max - min) * 0.5f}; }
  glm::vec3 min() const { return center - half_extents; }
  glm::vec3 max() const { return center + half_extents; }
};

struct PerspectiveProjection {
  float fov_y = 0.785398f;  // radians
  float near = 0.1f;
  // 0 = infinite far plane (the default for the main camera).
  float far = 0.0f;
  float aspect = 1.0f;
};

// A box-shaped view volume: `height` world units from the bottom of the
// picture to its top, the width following the target's aspect, between the
// distances `near` and `far` in front of the camera.
struct OrthographicProjection {
  float height = 2.0f;
  float near = 0.0f;
  float far = 1000.0f;
};

// Reversed-Z perspective: near -> 1, far (or infinity) -> 0.
glm::mat4 perspective_reversed_z(const PerspectiveProjection& p);
// The orthographic volume centred on the view axis, `aspect` wide per unit of height.
glm::mat4 orthographic_reversed_z(const OrthographicProjection& p, float aspect);
// Reversed-Z orthographic over [left, right] x [bottom, top] x [near, far]
// (distances along -Z of view space): near -> 1, far -> 0.
glm::mat4 orthographic_reversed_z(float left, float right, float bottom, float top, float near, float far);

// Everything needed to go between the world, the clip space and the viewport.
struct CameraView {
  glm::mat4 world_from_view{1.0f};
  glm::mat4 clip_from_view{1.0f};
  glm::vec2 viewport_size{1.0f, 1.0f};  // pixels

  glm::mat4 view_from_world() const { return glm::inverse(world_from_view); }
  glm::mat4 clip_from_world() const { return clip_from_view * view_from_world(); }
  glm::vec3 position() const { return glm::vec3(world_from_view[3]); }
};

// The ray from the camera through a viewport position (pixels, top-left
// origin). None when the matrices are degenerate or the position is not finite.
std::optional<Ray> viewport_to_world(const CameraView& camera, glm::vec2 viewport_position);
// The viewport position (pixels, top-left origin) of a world point. None when
// the point is behind the camera or the result is not finite. Points outside the
// visible rectangle are still returned.
std::optional<glm::vec2> world_to_viewport(const CameraView& camera, glm::vec3 world_position);

// Six planes (a, b, c, d with a·x + b·y + c·z + d >= 0 inside), extracted from a
// clip_from_world matrix of the reversed-Z [0, 1] convention. An infinite far
// plane comes out as (0, 0, 0, w) and is skipped by the tests.
struct Frustum {
  std::array<glm::vec4, 6> planes{};

  static Frustum from_clip_from_world(const glm::mat4& clip_from_world);
  // True when the box, placed by world_from_local, may intersect the frustum
  // (conservative: never false for a visible box).
  bool intersects_obb(const Aabb& aabb, const glm::mat4& world_from_local) const;
  bool contains_sphere(glm::vec3 center, float radius) const;
};

// Distance along the ray to the box's entry point (0 when the origin is inside),
// or none.
std::optional<float> ray_aabb(const Ray& ray, glm::vec3 box_min, glm::vec3 box_max);
// Möller–Trumbore; both faces count. Distance or none.
std::optional<float> ray_triangle(const Ray& ray, glm::vec3 a, glm::vec3 b, glm::vec3 c);

// How far a view reaches sideways at a distance d in front of the camera:
// half extents `base + slope · d` (x across, y up). Perspective views widen
// with distance, orthographic ones keep their box.
struct ViewSpread {
  glm::vec2 base{0.0f};
  glm::vec2 slope{0.0f};
  glm::vec2 at(float d) const { return base + slope * d; }
  static ViewSpread perspective(float fov_y, float aspect);
  static ViewSpread orthographic(const OrthographicProjection& p, float aspect);
};

// Shadow cascades of the directional light.
struct CascadeShadowConfig {
  int num_cascades = 3;
  float minimum_distance = 1.0f;
  float maximum_distance = 150.0f;
  float first_cascade_far_bound = 45.0f;
  float overlap_proportion = 0.25f;
};

// Far bound of each cascade: F · (D / F)^(k / (n − 1)), so the first is F and the
// last is D (a single cascade reaches D).
std::vector<float> cascade_far_bounds(const CascadeShadowConfig& config);

struct Cascade {
  glm::mat4 clip_from_world{1.0f};
  float near_bound = 0.0f;  // view distance where this cascade starts
  float far_bound = 0.0f;   // view distance where it ends
  float texel_size = 0.0f;  // world units per shadow-map texel
  float depth_range = 1.0f; // world units covered by the depth [0, 1]
};

// Fits each cascade around its slice of the camera frustum, as a sphere so the
// map does not swim when the camera turns, snapped to whole texels.
// `light_direction` points from the light into the scene.
std::vector<Cascade> build_cascades(const CascadeShadowConfig& config, const CameraView& camera,
                                    const ViewSpread& spread, glm::vec3 light_direction, int map_size);
inline std::vector<Cascade> build_cascades(const CascadeShadowConfig& config, const CameraView& camera, float fov_y,
                                           float aspect, glm::vec3 light_direction, int map_size) {
  return build_cascades(config, camera, ViewSpread::perspective(fov_y, aspect), light_direction, map_size);
}

// A box in a cascade's clip space (x, y in -1..1; reversed depth, 1 nearest
// the light).
struct ClipBox {
  glm::vec3 lo{INFINITY};
  glm::vec3 hi{-INFINITY};
  bool empty() const { return !(lo.x <= hi.x && lo.y <= hi.y && lo.z <= hi.z); }
  void add(glm::vec3 p) {
    lo = glm::min(lo, p);
    hi = glm::max(hi, p);
  }
  // The oriented box placed by world_from_local, in this clip space.
  void add_obb(const glm::mat4& clip_from_world, const Aabb& box, const glm::mat4& world_from_local);
  ClipBox intersect(const ClipBox& o) const { return {glm::max(lo, o.lo), glm::min(hi, o.hi)}; }
};

// The corners of what cascade `index` is used for: the view frustum between
// view depths of its near bound (the camera for the first) and its far bound.
std::array<glm::vec3, 8> cascade_slice_corners(const Cascade& cascade, std::size_t index, const CameraView& camera,
                                               const ViewSpread& spread);

// The same slice in the cascade's clip space.
ClipBox cascade_slice_bounds(const Cascade& cascade, std::size_t index, const CameraView& camera,
                             const ViewSpread& spread);
inline ClipBox cascade_slice_bounds(const Cascade& cascade, std::size_t index, const CameraView& camera, float fov_y,
                                    float aspect) {
  return cascade_slice_bounds(cascade, index, camera, ViewSpread::perspective(fov_y, aspect));
}

// The view frustum cut to the view depths cascade `index` is used for.
Frustum cascade_slice_frustum(const Frustum& view, const Cascade& cascade, std::size_t index,
                              const CameraView& camera);

// Where a caster must lie to shade receivers inside `receivers` (a clip box of
// the cascade): over their light-space rectangle, widened by `margin_texels`
// for biased and filtered lookups, and nearer the light than their far end.
// Unbounded towards the light: draw with depth clamping so casters beyond the
// map's near plane still land in it.
Frustum cascade_caster_bounds(const Cascade& cascade, const ClipBox& receivers, float margin_texels);

}  // namespace engine::render
