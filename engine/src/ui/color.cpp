/*
 * Converts colours between sRGB, linear light and Oklab. Color stores sRGB channels, so linear()
 * encodes on the way in and to_linear() decodes on the way out; to_oklab() builds on the latter.
 * Alpha passes through unchanged.
 */
#include "kelvo/engine/ui/color.hpp"

#include <cmath>

namespace engine::ui {

float srgb_to_linear(float c) {
  // The curve works on the magnitude and the sign returns at the end, since pow() of a negative
  // base gives NaN here. 0.5 becomes about 0.214 and -0.5 about -0.214.
  const float a = std::abs(c);
  const float v = a <= 0.04045f ? a / 12.92f : std::pow((a + 0.055f) / 1.055f, 2.4f);
  return std::copysign(v, c);
}

float linear_to_srgb(float c) {
  const float a = std::abs(c);
  const float v = a <= 0.0031308f ? a * 12.92f : 1.055f * std::pow(a, 1.0f / 2.4f) - 0.055f;
  return std::copysign(v, c);
}

Color Color::linear(float r, float g, float b, float a) {
  return {linear_to_srgb(r), linear_to_srgb(g), linear_to_srgb(b), a};
}

glm::vec4 Color::to_linear() const { return {srgb_to_linear(r), srgb_to_linear(g), srgb_to_linear(b), a}; }

glm::vec4 Color::to_oklab() const {
  const glm::vec4 l = to_linear();
  return glm::vec4(linear_to_oklab(glm::vec3(l)), a);
}

glm::vec3 linear_to_oklab(glm::vec3 c) {
  const float l = 0.4122214708f * c.x + 0.5363325363f * c.y + 0.0514459929f * c.z;
  const float m = 0.2119034982f * c.x + 0.6806995451f * c.y + 0.1073969566f * c.z;
  const float s = 0.0883024619f * c.x + 0.2817188376f * c.y + 0.6299787005f * c.z;
  // cbrt() accepts negative values, which colours outside the gamut can produce. White gives 1 for
  // all three, hence a lightness of 1 and no chroma.
  const float l_ = std::cbrt(l), m_ = std::cbrt(m), s_ = std::cbrt(s);
  return {0.2104542553f * l_ + 0.7936177850f * m_ - 0.0040720468f * s_,
          1.9779984951f * l_ - 2.4285922050f * m_ + 0.4505937099f * s_,
          0.0259040371f * l_ + 0.7827717662f * m_ - 0.8086757660f * s_};
}

glm::vec3 oklab_to_linear(glm::vec3 lab) {
  const float l_ = lab.x + 0.3963377774f * lab.y + 0.2158037573f * lab.z;
  const float m_ = lab.x - 0.1055613458f * lab.y - 0.0638541728f * lab.z;
  const float s_ = lab.x - 0.0894841775f * lab.y - 1.2914855480f * lab.z;
  // Cubing undoes cbrt() with its sign. Results are not clamped and may leave 0 to 1.
  const float l = l_ * l_ * l_, m = m_ * m_ * m_, s = s_ * s_ * s_;
  return {4.0767416621f * l - 3.3077115913f * m + 0.2309699292f * s,
          -1.2684380046f * l + 2.6097574011f * m - 0.3413193965f * s,
          -0.0041960863f * l - 0.7034186147f * m + 1.7076147010f * s};
}

}  // namespace engine::ui
