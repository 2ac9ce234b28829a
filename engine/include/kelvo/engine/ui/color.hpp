#pragma once
// UI colours: sRGB components with a straight (not premultiplied) alpha, as
// screens write them. Components above 1 are allowed: as an image tint they
// brighten the image. The renderer works on the linear form.

#include <glm/glm.hpp>

namespace engine::ui {

// sRGB transfer function and its inverse, extended past 1 (and mirrored below
// 0) so that tints brighter than white keep their meaning.
float srgb_to_linear(float c);
float linear_to_srgb(float c);

struct Color {
  float r = 1.0f, g = 1.0f, b = 1.0f, a = 1.0f;

  static constexpr Color srgb(float r, float g, float b) { return {r, g, b, 1.0f}; }
  static constexpr Color srgba(float r, float g, float b, float a) { return {r, g, b, a}; }
  // A colour given in linear components.
  static Color linear(float r, float g, float b, float a = 1.0f);

  constexpr Color with_alpha(float alpha) const { return {r, g, b, alpha}; }
  // Linear components with the alpha unchanged (straight).
  glm::vec4 to_linear() const;
  // Oklab L, a, b of the colour, alpha unchanged.
  glm::vec4 to_oklab() const;

  bool operator==(const Color&) const = default;
};

inline constexpr Color WHITE{1.0f, 1.0f, 1.0f, 1.0f};
inline constexpr Color BLACK{0.0f, 0.0f, 0.0f, 1.0f};
inline constexpr Color TRANSPARENT{0.0f, 0.0f, 0.0f, 0.0f};

// Oklab from linear sRGB and back (Björn Ottosson's matrices).
glm::vec3 linear_to_oklab(glm::vec3 linear);
glm::vec3 oklab_to_linear(glm::vec3 lab);

}  // namespace engine::ui
