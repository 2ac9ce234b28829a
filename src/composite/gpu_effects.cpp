#include "composite/gpu_effects.hpp"

#include <algorithm>
#include <cmath>

#include "composite/particles.hpp"

namespace game::composite {

namespace {

using engine::effects::EffectAsset;

constexpr std::size_t SPARKS = 2;
constexpr float BALL_RADIUS = 0.06f;
// The lifetime of a GPU particle varies around its row's L by these factors.
constexpr float LIFE_MIN = 0.85f;
constexpr float LIFE_MAX = 1.2f;

}  // namespace

EffectAsset gpu_effect(std::size_t index) {
  const EffectRow& row = EFFECT_ROWS[index];
  EffectAsset a;
  a.name = std::string(GPU_EFFECT_KEYS[index]);
  a.capacity = GPU_EFFECT_CAPACITY;
  a.rate = GPU_EFFECT_RATES[index];
  a.spawn.ball_radius = BALL_RADIUS;
  if (index == SPARKS) {
    // Sparks burst the same way in every direction.
    a.spawn.velocity_spread = glm::vec3(row.rise);
  } else {
    a.spawn.velocity_base = {0.0f, row.rise, 0.0f};
    a.spawn.velocity_spread = {row.lateral, 0.3f * row.lateral, row.lateral};
  }
  a.spawn.lifetime_min = LIFE_MIN * row.lifetime;
  a.spawn.lifetime_max = LIFE_MAX * row.lifetime;
  // Along the world's Y wherever the emitter stands: the effects are seen
  // close up, where the planet's curve does not show.
  a.update.acceleration = {0.0f, row.accel, 0.0f};
  a.update.drag = row.drag;
  const auto keys = color_keys(index);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    a.render.color.add(static_cast<float>(i) / static_cast<float>(keys.size() - 1), keys[i]);
  }
  a.render.size.add(0.0f, row.start_size).add(1.0f, row.end_size);
  a.render.texture_slots = {"soft"};
  // Smoke, steam, dust and fire fade softly at every edge and are drawn at
  // a quarter of the resolution (a half in small views): they look the same
  // for a sixteenth of the fill, which a cloud of them is nearly all of.
  // Sparks are a pixel or two across and keep every one.
  if (index != SPARKS) a.resolution = engine::effects::EffectResolution::Quarter;
  return a;
}

engine::render::Image particle_texture() {
  constexpr std::uint32_t N = 64;
  engine::render::Image img = engine::render::Image::blank(N, N, engine::render::ImageFormat::Rgba8UnormSrgb);
  for (std::uint32_t i = 0; i < N; ++i) {
    for (std::uint32_t j = 0; j < N; ++j) {
      const float x = (static_cast<float>(j) - 31.5f) / 31.5f;
      const float y = (static_cast<float>(i) - 31.5f) / 31.5f;
      const float t = std::clamp(1.0f - std::sqrt(x * x + y * y), 0.0f, 1.0f);
      const float alpha = std::clamp(255.0f * std::pow(t, 1.6f), 0.0f, 255.0f);
      std::uint8_t* px = &img.data[(i * N + j) * 4];
      px[0] = px[1] = px[2] = 255;
      px[3] = static_cast<std::uint8_t>(alpha);
    }
  }
  return img;
}

void setup_gpu_effects(engine::Commands commands, engine::ResMut<engine::Assets<EffectAsset>> effects,
                       engine::ResMut<engine::Assets<engine::render::Image>> images) {
  GpuEffects gpu;
  for (std::size_t i = 0; i < GPU_EFFECT_KEYS.size(); ++i) {
    gpu.effects.insert_or_assign(std::string(GPU_EFFECT_KEYS[i]), effects->add(gpu_effect(i)));
  }
  gpu.texture = images->add(particle_texture());
  commands.insert_resource(std::move(gpu));
}

void apply_gpu_effect(engine::Commands commands,
                      engine::Query<engine::Entity, const CompositeEmitter&,
                                    engine::Without<engine::effects::ParticleEffect>>
                          emitters,
                      std::optional<engine::Res<GpuEffects>> gpu) {
  if (!gpu || (*gpu)->effects.empty()) return;
  const GpuEffects& g = **gpu;
  for (auto [entity, emitter] : emitters) {
    const auto it = g.effects.find(emitter.effect);
    if (it == g.effects.end()) continue;
    commands.entity(entity).insert(engine::effects::ParticleEffect{it->second},
                                   engine::effects::EffectMaterial{{g.texture}});
  }
}

}  // namespace game::composite
