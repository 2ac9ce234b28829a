#include <algorithm>
#include <array>

#include <fmt/format.h>
#include <glm/glm.hpp>

#include "standins/luts.hpp"
#include "standins/standins.hpp"

namespace standins::luts {

namespace {

float luma(glm::vec3 c) { return 0.2126f * c.x + 0.7152f * c.y + 0.0722f * c.z; }

// The day on the ground: a touch warmer, the shadows lifted a hair.
glm::vec3 day(glm::vec3 c) {
  const glm::vec3 warm = c * glm::vec3(1.035f, 1.0f, 0.94f) + glm::vec3(0.008f, 0.004f, 0.0f);
  return glm::clamp(warm, 0.0f, 1.0f);
}

// The night: colour drained towards a cool blue, the darks kept dark.
glm::vec3 night(glm::vec3 c) {
  const float l = luma(c);
  const glm::vec3 cool = glm::mix(c, glm::vec3(l), 0.45f) * glm::vec3(0.82f, 0.9f, 1.14f);
  return glm::clamp(cool, 0.0f, 1.0f);
}

// Space: a third of the saturation gone and a steeper curve about the
// middle grey; land and sea still tell apart from orbit.
glm::vec3 space(glm::vec3 c) {
  const float l = luma(c);
  const glm::vec3 flat = glm::mix(c, glm::vec3(l), 0.3f);
  return glm::clamp((flat - 0.5f) * 1.15f + 0.5f, 0.0f, 1.0f);
}

constexpr std::array TABLES{
    Table{"luts/village.cube", "Kelvo Dawn village day", day},
    Table{"luts/space.cube", "Kelvo Dawn space", space},
    Table{"luts/village_night.cube", "Kelvo Dawn village night", night},
};

}  // namespace

std::span<const Table> all() { return TABLES; }

std::string cube_text(const Table& table, int edge) {
  std::string out = fmt::format("TITLE \"{}\"\nLUT_3D_SIZE {}\nDOMAIN_MIN 0.0 0.0 0.0\nDOMAIN_MAX 1.0 1.0 1.0\n",
                                table.title, edge);
  const float step = 1.0f / static_cast<float>(edge - 1);
  for (int b = 0; b < edge; ++b) {
    for (int g = 0; g < edge; ++g) {
      for (int r = 0; r < edge; ++r) {
        const glm::vec3 c = table.grade({r * step, g * step, b * step});
        out += fmt::format("{:.6f} {:.6f} {:.6f}\n", c.x, c.y, c.z);
      }
    }
  }
  return out;
}

kelvo::Result<void> write(const std::filesystem::path& assets) {
  for (const Table& t : all()) {
    const std::string text = cube_text(t);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    if (auto done = write_asset(assets, t.path, {bytes, text.size()}); !done) return done;
  }
  return {};
}

}  // namespace standins::luts
