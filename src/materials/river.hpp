#pragma once
// The river ribbons' material: the standard material with `river.frag`:
// colour by depth across the ribbon, Fresnel and shoreline, and at full
// quality bank ripples, foam and rapids; the fog of war veils it.

#include <glm/vec4.hpp>

#include "materials/conventions.hpp"
#include "materials/fog.hpp"

namespace materials {

struct RiverExtension {
  static constexpr std::uint32_t FOG = FOG_BINDING;
  static constexpr std::uint32_t SUN_DIR = 101;
  static constexpr std::uint32_t QUALITY = 102;

  glm::vec4 sun_dir{0.0f, 1.0f, 0.0f, 0.0f};
  FogUniform fog;
  glm::vec4 quality{1.0f, 0.0f, 0.0f, 0.0f};

  static const MaterialDescriptor& descriptor();
  Material material(const engine::render::StandardMaterial& standard) const;
};

}  // namespace materials
