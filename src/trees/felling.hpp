#pragma once
// Felling: a standing tree replaced by a toppling copy of it and a small
// stump, both removed six seconds later. The fall's direction comes from the
// tree's id alone, so every client fells a given tree the same way.

#include <cstdint>

#include <glm/gtc/quaternion.hpp>
#include <glm/vec3.hpp>

#include "kelvo/engine/commands.hpp"
#include "kelvo/engine/transform.hpp"
#include "materials/tree.hpp"
#include "planet/tree_layer.hpp"

namespace trees {

inline constexpr float FALL_SPEED = 0.3f;         // radians per second at the felling
inline constexpr float FALL_ACCELERATION = 3.2f;  // radians per second per second
inline constexpr float FALL_MAX_ANGLE = 1.45f;    // lying on the ground
inline constexpr float FELLED_LIFETIME = 6.0f;    // seconds the copy and the stump stay
inline constexpr float STUMP_SCALE = 0.081f;      // of the tree's scale

// On the toppling copy of a felled tree.
struct FallingTree {
  glm::quat start{1.0f, 0.0f, 0.0f, 0.0f};  // the tree's rotation when felled
  glm::vec3 axis{0.0f};                     // unit, or zero when the tree had no ground plane
  float angle = 0.0f;
  float speed = FALL_SPEED;
  float max_angle = FALL_MAX_ANGLE;
  float remove_at = 0.0f;  // the frame clock's elapsed seconds
};

// On the stump of a felled tree.
struct StumpDecay {
  float remove_at = 0.0f;
};

// The unit vector divided by its length, or zero when that is not a finite
// positive number.
glm::vec3 normalize_or_zero(const glm::vec3& v);

// The axis the tree of `id` with rotation `q` falls about: its top moves
// towards a direction in its ground plane picked by the id's hash.
glm::vec3 fall_axis(std::uint64_t id, const glm::quat& q);

// Queues the stump, then the toppling copy (always the full model mesh) of a
// felled tree, each only when its model has a mesh. Touches neither the
// standing tree nor the felled set: callers do both.
void spawn_felled_tree(engine::Commands& commands, const materials::TreeMaterialHandle& material,
                       const planet::TreeModelMeshes& meshes, const planet::Tree& tree,
                       const engine::Transform& transform, float now);

// One frame of a copy's fall: faster, further, never past its final angle;
// the rotation turned about the world-space axis after the tree's own.
void advance_fall(FallingTree& fall, engine::Transform& transform, float dt);

}  // namespace trees
