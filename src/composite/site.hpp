#pragma once
// Standing a model on the planet: the tangent frame every building, ghost and
// site grid shares at a direction (so a heading means the same everywhere),
// and the transform of a model on the ground there, turned by its heading and,
// for a long model such as a palisade stretch, levelled between the ground
// at its two ends.

#include <glm/vec3.hpp>

#include "kelvo/engine/transform.hpp"
#include "planet/heights.hpp"

namespace game::composite {

inline constexpr float PLANET_RADIUS = 12742.0f;
// The steepest a long model leans to follow the ground, in radians.
inline constexpr float MAX_SITE_TILT = 0.3f;

// e1, e2 at the unit direction `up`: heading 0 along e1, a positive heading
// turning toward e2.
struct TangentFrame {
  glm::vec3 e1;
  glm::vec3 e2;
};
TangentFrame tangent_frame(glm::vec3 up);

// The model's local +Y along the vertical at `dir` (any length) and its +Z
// along the heading `yaw`. With `half_length` <= 0 it stands on the ground
// right under `dir` (sea level where the ground is lower or unknown); else at
// the mean height of the two ends `half_length` to either side, tilted toward
// the higher one.
engine::Transform site_transform(const glm::dvec3& dir, float yaw, const planet::TerrainHeights& heights,
                                 float half_length);

}  // namespace game::composite
