/*
 * Answers what lies under a screen point and where a unit stands on the ground. The window size
 * and the first camera turn a point into a ray, which is cast against tree meshes or refined
 * against the terrain height until it settles on a direction from the planet's centre.
 * `ground_transform` goes the other way, from a direction to a place and an upright rotation.
 * Picking and placing both count heights below zero as zero, so they agree on the surface.
 */
#include "units/picking.hpp"

#include <algorithm>
#include <cmath>

#include "kelvo/core/sphere.hpp"
#include "kelvo/engine/render/components.hpp"
#include "planet/tree_layer.hpp"

namespace game::units {

namespace {

// Must equal the radius written in `ground_transform`, or picked ground and standing units would
// lie on different spheres.
constexpr double R = 12742.0;

// The ray's nearer positive hit of a sphere about the centre (the far one
// from inside), none without one.
std::optional<double> sphere_hit(const glm::dvec3& o, const glm::dvec3& d, double radius) {
  // The quadratic leaves out its leading factor, so `d` must have length one. From (0, 0, 10)
  // along (0, 0, -1) with radius 4, beta is -20, disc 64 and t = (20 - 8) / 2 = 6.
  const double beta = 2.0 * sphere::dot(d, o);
  const double disc = beta * beta - 4.0 * (sphere::dot(o, o) - radius * radius);
  if (disc < 0.0) return std::nullopt;
  const double root = std::sqrt(disc);
  double t = (-beta - root) / 2.0;
  if (!(t > 0.0)) t = (root - beta) / 2.0;
  if (!(t > 0.0)) return std::nullopt;
  return t;
}

double ground_radius(const HeightAt& height_at, const glm::dvec3& u) {
  const std::optional<float> h = height_at ? height_at(u) : std::nullopt;
  // Without a height function or a known height the bare sphere is used.
  return R + (h ? std::max(static_cast<double>(*h), 0.0) : 0.0);
}

// The nearest visible tree mesh along the ray.
std::optional<engine::render::RayHit> tree_hit(const engine::render::MeshRayCast& rays,
                                               const engine::render::Ray& ray) {
  engine::render::RayCastSettings settings;
  settings.visible_only = true;
  settings.filter = [](const engine::World& w, engine::Entity e) { return w.has<planet::Tree>(e); };
  const auto hits = rays.cast_ray(ray, settings);
  if (hits.empty()) return std::nullopt;
  return hits.front();
}

}  // namespace

// Finds the closest points of the ray and the segment from a to b and reports a hit when they are
// at most `r` apart. The ray is treated as a segment of 100000 times `d`, and the second result is
// the fraction `s` along it: with a unit `d`, 0.0005 means 50 units away.
SegmentHit ray_segment_closest(glm::vec3 p, glm::vec3 d, glm::vec3 a, glm::vec3 b, float r) {
  const glm::vec3 d1 = 100000.0f * d;
  const float aa = glm::dot(d1, d1);
  if (aa <= 1e-6f) return {};
  const glm::vec3 d2 = b - a;
  const glm::vec3 w = p - a;
  const float e = glm::dot(d2, d2);
  const float c = glm::dot(d1, w);
  const float f = glm::dot(d2, w);
  float s = 0.0f, t = 0.0f;
  // The segment has shrunk to a point, so `t` stays 0 and `a` is projected onto the ray.
  if (e <= 1e-6f) {
    s = std::clamp(-c / aa, 0.0f, 1.0f);
  } else {
    const float bb = glm::dot(d1, d2);
    const float q = aa * e - bb * bb;
    // A vanishing `q` means the two are parallel and the division has no answer; the ray's start
    // is taken instead.
    s = std::abs(q) > 1e-6f ? std::clamp((bb * f - c * e) / q, 0.0f, 1.0f) : 0.0f;
    t = (bb * s + f) / e;
    // Once `t` is clamped to an end, the old `s` no longer belongs to the closest point, so it is
    // computed again for that end.
    if (t < 0.0f) {
      t = 0.0f;
      s = std::clamp(-c / aa, 0.0f, 1.0f);
    } else if (t > 1.0f) {
      t = 1.0f;
      s = std::clamp((bb - c) / aa, 0.0f, 1.0f);
    }
  }
  const glm::vec3 gap = (p + d1 * s) - (a + d2 * t);
  return {r * r >= glm::dot(gap, gap), s};
}

HeightAt heights_of(const planet::TerrainHeights& heights) {
  // The returned function holds a reference, so `heights` must outlive it.
  return [&heights](const glm::dvec3& dir) { return heights.height_at(dir); };
}

// The height depends on the point and the point on the height, so both are refined in turn. Over
// ground 10 high everywhere the first radius is 12752; the next round finds the same height and
// ends.
std::optional<glm::dvec3> ground_dir_along(const engine::render::Ray& ray, const HeightAt& height_at) {
  const glm::dvec3 o(ray.origin);
  const glm::dvec3 d = sphere::normalise(glm::dvec3(ray.direction));
  // The bare sphere decides whether the ray meets the planet at all.
  const std::optional<double> base = sphere_hit(o, d, R);
  if (!base) return std::nullopt;
  glm::dvec3 u = sphere::normalise(o + *base * d);
  double r = ground_radius(height_at, u);
  auto finish = [&](double radius) {
    // Meets the ray once more at the final radius; if that fails, the last direction found is
    // kept.
    const std::optional<double> t = sphere_hit(o, d, radius);
    const glm::dvec3 v = t ? sphere::normalise(o + *t * d) : u;
    return v / std::max(sphere::length(v), 1e-12);
  };
  if (std::abs(r - R) < 0.05) return finish(r);
  for (int i = 0; i < 7; ++i) {
    const std::optional<double> t = sphere_hit(o, d, r);
    if (!t) return u / std::max(sphere::length(u), 1e-12);
    u = sphere::normalise(o + *t * d);
    const double next = ground_radius(height_at, u);
    // Converged, or the last refinement: its radius is the answer either way.
    if (std::abs(next - r) < 0.05 || i == 6) return finish(next);
    r = next;
  }
  return finish(r);
}

std::optional<glm::dvec3> pick_ground_dir(glm::vec2 point, const camera::PointerWindows& windows,
                                          const camera::PointerCameras& cameras, const HeightAt& height_at) {
  const std::optional<glm::vec2> size = camera::window_size(windows);
  if (!size) return std::nullopt;
  const std::optional<engine::render::Ray> ray = camera::first_camera_ray(point, *size, cameras);
  if (!ray) return std::nullopt;
  return ground_dir_along(*ray, height_at);
}

std::optional<std::uint64_t> tree_along(const engine::render::MeshRayCast& rays, const engine::render::Ray& ray) {
  const std::optional<engine::render::RayHit> hit = tree_hit(rays, ray);
  if (!hit) return std::nullopt;
  // The filter in `tree_hit` lets through only entities with a `Tree`, so the pointer is not null
  // here.
  return rays.world().get<planet::Tree>(hit->entity)->id;
}

std::optional<std::uint64_t> pick_under_cursor(const engine::render::MeshRayCast& rays, glm::vec2 point,
                                               const camera::PointerWindows& windows,
                                               const camera::PointerCameras& cameras) {
  const std::optional<glm::vec2> size = camera::window_size(windows);
  if (!size) return std::nullopt;
  const std::optional<engine::render::Ray> ray = camera::first_camera_ray(point, *size, cameras);
  if (!ray) return std::nullopt;
  return tree_along(rays, *ray);
}

std::optional<PickedTree> pick_tree(const engine::render::MeshRayCast& rays, glm::vec2 point,
                                    const camera::PointerWindows& windows, const camera::PointerCameras& cameras) {
  const std::optional<glm::vec2> size = camera::window_size(windows);
  if (!size) return std::nullopt;
  // The point itself, then two rings about it, eight points each.
  constexpr int RINGS = 2, ROUND = 8;
  for (int ring = 0; ring <= RINGS; ++ring) {
    // Ring 0 is the point itself, ring 1 lies at half the reach and ring 2 at the full reach.
    // Nearer rings come first, so a direct hit wins; a miss costs 1 + 8 + 8 = 17 rays.
    const float r = TREE_REACH_PIXELS * static_cast<float>(ring) / RINGS;
    for (int k = 0; k < (ring == 0 ? 1 : ROUND); ++k) {
      const float a = static_cast<float>(k) * 6.2831855f / ROUND;
      const glm::vec2 at = point + r * glm::vec2(std::cos(a), std::sin(a));
      const std::optional<engine::render::Ray> ray = camera::first_camera_ray(at, *size, cameras);
      if (!ray) return std::nullopt;
      const std::optional<engine::render::RayHit> hit = tree_hit(rays, *ray);
      if (!hit) continue;
      const engine::World& w = rays.world();
      const engine::GlobalTransform* g = w.get<engine::GlobalTransform>(hit->entity);
      // Prefers the tree's own position to the point hit on its mesh, so the territory test judges
      // where the tree stands.
      const glm::dvec3 where = g ? glm::dvec3(g->translation()) : glm::dvec3(hit->position);
      return PickedTree{w.get<planet::Tree>(hit->entity)->id, sphere::normalise(where)};
    }
  }
  return std::nullopt;
}

engine::Transform ground_transform(const glm::dvec3& dir, const std::optional<glm::vec3>& facing,
                                   const planet::TerrainHeights& heights, float scale) {
  const glm::vec3 up(dir);
  glm::vec3 forward = default_tangent(up);
  if (facing) {
    // Removes the part of the facing along `up`, so the unit does not lean on slopes: up (0, 1, 0)
    // and facing (3, 2, 0) give (3, 0, 0), then (1, 0, 0). A zero or vertical facing has no finite
    // inverse and keeps the default tangent.
    const glm::vec3 flat = *facing - glm::dot(*facing, up) * up;
    const float inv = 1.0f / glm::length(flat);
    if (std::isfinite(inv) && inv > 0.0f) forward = flat * inv;
  }
  const std::optional<float> h = heights.height_at(dir);
  const float radius = 12742.0f + (h ? std::max(*h, 0.0f) : 0.0f);
  engine::Transform t;
  t.translation = up * radius;
  t.scale = glm::vec3(scale);
  // The order of both cross products matters: it makes right, up and forward a right-handed set.
  // Swapping one would mirror the matrix, which no quaternion can express.
  const glm::vec3 right = glm::normalize(glm::cross(up, forward));
  const glm::vec3 up2 = glm::cross(forward, right);
  t.rotation = glm::normalize(glm::quat_cast(glm::mat3(right, up2, forward)));
  return t;
}

}  // namespace game::units
