#pragma once
// The fog of war as the GPU sees it: visibility discs on the sphere, one block
// of 1,040 bytes shared by every material that fogs (at binding 100), and the
// extension that adds only that block to a standard material.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include <glm/vec3.hpp>

#include "kelvo/engine/render/std140.hpp"
#include "materials/conventions.hpp"

namespace materials {

inline constexpr std::uint32_t MAX_FOG_DISCS = 32;
inline constexpr std::uint32_t FOG_UNIFORM_SIZE = 1040;

// Both thresholds are cosines of arcs, precomputed on the CPU: near a disc's
// centre the cosine barely changes, so a band chosen in cosine space would be
// far wider than the disc. The default disc is inert: no dot product of unit
// vectors reaches 2.
struct FogDisc {
  glm::vec3 center{1.0f, 0.0f, 0.0f};
  float cos_outer = 2.0f;  // beyond it: full fog
  float cos_inner = 2.0f;  // within it: fully visible
  bool operator==(const FogDisc&) const = default;
};

struct FogUniform {
  std::uint32_t count = 0;
  std::uint32_t enabled = 0;
  std::uint32_t noise_octaves = 0;
  std::uint32_t _pad = 0;
  std::array<FogDisc, MAX_FOG_DISCS> discs{};
  bool operator==(const FogUniform&) const = default;

  // An enabled block of the first 32 discs (the rest dropped); disabled when
  // there are none.
  static FogUniform from_discs(std::span<const FogDisc> discs, std::uint32_t noise_octaves);
};

// A disc of vision radius `radius` (game units) faded over `fade` on each side.
FogDisc fog_disc(const glm::vec3& center, float radius, float fade = 8.0f);

const engine::render::Std140Layout& fog_disc_layout();
const engine::render::Std140Layout& fog_uniform_layout();
std::vector<std::uint8_t> pack(const FogUniform& fog);

struct FogExtension {
  FogUniform fog;

  static const MaterialDescriptor& descriptor();
  Material material(const engine::render::StandardMaterial& standard) const;
};

}  // namespace materials
