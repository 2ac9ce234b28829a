#pragma once
// Simple solids for stand-ins, each a mesh with normals and one colour per
// vertex, built around the origin with +Y up; `append` merges several into one
// mesh so a model stays one draw.

#include <glm/glm.hpp>

#include "standins/glb.hpp"

namespace standins::shapes {

// An axis-aligned box of the given full size, centred at `centre`.
glb::Mesh box(glm::vec3 size, glm::vec4 color, glm::vec3 centre = glm::vec3(0.0f));
// A cylinder (or a cone when `top_radius` is 0) standing on y = `base` with `sides` faces.
glb::Mesh cylinder(float bottom_radius, float top_radius, float height, int sides, glm::vec4 color,
                   glm::vec3 base = glm::vec3(0.0f));
// A sphere of `rings` × `segments` quads.
glb::Mesh sphere(float radius, int rings, int segments, glm::vec4 color, glm::vec3 centre = glm::vec3(0.0f));
// Every vertex of `part` moved by `transform` (normals by its rotation) and appended to `into`.
void append(glb::Mesh& into, const glb::Mesh& part, const glm::mat4& transform = glm::mat4(1.0f));
// Every vertex bound wholly to one joint slot (for rigid parts of a skinned mesh).
void bind_to_joint(glb::Mesh& mesh, std::uint16_t joint);

}  // namespace standins::shapes
