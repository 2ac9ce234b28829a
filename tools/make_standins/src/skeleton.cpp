#include "standins/skeleton.hpp"

#include <array>
#include <string>

#include <glm/gtc/matrix_transform.hpp>

namespace standins::skeleton {

namespace {

// Each name chosen so that the game's bone sorting meets every one of its
// cases: exact upper-body names, "spine_02" in no group, and the finger and
// thumb prefixes on both sides.
constexpr std::array<Bone, 23> BONES{{
    {"pelvis", "", {0, 95, 0}},
    {"spine_01", "pelvis", {0, 105, 0}},
    {"spine_02", "spine_01", {0, 117, 0}},
    {"spine_03", "spine_02", {0, 130, 0}},
    {"neck_01", "spine_03", {0, 145, 0}},
    {"head", "neck_01", {0, 152, 0}},
    {"clavicle_l", "spine_03", {6, 142, 0}},
    {"UpperArm_L", "clavicle_l", {18, 142, 0}},
    {"lowerarm_l", "UpperArm_L", {18, 114, 0}},
    {"Hand_L", "lowerarm_l", {18, 89, 0}},
    {"indexFinger_01_l", "Hand_L", {18, 81, 2}},
    {"clavicle_r", "spine_03", {-6, 142, 0}},
    {"UpperArm_R", "clavicle_r", {-18, 142, 0}},
    {"lowerarm_r", "UpperArm_R", {-18, 114, 0}},
    {"Hand_R", "lowerarm_r", {-18, 89, 0}},
    {"thumb_01_r", "Hand_R", {-15, 86, 4}},
    {"finger_01_r", "Hand_R", {-18, 81, 2}},
    {"thigh_l", "pelvis", {9, 92, 0}},
    {"calf_l", "thigh_l", {9, 50, 0}},
    {"foot_l", "calf_l", {9, 8, 0}},
    {"thigh_r", "pelvis", {-9, 92, 0}},
    {"calf_r", "thigh_r", {-9, 50, 0}},
    {"foot_r", "calf_r", {-9, 8, 0}},
}};

}  // namespace

std::span<const Bone> bones() { return BONES; }

std::optional<std::size_t> index_of(std::string_view name) {
  for (std::size_t i = 0; i < BONES.size(); ++i)
    if (BONES[i].name == name) return i;
  return std::nullopt;
}

bool is_upper_body(std::string_view name) {
  // The spine from its third link up, and everything hanging from it.
  for (std::optional<std::size_t> i = index_of(name); i; i = index_of(BONES[*i].parent)) {
    if (BONES[*i].name == "spine_03") return true;
  }
  return false;
}

Nodes add_skeleton(glb::Document& doc) {
  Nodes out;
  out.armature = doc.add_node({.name = std::string(ARMATURE), .scale = glm::vec3(ARMATURE_SCALE)});
  for (const Bone& b : BONES) {
    const std::optional<std::size_t> parent = index_of(b.parent);
    const glm::vec3 origin = parent ? BONES[*parent].bind : glm::vec3(0.0f);
    out.bones.push_back(doc.add_node({.name = std::string(b.name), .translation = b.bind - origin},
                                     parent ? out.bones[*parent] : out.armature));
  }
  return out;
}

glb::Skin skin(const Nodes& nodes) {
  glb::Skin s{.name = "rig", .joints = nodes.bones, .inverse_bind = {}, .skeleton = nodes.armature};
  // The mesh is modelled in the armature's centimetres, so each joint's bind
  // matrix is its bind place below the armature.
  for (const Bone& b : BONES) s.inverse_bind.push_back(glm::translate(glm::mat4(1.0f), -b.bind));
  return s;
}

}  // namespace standins::skeleton
