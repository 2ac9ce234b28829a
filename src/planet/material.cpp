#include "planet/material.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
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

namespace {

// The box around the eight corners of `box` placed by `m`.
engine::render::Aabb placed(const engine::render::Aabb& box, const glm::mat4& m) {
  glm::vec3 lo(std::numeric_limits<float>::max()), hi(std::numeric_limits<float>::lowest());
  for (int i = 0; i < 8; ++i) {
    const glm::vec3 sign((i & 1) ? 1.0f : -1.0f, (i & 2) ? 1.0f : -1.0f, (i & 4) ? 1.0f : -1.0f);
    const glm::vec3 p = glm::vec3(m * glm::vec4(box.center + sign * box.half_extents, 1.0f));
    lo = glm::min(lo, p);
    hi = glm::max(hi, p);
  }
  return engine::render::Aabb::from_min_max(lo, hi);
}

}  // namespace

bool ground_detail_in_reach(std::span<const glm::vec3> eyes, std::span<const std::optional<engine::render::Aabb>> boxes,
                            float range) {
  if (eyes.empty()) return true;
  for (const auto& box : boxes) {
    if (!box) return true;
    for (const glm::vec3& eye : eyes) {
      const glm::vec3 outside = glm::max(glm::abs(eye - box->center) - box->half_extents, glm::vec3(0.0f));
      // Written so that a distance that is not a number keeps the detail.
      if (!(glm::length(outside) >= range)) return true;
    }
  }
  return false;
}

void fit_ground_detail(engine::Res<ChunkStore> store, engine::Res<RenderSet> drawn,
                       std::optional<engine::Res<TerrainMaterial>> terrain,
                       std::optional<engine::Res<engine::render::MeshBounds>> bounds,
                       engine::Query<const engine::GlobalTransform&, engine::With<engine::render::Camera3d>> cameras,
                       engine::Query<const engine::render::Mesh3d&, const engine::GlobalTransform&> meshes,
                       engine::ResMut<engine::Assets<engine::render::Material>> materials) {
  if (!terrain) return;
  const engine::render::Material* m = materials.read().get((*terrain)->handle);
  if (!m) return;
  const float quality = materials::vec4_at(*m, materials::binding<&materials::GrassExtension::quality>()).x;
  std::vector<glm::vec3> eyes;
  for (const engine::GlobalTransform& g : cameras) eyes.push_back(g.translation());
  std::vector<std::optional<engine::render::Aabb>> boxes;
  boxes.reserve(drawn->keys.size());
  for (const ChunkKey& key : drawn->keys) {
    const auto it = store->chunks.find(key);
    const Ready* ready = it == store->chunks.end() ? nullptr : std::get_if<Ready>(&it->second.state);
    if (!ready) continue;
    std::optional<engine::render::Aabb> box;
    if (auto mesh = meshes.get(ready->terrain); mesh && bounds) {
      const auto& [handle, global] = *mesh;
      if (const engine::render::Aabb* local = (*bounds)->find(handle.key())) box = placed(*local, global.matrix);
    }
    boxes.push_back(box);
  }
  // Without the detail (quality 0) the cheap program leaves it out already.
  const bool out_of_reach =
      quality > 0.0f && !ground_detail_in_reach(eyes, boxes, materials::GROUND_DETAIL_RANGE * quality);
  const auto& defines = m->shaders.defines;
  const bool now = std::find(defines.begin(), defines.end(), materials::GROUND_DETAIL_OUT_OF_REACH) != defines.end();
  if (now != out_of_reach)
    materials::set_define(*materials->get_mut((*terrain)->handle), materials::GROUND_DETAIL_OUT_OF_REACH, out_of_reach);
}

}  // namespace planet
