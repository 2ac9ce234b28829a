/*
 * Translates between a preset and the quality fields it stands for. One table serves both
 * directions: write_column copies a column into a record, and matches uses the same function to
 * recognise it, so the two cannot drift apart. The override functions pick a forced preset from
 * the stored arguments or the environment, so set_process_args must run before the first query.
 */
#include "graphics/presets.hpp"

#include <algorithm>
#include <vector>

#include "kelvo/base/env.hpp"
#include "kelvo/base/unicode.hpp"

namespace graphics {

namespace {

struct Column {
  std::uint8_t detail;  // foliage, terrain, entities, clouds, water, ground_detail
  std::uint8_t sky;     // sky_detail, god_rays, ssao
  std::uint8_t shadows;
  AntiAliasing aa;
  bool bloom, rain;
};

// Potato, Low, Medium, High, Ultra.
constexpr Column COLUMNS[5] = {
    {0, 0, 0, AntiAliasing::Off, false, false},
    {1, 0, 0, AntiAliasing::Fxaa, false, true},
    {2, 2, 0, AntiAliasing::Fxaa, true, true},
    {3, 3, 3, AntiAliasing::Taa, true, true},
    {4, 4, 4, AntiAliasing::Taa, true, true},
};

// A new quality field must be assigned here too; otherwise presets leave it alone and
// detect_preset ignores it.
void write_column(GraphicsConfig& g, const Column& c) {
  g.foliage = g.terrain = g.entities = g.clouds = g.water = g.ground_detail = c.detail;
  g.sky_detail = g.god_rays = g.ssao = c.sky;
  g.shadows = c.shadows;
  g.aa = c.aa;
  g.bloom = c.bloom;
  g.rain = c.rain;
}

// Overwrites a copy with the column: if nothing changed, the record already held it. Display
// fields and the recorded preset are the same on both sides and cannot spoil the match.
bool matches(const GraphicsConfig& g, const Column& c) {
  GraphicsConfig probe = g;
  write_column(probe, c);
  return probe == g;
}

std::vector<std::string>& args_store() {
  static std::vector<std::string> args;
  return args;
}

}  // namespace

std::string_view preset_name(GraphicsPreset p) {
  switch (p) {
    case GraphicsPreset::Potato: return "Potato";
    case GraphicsPreset::Low: return "Low";
    case GraphicsPreset::Medium: return "Medium";
    case GraphicsPreset::High: return "High";
    case GraphicsPreset::Ultra: return "Ultra";
    case GraphicsPreset::Custom: return "Custom";
  }
  return "Custom";
}

void apply_preset(GraphicsConfig& g, GraphicsPreset p) {
  const auto i = static_cast<std::size_t>(p);
  // The index relies on COLUMNS following the enum's order; anything beyond the table takes entry
  // 2, Medium.
  write_column(g, COLUMNS[i < 5 ? i : 2]);
  g.preset = p;
}

void detect_preset(GraphicsConfig& g) {
  for (std::size_t i = 0; i < 5; ++i) {
    if (matches(g, COLUMNS[i])) {
      g.preset = static_cast<GraphicsPreset>(i);
      return;
    }
  }
  g.preset = GraphicsPreset::Custom;
}

std::optional<GraphicsPreset> parse_preset_name(std::string_view text) {
  const std::string t = kelvo::ascii_lowercase(kelvo::trim_white_space(text));
  if (t == "potato") return GraphicsPreset::Potato;
  if (t == "low") return GraphicsPreset::Low;
  if (t == "med" || t == "medium") return GraphicsPreset::Medium;
  if (t == "high") return GraphicsPreset::High;
  if (t == "ultra") return GraphicsPreset::Ultra;
  return std::nullopt;
}

// A missing or unknown name after "--preset" falls through to the environment: "--preset foo" with
// KELVO_PRESET=high gives High.
std::optional<GraphicsPreset> preset_override(std::span<const std::string> args,
                                              std::optional<std::string_view> kelvo_preset) {
  auto it = std::find(args.begin(), args.end(), "--preset");
  if (it != args.end() && it + 1 != args.end())
    if (auto p = parse_preset_name(*(it + 1))) return p;
  if (kelvo_preset) return parse_preset_name(*kelvo_preset);
  return std::nullopt;
}

std::optional<GraphicsPreset> preset_override() {
  // env must outlive the call below, which receives only a view of its text.
  const std::optional<std::string> env = kelvo::env_var("KELVO_PRESET");
  return preset_override(process_args(), env ? std::optional<std::string_view>(*env) : std::nullopt);
}

void set_process_args(std::span<const std::string> args) { args_store().assign(args.begin(), args.end()); }
// The span points into the stored vector, so a later set_process_args can invalidate it.
std::span<const std::string> process_args() { return args_store(); }

}  // namespace graphics
