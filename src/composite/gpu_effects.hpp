#pragma once
// Emitters named "h:smoke", "h:fire", "h:sparks", "h:steam" or "h:dust" run
// on the graphics card: five effect assets built once at start-up from the
// same table as the processor particles, sharing one soft disc texture, and
// each matching emitter given an effect instance and material the first
// frame both exist. The emitter's rate and colour do not change a GPU
// effect; any other name (a CPU effect, a misspelt key) gets nothing here.

#include <array>
#include <string>
#include <string_view>
#include <unordered_map>

#include "composite/components.hpp"
#include "kelvo/engine/asset.hpp"
#include "kelvo/engine/effects/effect.hpp"
#include "kelvo/engine/render/image.hpp"
#include "kelvo/engine/system.hpp"

namespace game::composite {

// In the order they are built; the index is the processor table's row.
inline constexpr std::array<std::string_view, 5> GPU_EFFECT_KEYS{"h:smoke", "h:fire", "h:sparks", "h:steam",
                                                                 "h:dust"};
inline constexpr std::uint32_t GPU_EFFECT_CAPACITY = 2048;
inline constexpr std::array<float, 5> GPU_EFFECT_RATES{30.0f, 60.0f, 80.0f, 25.0f, 20.0f};

// Resource: the five effect assets by key and their texture. Made once at
// start-up and read-only after.
struct GpuEffects {
  engine::Handle<engine::render::Image> texture;
  std::unordered_map<std::string, engine::Handle<engine::effects::EffectAsset>> effects;
};

// The effect of key `index` of `GPU_EFFECT_KEYS`.
engine::effects::EffectAsset gpu_effect(std::size_t index);
// 64 × 64 white pixels whose alpha forms a soft disc: 255·(1 − d)^1.6 at the
// distance d from the centre (1 at the middle of an edge).
engine::render::Image particle_texture();

void setup_gpu_effects(engine::Commands commands,
                       engine::ResMut<engine::Assets<engine::effects::EffectAsset>> effects,
                       engine::ResMut<engine::Assets<engine::render::Image>> images);

void apply_gpu_effect(engine::Commands commands,
                      engine::Query<engine::Entity, const CompositeEmitter&,
                                    engine::Without<engine::effects::ParticleEffect>>
                          emitters,
                      std::optional<engine::Res<GpuEffects>> gpu);

}  // namespace game::composite
