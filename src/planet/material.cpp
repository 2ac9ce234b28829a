#include "planet/material.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "kelvo/base/mix.hpp"
#include "materials/grass.hpp"
#include "materials/material.hpp"
#include "planet/resources.hpp"

namespace planet {

using engine::render::Image;

namespace {

constexpr int EDGE = 128;
constexpr int LATTICE = 64;

float lattice_value(std::uint64_t i, std::uint64_t j, std::uint64_t k) {
  const std::uint64_t s = (i * 0x9e3779b97f4a7c15ull) ^ (j * 0xbf58476d1ce4e5b9ull) ^ (k * 0x94d049bb133111ebull);
  return static_cast<float>(kelvo::unit_f64(kelvo::splitmix(s)));
}

struct Axis {
  int lo, hi;
  float w;
};

Axis axis(int u) {
  const float p = static_cast<float>(u) * 0.5f;
  const int n = static_cast<int>(std::floor(p));
  const float f = p - static_cast<float>(n);
  return Axis{n & (LATTICE - 1), (n + 1) & (LATTICE - 1), f * f * (3.0f - 2.0f * f)};
}

float lerp(float a, float b, float t) { return a + (b - a) * t; }

}  // namespace

Image noise_texture() {
  std::vector<float> lattice(static_cast<std::size_t>(LATTICE) * LATTICE * LATTICE);
  for (int k = 0; k < LATTICE; ++k) {
    for (int j = 0; j < LATTICE; ++j) {
      for (int i = 0; i < LATTICE; ++i) {
        lattice[static_cast<std::size_t>(i + LATTICE * (j + LATTICE * k))] =
            lattice_value(static_cast<std::uint64_t>(i), static_cast<std::uint64_t>(j), static_cast<std::uint64_t>(k));
      }
    }
  }
  auto v = [&](int i, int j, int k) { return lattice[static_cast<std::size_t>(i + LATTICE * (j + LATTICE * k))]; };
  std::array<Axis, EDGE> axes{};
  for (int u = 0; u < EDGE; ++u) axes[static_cast<std::size_t>(u)] = axis(u);

  Image img;
  img.width = img.height = img.depth_or_layers = EDGE;
  img.dimension = engine::render::ImageDimension::D3;
  img.format = engine::render::ImageFormat::R8Unorm;
  img.data.assign(static_cast<std::size_t>(EDGE) * EDGE * EDGE, 0);
  img.sampler.address_u = img.sampler.address_v = img.sampler.address_w = engine::render::AddressMode::Repeat;
  img.sampler.mag_filter = img.sampler.min_filter = engine::render::FilterMode::Linear;
  img.sampler.mipmap_filter = engine::render::FilterMode::Nearest;
  img.sampler.anisotropy = 1.0f;
  for (int z = 0; z < EDGE; ++z) {
    const Axis az = axes[static_cast<std::size_t>(z)];
    for (int y = 0; y < EDGE; ++y) {
      const Axis ay = axes[static_cast<std::size_t>(y)];
      for (int x = 0; x < EDGE; ++x) {
        const Axis ax = axes[static_cast<std::size_t>(x)];
        const float x00 = lerp(v(ax.lo, ay.lo, az.lo), v(ax.hi, ay.lo, az.lo), ax.w);
        const float x10 = lerp(v(ax.lo, ay.hi, az.lo), v(ax.hi, ay.hi, az.lo), ax.w);
        const float x01 = lerp(v(ax.lo, ay.lo, az.hi), v(ax.hi, ay.lo, az.hi), ax.w);
        const float x11 = lerp(v(ax.lo, ay.hi, az.hi), v(ax.hi, ay.hi, az.hi), ax.w);
        const float blend = lerp(lerp(x00, x10, ay.w), lerp(x01, x11, ay.w), az.w);
        img.data[static_cast<std::size_t>(z * EDGE * EDGE + y * EDGE + x)] =
            static_cast<std::uint8_t>(std::clamp(blend, 0.0f, 1.0f) * 255.0f);
      }
    }
  }
  return img;
}

engine::render::StandardMaterial terrain_standard() {
  engine::render::StandardMaterial s;
  s.base_color = glm::vec4(1.0f);
  s.perceptual_roughness = 1.0f;
  s.metallic = 0.0f;
  s.reflectance = 0.5f;
  s.alpha_mode = engine::render::AlphaMode::Opaque;
  s.cull_mode = engine::render::CullMode::Back;
  s.unlit = false;
  s.fog_enabled = true;
  s.depth_bias = 0.0f;
  return s;
}

void setup_material(engine::ResMut<engine::Assets<engine::render::Material>> materials,
                    engine::ResMut<engine::Assets<engine::render::Image>> images, engine::Commands commands) {
  materials::GrassExtension grass;
  grass.noise = images->add(noise_texture());
  commands.insert_resource(TerrainMaterial{materials->add(materials::material(grass, terrain_standard()))});
}

}  // namespace planet
