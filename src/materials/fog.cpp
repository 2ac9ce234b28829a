/*
 * Builds fog blocks and discs on the CPU and picks the shader definitions that match a block's
 * state.
 */
#include "materials/fog.hpp"

#include <algorithm>
#include <cmath>

namespace materials {

FogUniform FogUniform::from_discs(std::span<const FogDisc> discs, std::uint32_t noise_octaves) {
  FogUniform f;
  const std::size_t n = std::min<std::size_t>(discs.size(), MAX_FOG_DISCS);
  std::copy_n(discs.begin(), n, f.discs.begin());
  f.count = static_cast<std::uint32_t>(n);
  f.enabled = discs.empty() ? 0 : 1;
  f.noise_octaves = std::min<std::uint32_t>(noise_octaves, 3);  // what the shaders shape the haze with
  return f;
}

void specialise(Material& m, const FogUniform& fog) {
  set_define(m, "FOG_OF_WAR_OFF", fog.enabled == 0);
  set_define(m, "FOG_OF_WAR_NOISE", fog.enabled != 0 && fog.noise_octaves > 0);
}

FogDisc fog_disc(const glm::vec3& center, float radius, float fade) {
  constexpr float R = 12742.0f;
  // An arc divided by R is an angle. Without the clamp, radius 5 and fade 8 would give cos(-3 /
  // R), the same as cos(3 / R), and so a clear core.
  return FogDisc{center, std::cos((radius + fade) / R), std::cos(std::max(radius - fade, 0.0f) / R)};
}

}  // namespace materials
