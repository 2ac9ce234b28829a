#pragma once
// The one skeleton of the stand-in characters and their clips: a root node
// "Armature" scaled by 0.01, so the bones below it are in centimetres like
// the rigs the hand-object placements were tuned for, about 180 cm tall,
// facing +Z with its left hand on +X. Every bone starts unrotated, so a
// clip's rotation keys turn bones about the armature's own axes: a negative
// turn about X swings an arm or a leg forward, a positive one bends a knee
// back or leans the spine forward.

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include <glm/glm.hpp>

#include "standins/glb.hpp"

namespace standins::skeleton {

inline constexpr std::string_view ARMATURE = "Armature";
inline constexpr float ARMATURE_SCALE = 0.01f;

struct Bone {
  std::string_view name;
  std::string_view parent;  // empty: directly below the armature
  glm::vec3 bind;           // armature space, centimetres
};

// Every bone, parents before children.
std::span<const Bone> bones();
// The bone's index in `bones()`, none for a name that is not one.
std::optional<std::size_t> index_of(std::string_view name);
// The bones above the waist that a carrying pose may move.
bool is_upper_body(std::string_view name);

struct Nodes {
  std::size_t armature = 0;
  std::vector<std::size_t> bones;  // node index per bone of `bones()`
};
// Adds the armature (a scene root) and its bones to `doc`.
Nodes add_skeleton(glb::Document& doc);

// The skin over every bone, in `bones()` order, with its inverse bind matrices.
glb::Skin skin(const Nodes& nodes);

}  // namespace standins::skeleton
