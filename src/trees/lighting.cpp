#include "trees/lighting.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <glm/geometric.hpp>

namespace trees {

namespace {

constexpr double YEAR = 31'104'000.0;
constexpr double DAY = 86'400.0;
constexpr double TAU = 2.0 * std::numbers::pi;
constexpr float FADE[] = {220.0f, 380.0f, 560.0f, 750.0f, 1000.0f};
constexpr float AMBIENT = 0.4f;
constexpr float WIND_AMPLITUDE = 0.5f;

double wrap(double t, double period) {
  double r = std::fmod(t, period);
  if (r < 0.0) r += period;
  return r;
}

}  // namespace

float fade_distance(std::uint8_t foliage) { return FADE[std::min<std::size_t>(foliage, 4)]; }

double day_of_year(double t) { return wrap(t, YEAR) / DAY; }
double second_of_day(double t) { return wrap(t, DAY); }

float winter_north(double t) { return static_cast<float>(std::cos(TAU * (day_of_year(t) - 15.0) / 360.0)); }

TreeLighting lighting_at(double t, glm::vec3 direction, float strength, std::uint8_t foliage) {
  TreeLighting l;
  const float len = glm::length(direction);
  const float inv = 1.0f / len;
  const glm::vec3 d = std::isfinite(inv) && inv > 0.0f ? direction * inv : glm::vec3(0.0f);
  l.wind = glm::vec4(d, strength);
  const double day = day_of_year(t);
  const double declination = 0.40910517666747087 * std::sin(TAU * (day - 81.0) / 360.0);
  const double hour = std::numbers::pi - TAU * second_of_day(t) / DAY;
  l.sun = glm::vec4(static_cast<float>(std::sin(hour) * std::cos(declination)), static_cast<float>(std::sin(declination)),
                    static_cast<float>(std::cos(hour) * std::cos(declination)), AMBIENT);
  l.season = glm::vec4(winter_north(t), 0.0f, 0.0f, 0.0f);
  const float c = fade_distance(foliage);
  l.lod = glm::vec4(0.5f * c, c, WIND_AMPLITUDE, 0.0f);
  return l;
}

materials::TreeMaterial initial_tree_material() {
  materials::TreeMaterial m;
  m.wind = {1.0f, 0.0f, 0.35f, 0.16f};
  m.sun = {0.08289003f, 0.309017f, 0.94743747f, AMBIENT};
  m.lod = {280.0f, 560.0f, WIND_AMPLITUDE, 0.0f};
  m.season = glm::vec4(0.0f);
  return m;
}

engine::render::Image impostor_image(const tree_models::TreeModelCatalogue& c) {
  engine::render::Image img;
  img.width = img.height = c.impostor_size;
  img.depth_or_layers = std::max(c.impostor_layers, 1u);
  img.dimension = engine::render::ImageDimension::D2Array;
  img.format = engine::render::ImageFormat::Rgba8UnormSrgb;
  img.mip_levels = c.impostor_mips;
  img.data = c.impostor_pixels;
  // An empty catalogue still gives one layer: transparent.
  img.data.resize(img.expected_size(), 0);
  img.sampler.mag_filter = img.sampler.min_filter = img.sampler.mipmap_filter = engine::render::FilterMode::Linear;
  img.sampler.address_u = img.sampler.address_v = img.sampler.address_w = engine::render::AddressMode::ClampToEdge;
  img.sampler.anisotropy = 1.0f;
  return img;
}

}  // namespace trees
