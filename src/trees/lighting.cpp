#include "trees/lighting.hpp"

#include <algorithm>
#include <cmath>

#include <glm/geometric.hpp>

#include "kelvo/core/sun.hpp"
#include "planet/task.hpp"

namespace trees {

namespace {

constexpr float FADE[] = {220.0f, 380.0f, 560.0f, 750.0f, 1000.0f};
constexpr float AMBIENT = 0.4f;
constexpr float WIND_AMPLITUDE = 0.5f;

}  // namespace

float fade_distance(std::uint8_t foliage) { return FADE[std::min<std::size_t>(foliage, 4)]; }

float winter_north(double t) { return planet::season_value(t); }

TreeLighting lighting_at(double t, glm::vec3 direction, float strength, std::uint8_t foliage) {
  TreeLighting l;
  const float len = glm::length(direction);
  const float inv = 1.0f / len;
  const glm::vec3 d = std::isfinite(inv) && inv > 0.0f ? direction * inv : glm::vec3(0.0f);
  l.wind = glm::vec4(d, strength);
  // The clock's sun, as the material wants it: towards the sun.
  l.sun = glm::vec4(sun::sun_direction(t), AMBIENT);
  l.season = glm::vec4(winter_north(t), 0.0f, 0.0f, 0.0f);
  const float c = fade_distance(foliage);
  l.lod = glm::vec4(0.5f * c, c, WIND_AMPLITUDE, 0.0f);
  return l;
}

float sway_reach(const glm::vec4& wind, const glm::vec4& lod) {
  return glm::length(glm::vec3(wind)) * std::abs(wind.w) * std::abs(lod.z) * 0.2f;
}

void fit_render_forms(engine::render::Material& material, const glm::vec4& wind, const glm::vec4& lod) {
  material.vertex_reach = sway_reach(wind, lod);
  if (material.forms.empty()) material.forms = {"TREE_MODEL", "TREE_CARD"};
  // The shader keeps every pixel whose distance lies at or short of the
  // fade's start while the fade ends beyond it; a fade the other way round,
  // or not a number, gives no such distance.
  if (std::isfinite(lod.x) && std::isfinite(lod.y) && lod.y > lod.x) {
    material.near_form = engine::render::Material::NearForm{lod.x, "TREE_UNFADED"};
  } else {
    material.near_form.reset();
  }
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
