#pragma once
// Quality presets of the graphics section: the five columns, the reverse
// recognition ("Custom" when a record matches none), the reading of a preset
// name and the preset that the command line or the environment imposes.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "net/settings.hpp"

namespace graphics {

using net::AntiAliasing;
using net::DisplayMode;
using net::GraphicsConfig;
using net::GraphicsPreset;

// "Potato", "Low", "Medium", "High", "Ultra", "Custom".
std::string_view preset_name(GraphicsPreset p);

// Sets the thirteen quality fields from the preset's column and records the
// preset; `Custom` writes the Medium column and records Custom. The display
// fields never change.
void apply_preset(GraphicsConfig& g, GraphicsPreset p);
// Records the first column (Potato .. Ultra) all thirteen quality fields
// equal, else Custom.
void detect_preset(GraphicsConfig& g);

// "potato", "low", "med"/"medium", "high", "ultra"; trimmed, ASCII case ignored.
std::optional<GraphicsPreset> parse_preset_name(std::string_view text);

// The argument after the first "--preset" when it names a preset, else
// `KELVO_PRESET` (given here as the environment holds it).
std::optional<GraphicsPreset> preset_override(std::span<const std::string> args,
                                              std::optional<std::string_view> kelvo_preset);
// The same for this process: its command line and environment.
std::optional<GraphicsPreset> preset_override();

// The process's command-line arguments after the program name, kept by main
// before anything reads them.
void set_process_args(std::span<const std::string> args);
std::span<const std::string> process_args();

}  // namespace graphics
