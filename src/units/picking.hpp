#pragma once
// Picking on the world: the ray through the pointer, a ray against a unit's
// upright capsule, the ground point under a window point, the tree under it,
// and the transform of a model standing on the terrain. Stateless: each call
// reads only what it is given.

#include <cstdint>
#include <functional>
#include <optional>

#include <glm/glm.hpp>

#include "camera/pointer.hpp"
#include "kelvo/engine/render/camera_math.hpp"
#include "kelvo/engine/render/components.hpp"
#include "kelvo/engine/transform.hpp"
#include "kelvo/engine/world.hpp"
#include "planet/heights.hpp"

namespace game::units {

// The ray through `InputState::pointer` from the first camera.
using camera::cursor_ray;

struct SegmentHit {
  bool hit = false;
  float s = 0.0f;  // along the ray: 0 at its origin, 1 at 100,000 units
};
// Whether the ray from `origin` along `direction` passes within `radius` of
// the segment a-b, and where along the ray the closest approach lies.
SegmentHit ray_segment_closest(glm::vec3 origin, glm::vec3 direction, glm::vec3 a, glm::vec3 b, float radius);

// A terrain height query: world units above the base sphere, none where no
// terrain is loaded.
using HeightAt = std::function<std::optional<float>(const glm::dvec3&)>;
HeightAt heights_of(const planet::TerrainHeights& heights);

// The unit direction of the ground along the ray: the base sphere's hit,
// refined against the ground radius found there; at most 8 height queries.
// None when the ray misses the base sphere (sky), whatever stands higher.
std::optional<glm::dvec3> ground_dir_along(const engine::render::Ray& ray, const HeightAt& height_at);
// The same through a window point from the first camera.
std::optional<glm::dvec3> pick_ground_dir(glm::vec2 point, const camera::PointerWindows& windows,
                                          const camera::PointerCameras& cameras, const HeightAt& height_at);

// The id of the nearest visible tree mesh the ray meets; other meshes neither
// count nor stop it.
std::optional<std::uint64_t> tree_along(const engine::render::MeshRayCast& rays, const engine::render::Ray& ray);
// The same through a window point from the first camera.
std::optional<std::uint64_t> pick_under_cursor(const engine::render::MeshRayCast& rays, glm::vec2 point,
                                               const camera::PointerWindows& windows,
                                               const camera::PointerCameras& cameras);

// A tree the pointer points at, and the direction it stands at.
struct PickedTree {
  std::uint64_t id = 0;
  glm::dvec3 dir{0.0};
  bool operator==(const PickedTree&) const = default;
};
// How many pixels beside a tree the pointer may be and still point at it.
inline constexpr float TREE_REACH_PIXELS = 6.0f;
// The tree of the mesh under a window point (as `pick_under_cursor`); where
// none is, a few pixels on a small far tree being what a hand misses by,
// the tree of a mesh within `TREE_REACH_PIXELS` of it, the nearest to the
// point first.
std::optional<PickedTree> pick_tree(const engine::render::MeshRayCast& rays, glm::vec2 point,
                                    const camera::PointerWindows& windows, const camera::PointerCameras& cameras);

// The transform of a model standing at a direction: on the ground (heights
// below sea level count as 0), its +Y up from the planet centre, its +Z along
// the facing flattened onto the ground (a fixed tangent without one), scaled.
engine::Transform ground_transform(const glm::dvec3& dir, const std::optional<glm::vec3>& facing,
                                   const planet::TerrainHeights& heights, float scale);
// The tangent a model faces without a facing of its own.
using planet::default_tangent;

}  // namespace game::units
