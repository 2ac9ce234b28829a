/*
 * Works out how a model stands on the spherical planet: it picks two tangent axes at a direction,
 * turns them by the heading, samples the terrain and builds position and rotation from the result.
 * A positive half length samples both ends and adds a tilt on top of the upright rotation.
 */
#include "composite/site.hpp"

#include <algorithm>
#include <cmath>

#include <glm/geometric.hpp>
#include <glm/gtc/quaternion.hpp>

namespace game::composite {

namespace {

float ground(const planet::TerrainHeights& heights, const glm::vec3& dir) {
  const std::optional<float> h = heights.height_at(glm::dvec3(dir));
  return h ? std::max(*h, 0.0f) : 0.0f;
}

}  // namespace

TangentFrame tangent_frame(glm::vec3 up) {
  // Near the poles +Y is almost parallel to up and their cross product shrinks toward zero, so +X
  // takes over.
  const glm::vec3 reference = std::abs(up.y) < 0.9f ? glm::vec3(0, 1, 0) : glm::vec3(1, 0, 0);
  const glm::vec3 e1 = glm::normalize(glm::cross(reference, up));
  return {e1, glm::cross(up, e1)};
}

engine::Transform site_transform(const glm::dvec3& dir, float yaw, const planet::TerrainHeights& heights,
                                 float half_length) {
  const glm::vec3 u = glm::normalize(glm::vec3(dir));
  const TangentFrame f = tangent_frame(u);
  const glm::vec3 facing = std::cos(yaw) * f.e1 + std::sin(yaw) * f.e2;
  glm::vec3 side = glm::cross(u, facing);
  const float side_length = glm::length(side);
  side = side_length > 0.0f ? side / side_length : glm::vec3(0.0f);
  // Columns: local +X, +Y, +Z.
  const glm::quat look = glm::normalize(glm::quat_cast(glm::mat3(side, u, facing)));
  engine::Transform t;
  if (half_length <= 0.0f) {
    t.translation = u * (PLANET_RADIUS + ground(heights, glm::vec3(dir)));
    t.rotation = look;
    return t;
  }
  const glm::vec3 centre = u * PLANET_RADIUS;
  const float g1 = ground(heights, glm::normalize(centre - half_length * side));
  const float g2 = ground(heights, glm::normalize(centre + half_length * side));
  t.translation = u * (PLANET_RADIUS + (g1 + g2) * 0.5f);
  // Height difference over the full length: with half_length 5 and ends at 10 and 14, atan(0.4) is
  // 0.38, cut to 0.3.
  const float tilt = std::clamp(std::atan((g2 - g1) / (2.0f * half_length)), -MAX_SITE_TILT, MAX_SITE_TILT);
  // Turning about the facing axis lifts the +X end: +X turns toward the vertical.
  t.rotation = glm::normalize(glm::angleAxis(tilt, facing) * look);
  return t;
}

}  // namespace game::composite
