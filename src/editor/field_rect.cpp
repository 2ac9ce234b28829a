/*
 * Converts a world matrix and a farm surface's settings into the centre, unit directions and half
 * sizes of a ground rectangle.
 */
#include "editor/field_rect.hpp"

#include <cmath>

#include <glm/geometric.hpp>
#include <glm/gtc/quaternion.hpp>
#include <glm/mat3x3.hpp>

namespace composite_editor {

materials::FieldRect field_rect_from_affine(const glm::mat4& affine, const farm::FarmSurface& surface,
                                            float edge_fade) {
  const glm::vec3 c0(affine[0]);
  const glm::vec3 c1(affine[1]);
  const glm::vec3 c2(affine[2]);
  const float det = glm::dot(glm::cross(c0, c1), c2);
  float sx = glm::length(c0);
  // Moving the mirroring into the x scale leaves a proper rotation after the division, which
  // quat_cast needs.
  if (det < 0.0f) sx = -sx;
  const float sy = glm::length(c1);
  const float sz = glm::length(c2);
  const glm::quat r = glm::quat_cast(glm::mat3(c0 / sx, c1 / sy, c2 / sz));

  materials::FieldRect rect;
  rect.center = glm::vec3(affine[3]);
  // The part is one unit wide before scaling, so an x column of length 6 reaches 3 to either side;
  // fabs undoes the sign set above.
  rect.half_x = std::fabs(sx) / 2.0f;
  rect.tangent = r * glm::vec3(1.0f, 0.0f, 0.0f);
  rect.half_z = sz / 2.0f;
  rect.bitangent = r * glm::vec3(0.0f, 0.0f, 1.0f);
  rect.edge_fade = edge_fade;
  rect.soil_lo = surface.soil_lo;
  rect.furrow_pitch = surface.furrow_pitch;
  rect.soil_hi = surface.soil_hi;
  rect.furrow_depth = surface.furrow_depth;
  rect.grain = surface.grain;
  rect.roughness = surface.roughness;
  return rect;
}

}  // namespace composite_editor
