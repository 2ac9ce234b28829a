/*
 * Runs the processor-side particles as ordinary entities. Setup stores one shared mesh and a
 * material for each effect and colour step, and until that resource exists both per-frame
 * functions return at once. Emission turns each emitter's rate into whole particles through a
 * credit carried over between frames, and the update then ages, moves, scales and recolours each
 * particle until its lifetime ends. An effect's index selects its table row, its colour keys and
 * its materials alike.
 */
#include "composite/particles.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>
#include <vector>

namespace game::composite {

namespace {

using engine::render::Material;
using engine::render::Mesh;

// Rows with three keys leave the fourth zeroed, so KEY_COUNT has to change together with a row.
// The last counted key of each row has alpha 0, which lets a particle fade out instead of popping.
constexpr std::array<std::array<glm::vec4, 4>, EFFECTS> KEYS{{
    {{{0.75f, 0.77f, 0.80f, 0.34f}, {0.60f, 0.62f, 0.65f, 0.22f}, {0.50f, 0.50f, 0.52f, 0.0f}}},
    {{{1.0f, 0.92f, 0.35f, 0.95f}, {1.0f, 0.55f, 0.12f, 0.85f}, {0.8f, 0.16f, 0.05f, 0.5f}, {0.15f, 0.04f, 0.03f, 0.0f}}},
    {{{1.0f, 0.95f, 0.6f, 1.0f}, {1.0f, 0.7f, 0.2f, 0.9f}, {0.8f, 0.3f, 0.05f, 0.0f}}},
    {{{0.96f, 0.97f, 0.99f, 0.40f}, {0.90f, 0.92f, 0.95f, 0.22f}, {0.85f, 0.87f, 0.90f, 0.0f}}},
    {{{0.78f, 0.68f, 0.52f, 0.5f}, {0.72f, 0.62f, 0.47f, 0.28f}, {0.66f, 0.56f, 0.42f, 0.0f}}},
}};
constexpr std::array<std::size_t, EFFECTS> KEY_COUNT{3, 4, 3, 3, 3};

// Clamps before the cast, since converting a double outside the 32-bit range is undefined. The xor
// makes the state non-zero at time zero; xorshift would stay at zero for good.
std::uint32_t seed_of(double elapsed_secs) {
  const double ms = elapsed_secs * 1000.0;
  std::uint32_t s = 0;
  if (ms >= 4294967295.0) {
    s = 4294967295u;
  } else if (ms > 0.0) {
    s = static_cast<std::uint32_t>(ms);
  }
  return s ^ 0x9E3779B9u;
}

// One xorshift step, as a value in [-1, 1].
float signed_draw(std::uint32_t& state) {
  state ^= state << 13;
  state ^= state >> 17;
  state ^= state << 5;
  // The largest states round up to 2^32 as a float, so u can be exactly 1 and the result's upper
  // bound is included.
  const float u = static_cast<float>(state) / 4294967296.0f;
  return 2.0f * u - 1.0f;
}

}  // namespace

// These numbers index EFFECT_ROWS, KEYS, KEY_COUNT and the materials, and emit_particles tests for
// 2 (sparks), so reordering one means reordering them all.
std::size_t effect_index(std::string_view effect) {
  if (effect == "fire") return 1;
  if (effect == "sparks") return 2;
  if (effect == "steam") return 3;
  if (effect == "dust") return 4;
  return 0;
}

bool is_gpu_effect(std::string_view effect) { return effect.size() >= 2 && effect.starts_with("h:"); }

glm::vec4 step_color(std::size_t effect, std::size_t step) {
  const auto& keys = KEYS[effect];
  const auto n = static_cast<float>(KEY_COUNT[effect]);
  // Step 3 of smoke (three keys) gives t = 3/9 · 2 = 0.67: two thirds of the way from key 0 to key
  // 1, alpha 0.26. At step 9, t is 2 and i is held at 1, so keys[i + 1] stays in range and the
  // last key comes out exactly.
  const float t = std::min(static_cast<float>(step) / 9.0f, 1.0f) * (n - 1.0f);
  const std::size_t i = std::min(static_cast<std::size_t>(t), KEY_COUNT[effect] - 2);
  return keys[i] + (keys[i + 1] - keys[i]) * (t - static_cast<float>(i));
}

void setup_particle_assets(engine::Commands commands, engine::ResMut<engine::Assets<Mesh>> meshes,
                           engine::ResMut<engine::Assets<Material>> materials) {
  ParticleAssets assets;
  assets.mesh = meshes->add(Mesh::icosphere(1.0f));
  for (std::size_t e = 0; e < EFFECTS; ++e) {
    for (std::size_t j = 0; j < COLOR_STEPS; ++j) {
      engine::render::StandardMaterial s;
      s.base_color = step_color(e, j);
      s.alpha_mode = engine::render::AlphaMode::Blend;
      s.unlit = true;
      s.cull_mode = engine::render::CullMode::None;
      assets.materials[e][j] = materials->add(Material::from_standard(s));
    }
  }
  commands.insert_resource(std::move(assets));
}

void emit_particles(engine::Commands commands, engine::Res<engine::Time> time,
                    std::optional<engine::Res<ParticleAssets>> assets, engine::ResMut<ParticleSpawn> spawn,
                    engine::Query<engine::Entity, const CompositeEmitter&, const engine::GlobalTransform&> emitters,
                    engine::Query<engine::Entity, engine::With<Particle>> particles) {
  if (!assets) return;
  const ParticleAssets& a = **assets;
  // Counted once and then raised by hand, because particles spawned through the command queue do
  // not show up in the query during this run.
  std::size_t count = particles.count();
  std::uint32_t state = seed_of(time->elapsed_secs());
  const float dt = time->delta_secs();
  for (auto [entity, emitter, at] : emitters) {
    if (emitter.rate <= 0.0f || is_gpu_effect(emitter.effect)) continue;
    const std::size_t kind = effect_index(emitter.effect);
    const EffectRow& row = EFFECT_ROWS[kind];
    // A new emitter starts at credit 0. Rate 10 at 0.016 s a frame adds 0.16 each time: the
    // seventh frame reaches 1.12, one particle spawns and 0.12 is carried on.
    float& credit = spawn->credit[entity];
    credit += emitter.rate * dt;
    // Above the cap already (nothing else spawns particles), nothing is added.
    const std::size_t limit = std::max(count, PARTICLE_CAP);
    while (credit >= 1.0f) {
      credit -= 1.0f;
      // Equality is enough: count starts at or below limit and grows by one.
      if (count == limit) break;
      float s[6];
      for (float& v : s) v = signed_draw(state);
      const glm::vec3 pos = at.translation() + glm::vec3(0.06f * s[0], 0.0f, 0.06f * s[1]);
      // From 0.75 to 1.25 of the row's lifetime, so smoke lives 1.8 to 3 s.
      const float lifetime = row.lifetime * (0.75f + 0.5f * std::abs(s[5]));
      // Sparks start at anything from 0 to their full rise, the others at 0.8 to 1.2 of it (smoke
      // 0.56 to 0.84).
      const float up = kind == 2 ? row.rise * std::abs(s[3]) : row.rise * (0.8f + 0.4f * std::abs(s[3]));
      engine::Transform t = engine::Transform::from_translation(pos);
      t.scale = glm::vec3(row.start_size);
      commands.spawn(Particle{kind, 0.0f, lifetime, {row.lateral * s[2], up, row.lateral * s[4]}}, t,
                     engine::GlobalTransform(t), engine::render::Mesh3d{a.mesh},
                     engine::render::MeshMaterial3d{a.materials[kind][0]}, engine::Visibility::Inherited,
                     engine::InheritedVisibility{});
      ++count;
    }
  }
}

void update_particles(engine::Commands commands, engine::Res<engine::Time> time,
                      std::optional<engine::Res<ParticleAssets>> assets,
                      engine::Query<engine::Entity, engine::Mut<Particle>, engine::Mut<engine::Transform>,
                                    engine::Mut<engine::render::MeshMaterial3d>>
                          particles) {
  if (!assets) return;
  const ParticleAssets& a = **assets;
  const float dt = time->delta_secs();
  for (auto [entity, particle, transform, material] : particles) {
    Particle& p = *particle;
    p.age += dt;
    // Tested before the division below, so a lifetime of 0 is despawned first and f stays under 1.
    if (p.age >= p.lifetime) {
      commands.despawn(entity);
      continue;
    }
    const std::size_t kind = std::min(p.kind, EFFECTS - 1);
    const EffectRow& row = EFFECT_ROWS[kind];
    p.velocity.y += row.accel * dt;
    // Drag acts after acceleration and before the move. The factor is linear in dt: with the
    // table's largest drag, 0.5, it stays positive for frames shorter than 2 s.
    p.velocity *= 1.0f - row.drag * dt;
    engine::Transform& t = *transform;
    t.translation += p.velocity * dt;
    const float f = p.age / p.lifetime;
    t.scale = glm::vec3(row.start_size + (row.end_size - row.start_size) * f);
    // Halfway through its life f · 9 is 4.5, which selects step 4. Smoke that lives 2.4 s keeps
    // each step for about 0.27 s.
    const auto step = static_cast<std::size_t>(std::clamp(std::floor(f * 9.0f), 0.0f, 9.0f));
    material.set_if_neq(engine::render::MeshMaterial3d{a.materials[kind][step]});
  }
}

}  // namespace game::composite
