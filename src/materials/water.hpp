#pragma once
// The ocean's material: the standard material (alpha-blended) with the ocean
// surface of `water.frag`: colour by depth and a Fresnel term, and at full
// quality waves and shore foam.

#include <glm/vec4.hpp>

#include "materials/conventions.hpp"

namespace materials {

struct WaterExtension {
  static constexpr std::uint32_t SUN_DIR = 100;
  static constexpr std::uint32_t QUALITY = 101;

  glm::vec4 sun_dir{0.0f, 1.0f, 0.0f, 0.0f};
  // x: 1 full waves and foam, 0 colour by depth and Fresnel only; between
  // the two (0.55) fewer waves.
  glm::vec4 quality{1.0f, 0.0f, 0.0f, 0.0f};

  static const MaterialDescriptor& descriptor();
  Material material(const engine::render::StandardMaterial& standard) const;
};

}  // namespace materials
