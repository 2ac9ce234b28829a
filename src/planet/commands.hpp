#pragma once
// The console's planet commands: "/layer", "/exaggeration", "/riverscale",
// "/treescale" and "/foliage". The console turns a typed line into a
// `PlanetCommand` (or answers with the usage line itself); the planet's
// systems carry the commands out, each with the reply these handlers give.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "net/settings.hpp"
#include "planet/resources.hpp"

namespace planet {

// Message.
struct PlanetCommand {
  enum class Kind : std::uint8_t { Layer, Exaggeration, RiverScale, TreeScale, Foliage };
  Kind kind = Kind::Layer;
  std::uint8_t layer = 0;             // 0 water, 1 terrain, 2 river, 3 trees
  float value = 0.0f;                 // the three scales, absolute
  std::optional<std::uint8_t> level;  // foliage 0 to 4; none: the next level

  static PlanetCommand layer_toggle(std::uint8_t layer) { return {Kind::Layer, layer, 0.0f, std::nullopt}; }
  static PlanetCommand scale(Kind kind, float value) { return {kind, 0, value, std::nullopt}; }
  static PlanetCommand foliage(std::optional<std::uint8_t> level) { return {Kind::Foliage, 0, 0.0f, level}; }
};

struct ConsoleHelpRow {
  std::string_view syntax;
  std::string_view help;
};
inline constexpr ConsoleHelpRow PLANET_COMMAND_HELP[] = {
    {"/layer <water|terrain|river|trees>", "toggle render layers"},
    {"/exaggeration <x>", "relief exaggeration (absolute)"},
    {"/riverscale <x>", "river width scale (absolute)"},
    {"/treescale <x>", "tree scale (absolute)"},
    {"/foliage [potato|low|medium|high|ultra]", "foliage quality (distance/density)"},
};

// A typed line as the console reads it (trimmed, ASCII lowercased, split at
// white space): a command, or the usage reply for an argument that cannot be
// used, or nothing when the line is not a planet command. A number that is not
// a number ("nan") gets the usage reply: it would reach every chunk build.
std::optional<std::variant<PlanetCommand, std::string>> parse_console_line(std::string_view line);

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
