#pragma once
// A material declared as a new feature would declare one, for the tests: a
// record with the std140 traps (a vec3 sharing its row with a float, a lone
// scalar before an array of records), a four-component knob, a quality knob
// and a texture. `swatch.frag` (SWATCH_SHADER) reads every one of them.

#include <array>
#include <cstdint>
#include <string_view>

#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "materials/declare.hpp"

namespace materials::fixture {

struct Swatch {
  glm::vec3 color{0.0f};
  float weight = 0.0f;

  static constexpr RecordType type{"swatches", "Swatch"};
  static constexpr auto members() {
    return std::tuple{field("color", &Swatch::color), field("weight", &Swatch::weight)};
  }
};

struct Palette {
  std::uint32_t pick = 0;
  float gain = 1.0f;
  std::array<Swatch, 4> swatches{};
  glm::vec3 shade{0.0f};

  static constexpr RecordType type{"swatches", "Palette"};
  static constexpr auto members() {
    return std::tuple{field("pick", &Palette::pick, "Il campione che dipinge."), field("gain", &Palette::gain),
                      field("swatches", &Palette::swatches), field("shade", &Palette::shade)};
  }
};

struct SwatchMaterial {
  glm::vec4 tint{1.0f};
  Palette palette;
  glm::vec4 quality{1.0f, 0.0f, 0.0f, 0.0f};
  ImageHandle pattern;

  static constexpr MaterialType type{.module = "swatches", .name = "SwatchMaterial", .fragment = "swatch.frag"};
  static constexpr auto members() {
    return std::tuple{uniform("tint", &SwatchMaterial::tint, 101), uniform("palette", &SwatchMaterial::palette, 102),
                      knob("quality", &SwatchMaterial::quality, 103, {&GraphicsConfig::sky_detail, graphics::sky_quality}),
                      texture("pattern", &SwatchMaterial::pattern, 104, TextureDimension::D2)};
  }
};

// Each channel is 1 where one group of values arrived as written: red the
// palette's record, green the tint, blue the pattern's texel; at quality 0
// (the cheap variant) all is black.
inline constexpr std::string_view SWATCH_SHADER = R"(#version 450 core
#include "engine/mesh_io.glsl"

struct Swatch {
  vec3 color;
  float weight;
};
layout(std140, binding = BINDING_101) uniform SwatchTint { vec4 tint; } swatch_tint;
layout(std140, binding = BINDING_102) uniform Palette {
  uint pick;
  float gain;
  Swatch swatches[4];
  vec3 shade;
} palette;
layout(std140, binding = BINDING_103) uniform SwatchQuality { vec4 quality; } swatch_quality;
layout(binding = BINDING_104) uniform sampler2D pattern;

layout(location = 0) out vec4 out_color;

bool near(vec4 a, vec4 b) { return all(lessThan(abs(a - b), vec4(1e-4))); }

void main() {
#ifdef CHEAP_QUALITY
  out_color = vec4(0.0, 0.0, 0.0, 1.0);
#else
  Swatch s = palette.swatches[min(palette.pick, 3u)];
  bool record = palette.pick == 2u && near(vec4(s.color, s.weight), vec4(0.25, 0.5, 0.75, 0.125)) &&
                near(vec4(palette.gain, palette.shade), vec4(2.0, -1.0, 0.5, 4.0)) &&
                near(vec4(palette.swatches[3].color, palette.swatches[3].weight), vec4(8.0, 9.0, 10.0, 11.0));
  bool tint = near(swatch_tint.tint, vec4(0.5, 1.5, -2.0, 3.0)) && near(swatch_quality.quality, vec4(0.5, 0.0, 0.0, 0.0));
  bool texel = near(texture(pattern, vec2(0.5)), vec4(1.0, 0.0, 1.0, 1.0));
  out_color = vec4(record ? 1.0 : 0.0, tint ? 1.0 : 0.0, texel ? 1.0 : 0.0, 1.0);
#endif
}
)";

}  // namespace materials::fixture
