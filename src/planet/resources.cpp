/*
 * Turns a graphics level into level-of-detail values, and a text of layer names into the switches
 * that hide those layers.
 */
#include "planet/resources.hpp"

#include <algorithm>

#include "kelvo/base/env.hpp"

namespace planet {

// Sets just the three level-of-detail fields; relief, river and tree scales pass through.
PlanetConfig lod_config(PlanetConfig c, std::uint8_t terrain_level) {
  static constexpr double LOD[] = {2.2, 2.8, 3.4, 4.0, 4.6};
  static constexpr std::uint8_t MAX[] = {9, 9, 10, 10, 10};
  static constexpr std::uint8_t MIN[] = {0, 0, 0, 3, 4};
  const std::size_t t = std::min<std::size_t>(terrain_level, 4);
  c.lod_factor = LOD[t];
  c.max_level = std::min<std::uint8_t>(MAX[t], 10);
  c.min_level = std::min(MIN[t], c.max_level);
  return c;
}

LayerToggles LayerToggles::from_text(std::string_view hide) {
  auto shown = [&](std::string_view word) { return hide.find(word) == std::string_view::npos; };
  // Filled by position, so the words must keep the field order of LayerToggles.
  return LayerToggles{shown("water"), shown("terrain"), shown("river"), shown("trees")};
}

LayerToggles layer_toggles_from_env() { return LayerToggles::from_text(kelvo::env_var("KELVO_HIDE").value_or("")); }

}  // namespace planet
