#pragma once
// Standing a model on the globe: the heading that turns a site's tangent
// frame toward a point, and the transform of a building at a site, level on
// the single point under it or tilted along a long model's span. The
// placement ghosts, the capital's ghost and the building entities all stand
// this way, so a placed building lands where its ghost stood.

#include <functional>
#include <optional>

#include <glm/vec3.hpp>

#include "kelvo/engine/transform.hpp"

namespace game::composite {

// The terrain height at a direction (units above the base sphere), none where
// no terrain is known.
using HeightQuery = std::function<std::optional<float>(const glm::dvec3&)>;

// The steepest tilt a long model takes along its span, in radians.
inline constexpr float MAX_SITE_TILT = 0.3f;

// The yaw at the surface direction `dir` (any length) whose facing points
// toward `target` (world space), in the site's tangent frame: 0 along the
// first axis, positive toward the second. 0 when the target lies straight
// above or below the site.
float heading_to(const glm::dvec3& dir, glm::vec3 target);

// The transform of a model standing at `dir` with its +Y up and its +Z along
// the yaw's facing. With `half_length` above 0 the model rests on the mean
// of the ground at its two ends across the facing and tilts toward the
// higher end (at most MAX_SITE_TILT); else it stands on the point under
// `dir`. Heights below sea level, and unknown ones, count as 0.
engine::Transform site_transform(const glm::dvec3& dir, float yaw, const HeightQuery& height_at, float half_length);

}  // namespace game::composite
