#pragma once
// Skinned meshes: vertices follow up to four weighted joints (JOINTS and
// WEIGHTS attributes of the mesh). Each frame the extraction computes the
// joint matrices of every `SkinnedMesh` entity from its joints' global
// transforms into the frame's one palette store; the vertex shaders blend
// them (a `SKINNED` program variant, so plain meshes pay nothing).
//
//   auto ibp = std::make_shared<SkinnedMeshInverseBindposes>(SkinnedMeshInverseBindposes{{...}});
//   world.insert(body, SkinnedMesh{ibp, {hip, knee, foot}});
//
// Weights need not sum to one: the shader (and `skin_matrix`) divides by their
// sum; a vertex whose weights are all zero stays in its bind pose.

#include <memory>
#include <optional>
#include <span>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/type_precision.hpp>

#include "kelvo/engine/transform.hpp"
#include "kelvo/engine/render/camera_math.hpp"

namespace engine::render {

// Inverse bind matrices of a skin: joint space from the mesh's bind space, one
// per joint, shared by every entity using the skin.
struct SkinnedMeshInverseBindposes {
  std::vector<glm::mat4> matrices;
};

// On a mesh entity: the joint entities in the order the mesh's JOINTS indices
// name them. A missing inverse bind matrix counts as identity; a joint entity
// without a `GlobalTransform` leaves its vertices in bind pose.
struct SkinnedMesh {
  std::shared_ptr<const SkinnedMeshInverseBindposes> inverse_bindposes;
  std::vector<Entity> joints;
};

// Joint matrices relative to the skinned entity:
//   inverse(world_from_entity) × joint_world[i] × inverse_bind[i]
// so the shader applies them before the entity's own transform. A joint with
// no world transform gets the identity.
std::vector<glm::mat4> compute_joint_matrices(const glm::mat4& world_from_entity,
                                              std::span<const std::optional<glm::mat4>> joint_world,
                                              std::span<const glm::mat4> inverse_binds);

// The same appended to `out`, with joint i's world transform from
// `joint_world(i)` (a pointer; null for none).
template <class JointWorld>
void append_joint_matrices(const glm::mat4& world_from_entity, std::size_t joint_count, JointWorld&& joint_world,
                           std::span<const glm::mat4> inverse_binds, std::vector<glm::mat4>& out) {
  const glm::mat4 entity_from_world = glm::inverse(world_from_entity);
  for (std::size_t i = 0; i < joint_count; ++i) {
    const glm::mat4* world = joint_world(i);
    if (!world) {
      out.emplace_back(1.0f);
      continue;
    }
    out.push_back(entity_from_world * *world * (i < inverse_binds.size() ? inverse_binds[i] : glm::mat4(1.0f)));
  }
}

// The blend the vertex shader does for one vertex: weights normalised to sum
// one, joint indices past the palette clamped to its last entry, all-zero
// weights giving the identity.
glm::mat4 skin_matrix(std::span<const glm::mat4> joint_matrices, glm::u16vec4 joints, glm::vec4 weights);

// A box holding every deformed vertex: each one is a weighted mean of its
// joints' transforms of the bind-pose position, so it lies in the union of the
// bind box moved by each joint.
Aabb skinned_bounds(const Aabb& bind_box, std::span<const glm::mat4> joint_matrices);

inline std::span<const glm::mat4> inverse_bindposes_of(const SkinnedMesh& skin) {
  if (!skin.inverse_bindposes) return {};
  return skin.inverse_bindposes->matrices;
}

// Joint matrices of a `SkinnedMesh` entity from the world's global transforms.
std::vector<glm::mat4> joint_matrices_of(const World& world, const SkinnedMesh& skin,
                                         const glm::mat4& world_from_entity);

}  // namespace engine::render
