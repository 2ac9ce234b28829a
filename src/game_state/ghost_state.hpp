#pragma once
// The town-hall ghost of the capital's founding: where it stands, how it is
// turned and which of its two tints it wears. Present from the first frame
// of the founding in which the building models exist until the founding
// ends. The camera reads its presence (the founding keys turn the ghost, not
// the view) and the wall preview reads where it stands, which is why it sits
// this low.

#include <optional>

#include <glm/vec3.hpp>

#include "kelvo/engine/handle.hpp"
#include "kelvo/engine/render/material.hpp"

namespace game::placement {

// Resource.
struct GhostState {
  // Unit direction of the ground under the pointer; none off the planet.
  std::optional<glm::dvec3> dir;
  engine::Handle<engine::render::Material> valid_material;    // on land
  engine::Handle<engine::render::Material> invalid_material;  // over water
  // Radians about the local vertical; never wrapped.
  float yaw = 0.0f;
  // Set by the first key turn: from then on the ghost no longer faces the camera.
  bool rotated = false;
  bool on_land = false;
};

}  // namespace game::placement
