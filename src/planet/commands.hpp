#pragma once
// The console's planet commands: "/layer", "/exaggeration", "/riverscale",
// "/treescale" and "/foliage". The console turns a typed line into a
// `game::ConsoleCommand` (or answers with the usage line itself); the
// planet's systems carry the commands out, each with the reply these
// handlers give.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "net/settings.hpp"
#include "planet/resources.hpp"

namespace planet {

// The number of "/exaggeration", "/riverscale" and "/treescale": a decimal
// float, exponents and infinities included (the setters clamp them); not a
// number is refused, as it would reach every chunk build.
std::optional<float> parse_scale(std::string_view word);

// Each stores the value clamped to its range and returns the reply.
std::string set_exaggeration(PlanetConfig& config, float value);  // 1 to 40
std::string set_river_scale(PlanetConfig& config, float value);   // 1 to 400
std::string set_tree_scale(PlanetConfig& config, float value);    // 0.2 to 8
// Sets the foliage level (none: the next one, Ultra wrapping to Potato) and
// the preset it now matches; the caller saves the settings.
std::string set_foliage(net::GraphicsConfig& graphics, std::optional<std::uint8_t> level);
void toggle_layer(LayerToggles& toggles, std::uint8_t layer);

// The tree distance and cap of a foliage level (above 4 counts as 4).
float tree_range(std::uint8_t foliage);
std::uint64_t tree_cap(std::uint8_t foliage);

}  // namespace planet
