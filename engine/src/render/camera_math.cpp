/*
 * Builds reversed-Z projections, turns viewport points into rays and world points into viewport
 * positions, culls against planes, and fits shadow cascades to a camera. Frustum planes face
 * inward: a point is inside where dot(n, p) + w is not negative, and a zero normal means
 * unbounded, which both frustum tests skip. For shadows, build_cascades splits the view by
 * cascade_far_bounds and fits a light matrix to each slice. cascade_slice_bounds measures a slice
 * in that clip space, and cascade_caster_bounds turns such a box into planes for picking casters.
 */
#include "kelvo/engine/render/camera_math.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace engine::render {

namespace {

bool finite(glm::vec3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

glm::mat4 look_to(glm::vec3 eye, glm::vec3 forward, glm::vec3 up) {
  // view_from_world for a camera at `eye` looking along `forward` (-Z of view).
  glm::vec3 f = glm::normalize(forward);
  glm::vec3 s = glm::cross(f, up);
  // With the light straight down, the usual up is parallel to f and the cross product vanishes. An
  // axis well away from f replaces it: f.y = -1 picks X.
  if (glm::dot(s, s) < 1e-12f) s = glm::cross(f, std::abs(f.y) < 0.9f ? glm::vec3(0, 1, 0) : glm::vec3(1, 0, 0));
  s = glm::normalize(s);
  glm::vec3 u = glm::cross(s, f);
  glm::mat4 m(1.0f);
  m[0][0] = s.x; m[1][0] = s.y; m[2][0] = s.z;
  m[0][1] = u.x; m[1][1] = u.y; m[2][1] = u.z;
  m[0][2] = -f.x; m[1][2] = -f.y; m[2][2] = -f.z;
  m[3][0] = -glm::dot(s, eye);
  m[3][1] = -glm::dot(u, eye);
  m[3][2] = glm::dot(f, eye);
  return m;
}

}  // namespace

glm::mat4 perspective_reversed_z(const PerspectiveProjection& p) {
  const float f = 1.0f / std::tan(p.fov_y * 0.5f);
  const float aspect = p.aspect > 0.0f ? p.aspect : 1.0f;
  glm::mat4 m(0.0f);
  m[0][0] = f / aspect;
  m[1][1] = f;
  m[2][3] = -1.0f;
  // A far of zero or below, or one that is not finite, asks for an infinite far plane: with near
  // 0.1 a point 10 away gets depth 0.01, and depth nears 0 without reaching it.
  if (p.far <= 0.0f || !std::isfinite(p.far)) {
    // z_clip = near, w_clip = -z_view  ->  depth = near / distance.
    m[3][2] = p.near;
  } else {
    // depth = near·(far − d) / (d·(far − near)) : 1 at near, 0 at far.
    const float range = p.far - p.near;
    m[2][2] = p.near / range;
    m[3][2] = p.far * p.near / range;
  }
  return m;
}

glm::mat4 orthographic_reversed_z(float left, float right, float bottom, float top, float near, float far) {
  glm::mat4 m(1.0f);
  m[0][0] = 2.0f / (right - left);
  m[1][1] = 2.0f / (top - bottom);
  m[3][0] = -(right + left) / (right - left);
  m[3][1] = -(top + bottom) / (top - bottom);
  // d = -z_view; depth = (far − d) / (far − near).
  m[2][2] = 1.0f / (far - near);
  m[3][2] = far / (far - near);
  return m;
}

glm::mat4 orthographic_reversed_z(const OrthographicProjection& p, float aspect) {
  const float half_h = p.height * 0.5f;
  const float half_w = half_h * (aspect > 0.0f ? aspect : 1.0f);
  return orthographic_reversed_z(-half_w, half_w, -half_h, half_h, p.near, p.far);
}

// Half the view's width and height, as a fixed part and a part per unit of distance: a 90 degree
// fov_y at aspect 2 gives (0, 0) and (2, 1).
ViewSpread ViewSpread::perspective(float fov_y, float aspect) {
  const float tan_y = std::tan(fov_y * 0.5f);
  return {glm::vec2(0.0f), glm::vec2(tan_y * aspect, tan_y)};
}

ViewSpread ViewSpread::orthographic(const OrthographicProjection& p, float aspect) {
  const float half_h = p.height * 0.5f;
  return {glm::vec2(half_h * (aspect > 0.0f ? aspect : 1.0f), half_h), glm::vec2(0.0f)};
}

// The ray starts on the near plane, not at the camera, and its direction has unit length, so
// distances along it are world units measured from there.
std::optional<Ray> viewport_to_world(const CameraView& camera, glm::vec2 viewport_position) {
  if (!std::isfinite(viewport_position.x) || !std::isfinite(viewport_position.y)) return std::nullopt;
  if (camera.viewport_size.x <= 0.0f || camera.viewport_size.y <= 0.0f) return std::nullopt;
  // Viewport y runs down and clip y up, hence the flip: (400, 0) in an 800 x 600 viewport becomes
  // (0, 1).
  const glm::vec2 ndc{viewport_position.x / camera.viewport_size.x * 2.0f - 1.0f,
                      1.0f - viewport_position.y / camera.viewport_size.y * 2.0f};
  const glm::mat4 world_from_clip = glm::inverse(camera.clip_from_world());
  // Reversed-Z: depth 1 is the near plane; a small depth stays finite with an
  // infinite far plane.
  glm::vec4 near_h = world_from_clip * glm::vec4(ndc, 1.0f, 1.0f);
  glm::vec4 far_h = world_from_clip * glm::vec4(ndc, 1e-6f, 1.0f);
  if (near_h.w == 0.0f || far_h.w == 0.0f) return std::nullopt;
  const glm::vec3 near_p = glm::vec3(near_h) / near_h.w;
  const glm::vec3 far_p = glm::vec3(far_h) / far_h.w;
  glm::vec3 dir = far_p - near_p;
  const float len = glm::length(dir);
  if (!finite(near_p) || !(len > 0.0f) || !std::isfinite(len)) return std::nullopt;
  return Ray{near_p, dir / len};
}

std::optional<glm::vec2> world_to_viewport(const CameraView& camera, glm::vec3 world_position) {
  const glm::vec4 clip = camera.clip_from_world() * glm::vec4(world_position, 1.0f);
  // Rejects points level with or behind a perspective camera, where the division would mirror them
  // into view. Points off the sides still get a position, outside the viewport.
  if (!(clip.w > 0.0f)) return std::nullopt;
  const glm::vec3 ndc = glm::vec3(clip) / clip.w;
  if (!finite(ndc)) return std::nullopt;
  // A point behind the near plane has depth above 1 under reversed-Z.
  if (ndc.z > 1.0f) return std::nullopt;
  return glm::vec2{(ndc.x + 1.0f) * 0.5f * camera.viewport_size.x, (1.0f - ndc.y) * 0.5f * camera.viewport_size.y};
}

Frustum Frustum::from_clip_from_world(const glm::mat4& m) {
  // Rows of the matrix (glm is column-major: m[col][row]).
  auto row = [&](int r) { return glm::vec4(m[0][r], m[1][r], m[2][r], m[3][r]); };
  const glm::vec4 r0 = row(0), r1 = row(1), r2 = row(2), r3 = row(3);
  Frustum f;
  // Clip space keeps -w <= x <= w, so x + w >= 0 is itself a plane in world space, with the sum of
  // the two rows as its coefficients.
  f.planes[0] = r3 + r0;  // left
  f.planes[1] = r3 - r0;  // right
  f.planes[2] = r3 + r1;  // bottom
  f.planes[3] = r3 - r1;  // top
  f.planes[4] = r3 - r2;  // near (z <= w, reversed)
  f.planes[5] = r2;       // far  (z >= 0)
  for (auto& p : f.planes) {
    const float len = glm::length(glm::vec3(p));
    // An infinite far plane leaves row 2 without a normal, so there is no length to divide by. The
    // others become unit length, which puts plane distances in world units.
    if (len > 1e-20f) p /= len;
  }
  return f;
}

// Drops a box only when it lies wholly beyond one plane, so a box outside near a frustum corner
// may still be kept. world_from_local must be affine, as w is ignored.
bool Frustum::intersects_obb(const Aabb& aabb, const glm::mat4& world_from_local) const {
  const glm::vec3 center = glm::vec3(world_from_local * glm::vec4(aabb.center, 1.0f));
  const glm::vec3 ax = glm::vec3(world_from_local[0]) * aabb.half_extents.x;
  const glm::vec3 ay = glm::vec3(world_from_local[1]) * aabb.half_extents.y;
  const glm::vec3 az = glm::vec3(world_from_local[2]) * aabb.half_extents.z;
  for (const auto& p : planes) {
    const glm::vec3 n(p);
    if (glm::dot(n, n) < 1e-12f) continue;  // infinite far plane
    const float r = std::abs(glm::dot(n, ax)) + std::abs(glm::dot(n, ay)) + std::abs(glm::dot(n, az));
    if (glm::dot(n, center) + p.w < -r) return false;
  }
  return true;
}

// Also true for a sphere that only reaches in: one is dropped just when its centre lies more than
// `radius` beyond a plane, which relies on the planes' unit normals.
bool Frustum::contains_sphere(glm::vec3 center, float radius) const {
  for (const auto& p : planes) {
    const glm::vec3 n(p);
    if (glm::dot(n, n) < 1e-12f) continue;
    if (glm::dot(n, center) + p.w < -radius) return false;
  }
  return true;
}

// Narrows one interval of t by the box's slab on each axis: a ray from x = -5 along +x meets a box
// from -1 to 1 at t = 4. Since t0 starts at 0, an origin inside gives 0 and a box behind gives no
// hit.
std::optional<float> ray_aabb(const Ray& ray, glm::vec3 box_min, glm::vec3 box_max) {
  float t0 = 0.0f;
  float t1 = std::numeric_limits<float>::infinity();
  for (int i = 0; i < 3; ++i) {
    const float d = ray.direction[i];
    if (std::abs(d) < 1e-30f) {
      if (ray.origin[i] < box_min[i] || ray.origin[i] > box_max[i]) return std::nullopt;
      continue;
    }
    float a = (box_min[i] - ray.origin[i]) / d;
    float b = (box_max[i] - ray.origin[i]) / d;
    if (a > b) std::swap(a, b);
    t0 = std::max(t0, a);
    t1 = std::min(t1, b);
    if (t0 > t1) return std::nullopt;
  }
  return t0;
}

// Solves for the hit as a + u * e1 + v * e2 (Möller-Trumbore), so it is inside when u and v are
// not negative and sum to at most 1. Testing det by its absolute value lets either face be hit.
std::optional<float> ray_triangle(const Ray& ray, glm::vec3 a, glm::vec3 b, glm::vec3 c) {
  const glm::vec3 e1 = b - a;
  const glm::vec3 e2 = c - a;
  const glm::vec3 p = glm::cross(ray.direction, e2);
  const float det = glm::dot(e1, p);
  if (std::abs(det) < 1e-12f) return std::nullopt;
  const float inv = 1.0f / det;
  const glm::vec3 s = ray.origin - a;
  const float u = glm::dot(s, p) * inv;
  if (u < 0.0f || u > 1.0f) return std::nullopt;
  const glm::vec3 q = glm::cross(s, e1);
  const float v = glm::dot(ray.direction, q) * inv;
  if (v < 0.0f || u + v > 1.0f) return std::nullopt;
  const float t = glm::dot(e2, q) * inv;
  if (!(t >= 0.0f)) return std::nullopt;
  return t;
}

std::vector<float> cascade_far_bounds(const CascadeShadowConfig& config) {
  const int n = std::max(1, config.num_cascades);
  const float d = config.maximum_distance;
  const float f = std::clamp(config.first_cascade_far_bound, 1e-3f, d);
  std::vector<float> out;
  out.reserve(static_cast<std::size_t>(n));
  for (int k = 0; k < n; ++k) {
    if (n == 1) {
      out.push_back(d);
    } else {
      // Each bound is a fixed multiple of the last: 5 to 40 in four cascades gives 5, 10, 20, 40.
      // A single cascade is handled apart because n - 1 would divide by zero.
      out.push_back(f * std::pow(d / f, static_cast<float>(k) / static_cast<float>(n - 1)));
    }
  }
  return out;
}

std::vector<Cascade> build_cascades(const CascadeShadowConfig& config, const CameraView& camera,
                                    const ViewSpread& spread, glm::vec3 light_direction, int map_size) {
  std::vector<Cascade> out;
  const std::vector<float> fars = cascade_far_bounds(config);
  const glm::vec3 light_dir = glm::normalize(light_direction);
  const glm::vec3 cam_pos = camera.position();
  const glm::vec3 forward = -glm::normalize(glm::vec3(camera.world_from_view[2]));
  map_size = std::max(map_size, 16);
  float previous_far = config.minimum_distance;
  for (std::size_t k = 0; k < fars.size(); ++k) {
    const float far = fars[k];
    const float near = k == 0 ? config.minimum_distance
                              : std::max(config.minimum_distance, previous_far * (1.0f - config.overlap_proportion));
    previous_far = far;
    // Bounding sphere of the slice: centre on the view axis, radius to the far corners.
    const float far_half_diag2 = glm::dot(spread.at(far), spread.at(far));
    const float near_half_diag2 = glm::dot(spread.at(near), spread.at(near));
    // Point on the axis equidistant to a near corner and a far corner.
    float z = 0.5f * (far + near) + 0.5f * (far_half_diag2 - near_half_diag2) / std::max(far - near, 1e-3f);
    // In a wide slice the equidistant point falls past the far plane. With half sizes of d by d,
    // near 2 and far 10 give 6 + 0.5 * (200 - 8) / 8 = 18; clamped to 10, the sphere around the
    // far rectangle, radius 14.14, still holds the near corners.
    z = std::min(z, far);
    // Depends on the slice's shape and not on where the camera looks, so turning the camera leaves
    // the texel size alone.
    const float radius =
        std::sqrt((far - z) * (far - z) + far_half_diag2) * 1.0001f;
    glm::vec3 center = cam_pos + forward * z;
    // Snap the centre to whole texels in light space so the map is stable.
    const float texel = 2.0f * radius / static_cast<float>(map_size);
    // Taken about the world origin, so the texel grid stays put as the camera moves. Only x and y
    // are snapped, as depth doesn't decide which texel a point falls in.
    glm::mat4 light_view = look_to(glm::vec3(0.0f), light_dir, glm::vec3(0, 1, 0));
    glm::vec3 c_ls = glm::vec3(light_view * glm::vec4(center, 1.0f));
    c_ls.x = std::floor(c_ls.x / texel) * texel;
    c_ls.y = std::floor(c_ls.y / texel) * texel;
    center = glm::vec3(glm::inverse(light_view) * glm::vec4(c_ls, 1.0f));
    // Casters between the light and the slice must land in the map: extend the
    // depth range towards the light well beyond the slice.
    const float back = radius * 4.0f + 100.0f;
    // light_dir runs from the light to the scene, so the sphere's centre ends up `back` ahead of
    // this eye and its far side at depth 0.
    const glm::mat4 view = look_to(center - light_dir * back, light_dir, glm::vec3(0, 1, 0));
    const glm::mat4 proj = orthographic_reversed_z(-radius, radius, -radius, radius, 0.0f, back + radius);
    Cascade c;
    c.clip_from_world = proj * view;
    c.near_bound = near;
    c.far_bound = far;
    c.texel_size = texel;
    c.depth_range = back + radius;
    out.push_back(c);
  }
  return out;
}

void ClipBox::add_obb(const glm::mat4& clip_from_world, const Aabb& box, const glm::mat4& world_from_local) {
  // Cascades are orthographic: clip space is an affine image of the world.
  const glm::mat4 m = clip_from_world * world_from_local;
  const glm::vec3 c = glm::vec3(m * glm::vec4(box.center, 1.0f));
  const glm::vec3 e = glm::abs(glm::vec3(m[0])) * box.half_extents.x + glm::abs(glm::vec3(m[1])) * box.half_extents.y +
                      glm::abs(glm::vec3(m[2])) * box.half_extents.z;
  add(c - e);
  add(c + e);
}

std::array<glm::vec3, 8> cascade_slice_corners(const Cascade& cascade, std::size_t index, const CameraView& camera,
                                               const ViewSpread& spread) {
  const glm::vec3 right = glm::normalize(glm::vec3(camera.world_from_view[0]));
  const glm::vec3 up = glm::normalize(glm::vec3(camera.world_from_view[1]));
  const glm::vec3 forward = -glm::normalize(glm::vec3(camera.world_from_view[2]));
  const glm::vec3 eye = camera.position();
  std::array<glm::vec3, 8> out{};
  std::size_t n = 0;
  // The first slice starts at the eye, so surfaces nearer than near_bound count as receivers too.
  for (float d : {index == 0 ? 0.0f : cascade.near_bound, cascade.far_bound}) {
    const glm::vec2 half = spread.at(d);
    for (float sx : {-1.0f, 1.0f}) {
      for (float sy : {-1.0f, 1.0f}) out[n++] = eye + forward * d + right * (sx * half.x) + up * (sy * half.y);
    }
  }
  return out;
}

ClipBox cascade_slice_bounds(const Cascade& cascade, std::size_t index, const CameraView& camera,
                             const ViewSpread& spread) {
  ClipBox out;
  for (const glm::vec3& p : cascade_slice_corners(cascade, index, camera, spread)) {
    const glm::vec4 c = cascade.clip_from_world * glm::vec4(p, 1.0f);
    out.add(glm::vec3(c) / c.w);
  }
  return out;
}

// The side planes stay the view's own; only the distance along the view axis is narrowed, and a
// view with an infinite far plane gets a real one.
Frustum cascade_slice_frustum(const Frustum& view, const Cascade& cascade, std::size_t index,
                              const CameraView& camera) {
  const glm::vec3 forward = -glm::normalize(glm::vec3(camera.world_from_view[2]));
  const float at = glm::dot(forward, camera.position());
  Frustum f = view;
  f.planes[4] = glm::vec4(forward, -at - (index == 0 ? 0.0f : cascade.near_bound));
  f.planes[5] = glm::vec4(-forward, at + cascade.far_bound);
  return f;
}

Frustum cascade_caster_bounds(const Cascade& cascade, const ClipBox& receivers, float margin_texels) {
  const glm::mat4& m = cascade.clip_from_world;
  glm::vec3 lo = receivers.lo, hi = receivers.hi;
  auto row = [&](int r) { return glm::vec4(m[0][r], m[1][r], m[2][r], m[3][r]); };
  const glm::vec4 r0 = row(0), r1 = row(1), r2 = row(2), r3 = row(3);
  // The margin in world units, then in clip units across and along the light.
  const float margin = margin_texels * cascade.texel_size;
  // A row's length is clip units per world unit: radius 16 on a 1024 map gives texels of 0.03125,
  // so a margin of 2 texels is 0.0625 / 16 = 0.0039 clip units.
  const float mx = margin * glm::length(glm::vec3(r0));
  const float mz = margin * glm::length(glm::vec3(r2));
  lo = glm::max(lo - glm::vec3(mx, mx, mz), glm::vec3(-1.0f, -1.0f, 0.0f));
  hi = glm::min(hi + glm::vec3(mx, mx, 0.0f), glm::vec3(1.0f, 1.0f, 1.0f));
  Frustum f;
  f.planes[0] = r0 - lo.x * r3;  // x >= lo.x
  f.planes[1] = hi.x * r3 - r0;  // x <= hi.x
  f.planes[2] = r1 - lo.y * r3;
  f.planes[3] = hi.y * r3 - r1;
  f.planes[4] = glm::vec4(0.0f);  // towards the light: unbounded
  f.planes[5] = r2 - lo.z * r3;   // reversed depth: smaller is farther from the light
  for (auto& p : f.planes) {
    const float len = glm::length(glm::vec3(p));
    if (len > 1e-20f) p /= len;
  }
  return f;
}

}  // namespace engine::render
