/*
 * Computes the matrices that deform a skinned mesh, and what follows from them on the CPU. Two
 * functions build the same list through append_joint_matrices and differ only in where a joint's
 * world matrix comes from: a given span or the World's components. The list keeps the order of the
 * joints, since skin_matrix picks its entries by a vertex's joint indices.
 */
#include "kelvo/engine/render/skinning.hpp"

#include <algorithm>
#include <cmath>

namespace engine::render {

std::vector<glm::mat4> compute_joint_matrices(const glm::mat4& world_from_entity,
                                              std::span<const std::optional<glm::mat4>> joint_world,
                                              std::span<const glm::mat4> inverse_binds) {
  std::vector<glm::mat4> out;
  out.reserve(joint_world.size());
  append_joint_matrices(
      world_from_entity, joint_world.size(), [&](std::size_t i) { return joint_world[i] ? &*joint_world[i] : nullptr; },
      inverse_binds, out);
  return out;
}

glm::mat4 skin_matrix(std::span<const glm::mat4> joint_matrices, glm::u16vec4 joints, glm::vec4 weights) {
  const float total = weights.x + weights.y + weights.z + weights.w;
  // Written as a negation so that a NaN total is caught as well as zero; such a vertex gets the
  // identity.
  if (!(total > 0.0f) || joint_matrices.empty()) return glm::mat4(1.0f);
  // Weights need not sum to 1: (2, 2, 0, 0) counts as (0.5, 0.5, 0, 0).
  const glm::vec4 w = weights / total;
  const std::size_t last = joint_matrices.size() - 1;
  glm::mat4 m(0.0f);
  // An index past the end falls back to the last joint instead of reading outside the span.
  for (int k = 0; k < 4; ++k) m += w[k] * joint_matrices[std::min<std::size_t>(joints[k], last)];
  return m;
}

Aabb skinned_bounds(const Aabb& bind_box, std::span<const glm::mat4> joint_matrices) {
  if (joint_matrices.empty()) return bind_box;
  glm::vec3 lo(INFINITY), hi(-INFINITY);
  // Vertices of no weight stay in bind pose.
  lo = glm::min(lo, bind_box.min());
  hi = glm::max(hi, bind_box.max());
  // A skinned vertex is a weighted mean of its positions under each joint, so with no negative
  // weights it lies inside the box around all the moved boxes.
  for (const glm::mat4& m : joint_matrices) {
    const glm::vec3 c = glm::vec3(m * glm::vec4(bind_box.center, 1.0f));
    // Absolute columns give the half size of the turned box: a quarter turn about z makes (1, 2,
    // 3) into (2, 1, 3).
    const glm::vec3 e = glm::abs(glm::vec3(m[0])) * bind_box.half_extents.x +
                        glm::abs(glm::vec3(m[1])) * bind_box.half_extents.y +
                        glm::abs(glm::vec3(m[2])) * bind_box.half_extents.z;
    lo = glm::min(lo, c - e);
    hi = glm::max(hi, c + e);
  }
  return Aabb::from_min_max(lo, hi);
}

std::vector<glm::mat4> joint_matrices_of(const World& world, const SkinnedMesh& skin,
                                         const glm::mat4& world_from_entity) {
  std::vector<glm::mat4> out;
  out.reserve(skin.joints.size());
  append_joint_matrices(
      world_from_entity, skin.joints.size(),
      [&](std::size_t i) {
        const auto* g = world.get<GlobalTransform>(skin.joints[i]);
        // A joint without a GlobalTransform is passed on as null and keeps its place in the list.
        return g ? &g->matrix : nullptr;
      },
      inverse_bindposes_of(skin), out);
  return out;
}

}  // namespace engine::render
