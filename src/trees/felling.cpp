/*
 * Turns one felled tree into two short-lived entities and moves the falling one. Spawning stores
 * the starting rotation and an axis derived from the tree's id; each later frame advances the
 * angle and rebuilds the rotation from that stored start. The caller supplies the clock value and
 * despawns the standing tree.
 */
#include "trees/felling.hpp"

#include <algorithm>
#include <cmath>

#include <glm/geometric.hpp>

#include "kelvo/engine/render/components.hpp"
#include "trees/catalogue.hpp"

namespace trees {

glm::vec3 normalize_or_zero(const glm::vec3& v) {
  // A zero vector gives an infinite inverse and a NaN one stays NaN, so both fail the test below.
  const float inv = 1.0f / glm::length(v);
  return std::isfinite(inv) && inv > 0.0f ? v * inv : glm::vec3(0.0f);
}

glm::vec3 fall_axis(std::uint64_t id, const glm::quat& q) {
  const glm::vec3 up = q * glm::vec3(0.0f, 1.0f, 0.0f);
  const glm::vec3 right = q * glm::vec3(1.0f, 0.0f, 0.0f);
  const glm::vec3 n = normalize_or_zero(glm::cross(up, right));
  // The first multiplier of the SplitMix64 finaliser, top 24 bits.
  const std::uint64_t h = ((id ^ (id >> 29)) * 0xBF58476D1CE4E5B9ull) >> 40;
  // The 24 bits fit a float exactly. For h = 4194304, a quarter of the range, theta is a quarter
  // turn and dir becomes n.
  const float theta = static_cast<float>(h) * (1.0f / 16777216.0f) * 6.2831855f;
  const glm::vec3 dir = normalize_or_zero(std::cos(theta) * right + std::sin(theta) * n);
  return normalize_or_zero(glm::cross(up, dir));
}

void spawn_felled_tree(engine::Commands& commands, const materials::TreeMaterialHandle& material,
                       const planet::TreeModelMeshes& meshes, const planet::Tree& tree,
                       const engine::Transform& transform, float now) {
  const glm::quat q = transform.rotation;
  const glm::vec3 t = transform.translation;
  const float s = transform.scale.x;
  const tree_models::TreeModelCatalogue* catalogue = tree_models::tree_model_catalogue();
  const std::size_t stump = catalogue ? catalogue->stump : 0;
  if (stump < meshes.meshes.size()) {
    engine::Transform at;
    at.translation = t;
    at.rotation = q;
    at.scale = glm::vec3(STUMP_SCALE * s);
    commands.spawn(at, engine::GlobalTransform{}, engine::render::Mesh3d{meshes.meshes[stump]},
                   engine::render::MeshMaterial3d{material.handle}, engine::Visibility::Inherited,
                   StumpDecay{now + FELLED_LIFETIME});
  }
  const std::size_t m = tree.shown();
  if (m < meshes.meshes.size()) {
    engine::Transform at;
    at.translation = t;
    at.rotation = q;
    at.scale = glm::vec3(s);
    FallingTree fall;
    fall.start = q;
    fall.axis = fall_axis(tree.id, q);
    fall.remove_at = now + FELLED_LIFETIME;
    commands.spawn(at, engine::GlobalTransform{}, engine::render::Mesh3d{meshes.meshes[m]},
                   engine::render::MeshMaterial3d{material.handle}, engine::Visibility::Inherited, fall);
  }
}

void advance_fall(FallingTree& f, engine::Transform& transform, float dt) {
  f.speed += FALL_ACCELERATION * dt;
  // The cap lands exactly on max_angle, which ends the angle < max_angle test in fall_animation
  // and lets removal begin.
  f.angle = std::min(f.angle + f.speed * dt, f.max_angle);
  const float half = f.angle / 2.0f;
  const glm::vec3 v = f.axis * std::sin(half);
  const glm::quat r(std::cos(half), v.x, v.y, v.z);
  // Built from the total angle and the start rotation, so rounding errors do not pile up over the
  // frames.
  transform.rotation = r * f.start;
}

}  // namespace trees
