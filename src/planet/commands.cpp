/*
 * Parses the numbers of the planet commands and applies values to the settings structs the caller
 * passes in. Each scale setter clamps before it stores and formats its reply from the stored
 * value, so the reply shows what took effect and not what was typed. Foliage levels index the
 * tables of tree distance and cap.
 */
#include "planet/commands.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <fmt/core.h>

#include "graphics/presets.hpp"

namespace planet {

namespace {

constexpr float TREE_RANGE[] = {220.0f, 380.0f, 560.0f, 750.0f, 1000.0f};
constexpr std::uint64_t TREE_CAP[] = {90, 200, 320, 450, 650};
constexpr std::string_view LEVEL_NAMES[] = {"Potato", "Low", "Medium", "High", "Ultra"};

}  // namespace

std::optional<float> parse_scale(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  float v = 0.0f;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // from_chars takes no leading plus, hence the strip above, and it has to consume the whole word:
  // "12x" is refused, and so is an out-of-range "1e99".
  if (ec != std::errc{} || end != s.data() + s.size() || s.empty() || std::isnan(v)) return std::nullopt;
  return v;
}

float tree_range(std::uint8_t foliage) { return TREE_RANGE[std::min<std::size_t>(foliage, 4)]; }
std::uint64_t tree_cap(std::uint8_t foliage) { return TREE_CAP[std::min<std::size_t>(foliage, 4)]; }

std::string set_exaggeration(PlanetConfig& config, float value) {
  config.exaggeration = std::clamp(value, 1.0f, 40.0f);
  return fmt::format("esagerazione ×{:.1f}", config.exaggeration);
}

std::string set_river_scale(PlanetConfig& config, float value) {
  config.river_scale = std::clamp(value, 1.0f, 400.0f);
  return fmt::format("scala fiumi ×{:.0f}", config.river_scale);
}

std::string set_tree_scale(PlanetConfig& config, float value) {
  config.tree_scale = std::clamp(value, 0.2f, 8.0f);
  return fmt::format("scala alberi ×{:.2f}", config.tree_scale);
}

std::string set_foliage(net::GraphicsConfig& graphics, std::optional<std::uint8_t> level) {
  // Without a level, 4 + 1 wraps to 0; either way next stays within 0 to 4, which LEVEL_NAMES
  // relies on.
  const std::uint8_t next =
      level ? std::min<std::uint8_t>(*level, 4) : static_cast<std::uint8_t>((graphics.foliage + 1) % 5);
  graphics.foliage = next;
  graphics::detect_preset(graphics);
  return fmt::format("qualità fogliame: {} (dist {:.0f}, max {})", LEVEL_NAMES[next], tree_range(next), tree_cap(next));
}

void toggle_layer(LayerToggles& t, std::uint8_t layer) {
  switch (layer) {
    case 0: t.water = !t.water; break;
    case 1: t.terrain = !t.terrain; break;
    case 2: t.river = !t.river; break;
    // Any number from 3 up toggles the trees.
    default: t.trees = !t.trees; break;
  }
}

}  // namespace planet
