#pragma once
// The sun over the game's calendar (calendar.hpp). The whole planet shares
// one clock: at second 0 of a day the sun stands toward -z.

#include <glm/vec3.hpp>

namespace sun {

// The unit vector toward the sun at a game time (seconds, any sign).
glm::vec3 sun_direction(double t);

// The sun's elevation above the local horizon at a surface direction of any
// length, in radians; 0 at the zero vector.
float sun_elevation(double t, const glm::vec3& surface);

}  // namespace sun
