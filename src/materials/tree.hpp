#pragma once
// The one material of every tree, full models near the camera and impostor
// cards far away (`tree.vert`, `tree.frag`): wind, sun, level-of-detail fades,
// the season and the fog of war. Stand-alone: it brings all its bindings.

#include <glm/vec4.hpp>

#include "kelvo/engine/handle.hpp"
#include "kelvo/engine/render/image.hpp"
#include "materials/conventions.hpp"
#include "materials/fog.hpp"

namespace materials {

struct TreeMaterial {
  static constexpr std::uint32_t WIND = 0;
  static constexpr std::uint32_t SUN = 1;
  static constexpr std::uint32_t LOD = 2;
  static constexpr std::uint32_t SEASON = 3;
  static constexpr std::uint32_t ATLAS = 4;     // and its sampler, 5
  static constexpr std::uint32_t IMPOSTOR = 6;  // and its sampler, 7
  static constexpr std::uint32_t FOG = FOG_BINDING;

  glm::vec4 wind{1.0f, 0.0f, 0.35f, 0.16f};            // xyz direction, w strength
  glm::vec4 sun{0.0829f, 0.3090f, 0.9474f, 0.4f};      // xyz towards the sun, w ambient
  glm::vec4 lod{280.0f, 560.0f, 0.5f, 0.0f};           // fade near, fade far, wind amplitude
  glm::vec4 season{0.0f};                              // x: +1 northern winter, -1 northern summer
  engine::Handle<engine::render::Image> atlas;         // 2-D
  engine::Handle<engine::render::Image> impostor;      // 2-D array, one layer per model, mips
  FogUniform fog;

  static const MaterialDescriptor& descriptor();
  Material material() const;
};

// A material handle with which every tree entity is drawn.
struct TreeMaterialHandle {
  engine::Handle<Material> handle;
};

}  // namespace materials
