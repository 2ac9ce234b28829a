#include "planet/commands.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

#include <fmt/core.h>

#include "graphics/presets.hpp"

namespace planet {

namespace {

constexpr float TREE_RANGE[] = {220.0f, 380.0f, 560.0f, 750.0f, 1000.0f};
constexpr std::uint64_t TREE_CAP[] = {90, 200, 320, 450, 650};
constexpr std::string_view LEVEL_NAMES[] = {"Potato", "Low", "Medium", "High", "Ultra"};

std::vector<std::string> words(std::string_view line) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : line) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
      if (!cur.empty()) out.push_back(std::move(cur));
      cur.clear();
    } else {
      cur.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    }
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

// A decimal float, exponents and infinities included; not-a-number refused.
std::optional<float> read_float(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  float v = 0.0f;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc{} || end != s.data() + s.size() || s.empty() || std::isnan(v)) return std::nullopt;
  return v;
}

}  // namespace

float tree_range(std::uint8_t foliage) { return TREE_RANGE[std::min<std::size_t>(foliage, 4)]; }
std::uint64_t tree_cap(std::uint8_t foliage) { return TREE_CAP[std::min<std::size_t>(foliage, 4)]; }

std::optional<std::variant<PlanetCommand, std::string>> parse_console_line(std::string_view line) {
  const std::vector<std::string> w = words(line);
  if (w.empty()) return std::nullopt;
  const std::string& cmd = w[0];
  PlanetCommand c;
  if (cmd == "/layer") {
    static constexpr std::string_view names[] = {"water", "terrain", "river", "trees"};
    if (w.size() >= 2) {
      for (std::uint8_t i = 0; i < 4; ++i) {
        if (w[1] == names[i]) {
          c.kind = PlanetCommand::Kind::Layer;
          c.layer = i;
          return c;
        }
      }
    }
    return std::string("usage: /layer water|terrain|river|trees");
  }
  struct Scale {
    std::string_view name;
    PlanetCommand::Kind kind;
  };
  static constexpr Scale scales[] = {{"/exaggeration", PlanetCommand::Kind::Exaggeration},
                                     {"/riverscale", PlanetCommand::Kind::RiverScale},
                                     {"/treescale", PlanetCommand::Kind::TreeScale}};
  for (const Scale& s : scales) {
    if (cmd != s.name) continue;
    std::optional<float> v = w.size() >= 2 ? read_float(w[1]) : std::nullopt;
    if (!v) return fmt::format("usage: {} <x>", s.name);
    c.kind = s.kind;
    c.value = *v;
    return c;
  }
  if (cmd == "/foliage") {
    c.kind = PlanetCommand::Kind::Foliage;
    if (w.size() < 2) return c;
    static constexpr std::pair<std::string_view, std::uint8_t> names[] = {
        {"potato", 0}, {"low", 1}, {"med", 2}, {"medium", 2}, {"high", 3}, {"ultra", 4}};
    for (const auto& [name, level] : names) {
      if (w[1] == name) {
        c.level = level;
        return c;
      }
    }
    unsigned n = 0;
    const auto [end, ec] = std::from_chars(w[1].data(), w[1].data() + w[1].size(), n);
    if (ec == std::errc{} && end == w[1].data() + w[1].size() && n < 5) {
      c.level = static_cast<std::uint8_t>(n);
      return c;
    }
    return std::string("usage: /foliage [potato|low|medium|high|ultra]");
  }
  return std::nullopt;
}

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
    default: t.trees = !t.trees; break;
  }
}

}  // namespace planet
