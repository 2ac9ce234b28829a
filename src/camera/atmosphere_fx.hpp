#pragma once
// What the game camera hands the atmosphere pass each frame (the sun's
// shafts and the low sun's glow drawn over the scene before bloom): where the
// sun stands on the screen, how strong and what colour its light is, and the
// shape of the glow. The camera is created with it; the post-processing
// feature rewrites it every frame and its pass reads it from the camera.

#include <glm/vec4.hpp>

namespace camera {

// Component of the 3-D camera; 48 bytes, the pass's uniform block as it stands.
struct AtmosphereFx {
  // x, y: the sun on the screen (0 at the left and top edges, 1 at the right
  // and bottom); z: the shafts' intensity, 0 … 1 (below 0.0001 no pass
  // runs); w: 0.
  glm::vec4 sun{0.0f};
  // rgb: the shafts' colour; w: the glow's strength.
  glm::vec4 tint{1.0f, 0.92f, 0.75f, 0.35f};
  // x: the glow's reach (screen heights), y: its fall-off, z: the shafts'
  // decay per sample, w: the strength of the god-ray level.
  glm::vec4 shape{0.45f, 1.15f, 0.92f, 0.0f};
  bool operator==(const AtmosphereFx&) const = default;
};

}  // namespace camera
