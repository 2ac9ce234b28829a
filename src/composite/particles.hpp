#pragma once
// Smoke, fire, sparks, steam and dust as small unlit spheres, one entity
// each: emitted at the emitter's world position at its rate, rising and
// drifting on their own (they neither follow nor die with their emitter),
// growing or shrinking and stepping through ten precomputed colours. All
// share one mesh and fifty materials; at most 600 live at once over all
// emitters. Effects named "h:…" are the GPU effects', not these.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <map>
#include <optional>
#include <span>

#include "composite/components.hpp"
#include "kelvo/engine/asset.hpp"
#include "kelvo/engine/render/components.hpp"
#include "kelvo/engine/render/material.hpp"
#include "kelvo/engine/render/mesh.hpp"
#include "kelvo/engine/system.hpp"
#include "kelvo/engine/transform.hpp"

namespace game::composite {

inline constexpr std::size_t PARTICLE_CAP = 600;
inline constexpr std::size_t EFFECTS = 5;
inline constexpr std::size_t COLOR_STEPS = 10;

struct EffectRow {
  float lifetime;
  float rise;
  float lateral;
  float start_size;
  float end_size;
  float accel;
  float drag;
};

// By effect index: smoke, fire, sparks, steam, dust.
inline constexpr std::array<EffectRow, EFFECTS> EFFECT_ROWS{{
    {2.4f, 0.7f, 0.22f, 0.08f, 0.55f, 0.0f, 0.4f},
    {0.7f, 1.4f, 0.14f, 0.2f, 0.05f, 0.6f, 0.0f},
    {0.6f, 1.8f, 1.8f, 0.05f, 0.02f, -4.0f, 0.0f},
    {1.8f, 1.1f, 0.3f, 0.08f, 0.5f, 0.06f, 0.3f},
    {1.5f, 0.18f, 0.6f, 0.1f, 0.42f, -0.15f, 0.5f},
}};

// The effect index of a processor effect name (exact, case-sensitive);
// every unknown name is smoke.
std::size_t effect_index(std::string_view effect);
// Whether the name selects a GPU effect.
bool is_gpu_effect(std::string_view effect);
// Colour step 0 … 9 of an effect, the keys spread evenly over the life (linear RGBA).
glm::vec4 step_color(std::size_t effect, std::size_t step);
// An effect's colour keys (three or four, spread evenly over the life): the
// GPU effects' gradients are built from them too.
std::span<const glm::vec4> color_keys(std::size_t effect);

// Resource: the one mesh and the 5 × 10 materials every particle draws with.
struct ParticleAssets {
  engine::Handle<engine::render::Mesh> mesh;
  std::array<std::array<engine::Handle<engine::render::Material>, COLOR_STEPS>, EFFECTS> materials;
};

// Resource: each emitter's spawn credit, in particles.
struct ParticleSpawn {
  std::map<engine::Entity, float> credit;
};

struct Particle {
  std::size_t kind = 0;
  float age = 0.0f;
  float lifetime = 0.0f;
  glm::vec3 velocity{0.0f};
};

void setup_particle_assets(engine::Commands commands, engine::ResMut<engine::Assets<engine::render::Mesh>> meshes,
                           engine::ResMut<engine::Assets<engine::render::Material>> materials);

void emit_particles(engine::Commands commands, engine::Res<engine::Time> time,
                    std::optional<engine::Res<ParticleAssets>> assets, engine::ResMut<ParticleSpawn> spawn,
                    engine::Query<engine::Entity, const CompositeEmitter&, const engine::GlobalTransform&> emitters,
                    engine::Query<engine::Entity, engine::With<Particle>> particles);

void update_particles(engine::Commands commands, engine::Res<engine::Time> time,
                      std::optional<engine::Res<ParticleAssets>> assets,
                      engine::Query<engine::Entity, engine::Mut<Particle>, engine::Mut<engine::Transform>,
                                    engine::Mut<engine::render::MeshMaterial3d>>
                          particles);

}  // namespace game::composite
