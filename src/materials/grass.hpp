#pragma once
// The terrain's material: the standard material plus procedural ground detail
// (grass, sand, rock from a baked noise volume), farm plots, the fog of war and
// a night tint along the terminator (`terrain_grass.frag`).

#include <glm/vec4.hpp>

#include "kelvo/engine/handle.hpp"
#include "kelvo/engine/render/image.hpp"
#include "materials/conventions.hpp"
#include "materials/farm.hpp"
#include "materials/fog.hpp"

namespace materials {

struct GrassExtension {
  static constexpr std::uint32_t FOG = FOG_BINDING;
  static constexpr std::uint32_t FIELDS = 101;
  static constexpr std::uint32_t QUALITY = 102;
  static constexpr std::uint32_t SUN_DIR = 103;
  static constexpr std::uint32_t NOISE = 104;  // and its sampler, 105

  FogUniform fog;
  FieldsUniform fields;
  // x: factor on the distance up to which the ground detail is drawn; 0 off.
  glm::vec4 quality{1.0f, 0.0f, 0.0f, 0.0f};
  // xyz: unit direction towards the sun (world); w spare.
  glm::vec4 sun_dir{0.0f, 1.0f, 0.0f, 0.0f};
  // A 3-D, filterable float image; its own sampler is the one bound.
  engine::Handle<engine::render::Image> noise;

  static const MaterialDescriptor& descriptor();
  Material material(const engine::render::StandardMaterial& standard) const;
};

}  // namespace materials
