#pragma once
// Particle effects simulated and drawn on the graphics card. An effect asset
// describes one continuous emitter as data: how a particle is born (a point in
// a ball around the emitter, a velocity, a lifetime), how it moves (constant
// acceleration, linear drag) and how it is drawn (a camera-facing quad
// coloured and sized over its life, sampling named texture slots). An entity
// with a `ParticleEffect` and a `GlobalTransform` emits it at its world
// position; its `EffectMaterial` binds images to the slots in order.
//
//   auto smoke = world.resource_mut<Assets<effects::EffectAsset>>()->add(effect);
//   world.spawn(Transform::from_xyz(0, 1, 0), GlobalTransform{}, effects::ParticleEffect{smoke},
//               effects::EffectMaterial{{soft_disc}});
//
// Each instance owns a ring of `capacity` particles in world space: emitted
// particles do not follow a moving emitter, and a full ring reuses its oldest
// slot. Instances are simulated only while their reach lies in a view, so an
// emitter out of sight costs nothing and resumes where it stopped. The step
// runs in a compute shader (`GpuParticleRing`, gpu_ring.hpp); `CpuParticleRing`
// runs the same step on the processor, with the same random numbers, for
// tests and for comparing the two.

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <glm/glm.hpp>

#include "kelvo/engine/asset.hpp"
#include "kelvo/engine/render/image.hpp"
#include "kelvo/engine/render/renderer.hpp"
#include "kelvo/engine/system.hpp"
#include "kelvo/engine/transform.hpp"
#include "kelvo/engine/world.hpp"

namespace engine {
class App;
}

namespace engine::effects {

// Keys at ratios in [0, 1] in rising order, interpolated linearly; before the
// first key its value holds, after the last one the last value.
template <class T>
struct Gradient {
  std::vector<std::pair<float, T>> keys;

  Gradient& add(float ratio, T value) {
    keys.emplace_back(ratio, value);
    return *this;
  }
  T sample(float ratio) const {
    if (keys.empty()) return T{};
    if (ratio <= keys.front().first) return keys.front().second;
    for (std::size_t i = 1; i < keys.size(); ++i) {
      if (ratio <= keys[i].first) {
        const auto& [r0, v0] = keys[i - 1];
        const auto& [r1, v1] = keys[i];
        const float span = r1 - r0;
        const float f = span > 0.0f ? (ratio - r0) / span : 1.0f;
        return v0 + (v1 - v0) * f;
      }
    }
    return keys.back().second;
  }
};

// The most keys a gradient hands to the shaders; later keys are dropped.
inline constexpr std::size_t kMaxGradientKeys = 8;
inline constexpr std::size_t kMaxTextureSlots = 4;

// The defines of "engine/particles.frag" for a draw whose slots with an image
// are the bits of `bound_slots` (bit i: slot i): "PARTICLE_SLOT<i>" for each,
// in slot order; bits past `kMaxTextureSlots` are ignored. A program per set
// samples only those slots, where a branch on a uniform would still pay for
// every slot's sample on a software rasteriser.
std::vector<std::string> particle_slot_defines(std::uint32_t bound_slots);

// How a particle is born, relative to the emitter's world position.
struct SpawnSteps {
  // Position: uniform in the solid ball of this radius.
  float ball_radius = 0.0f;
  // Velocity: `velocity_base + velocity_spread * D`, D uniform in [-1, 1)³
  // component by component (a box of random velocities around the base).
  glm::vec3 velocity_base{0.0f};
  glm::vec3 velocity_spread{0.0f};
  // Lifetime in seconds, uniform between the two.
  float lifetime_min = 1.0f;
  float lifetime_max = 1.0f;
};

// How a live particle moves each simulated frame, in this order: constant
// acceleration, then linear drag (the velocity shrinks by exp(-drag·dt),
// keeping its direction), then the position advances by velocity times dt.
struct UpdateSteps {
  glm::vec3 acceleration{0.0f};
  float drag = 0.0f;
};

enum class EffectBlend : std::uint8_t { Alpha, Additive };

// Where an effect's quads are rasterised. `Half` and `Quarter`: into a
// target of that share of the view's size in each direction (`Quarter` only
// in views of 720 rows or more, a half in smaller ones), depth-tested
// against the scene's depth taken at one pixel of each block, then blended
// over the scene in one full-screen pass that filters it back up. The fill
// drops to a quarter or a sixteenth; the sprites soften by about the block's
// width, and their edges against nearer geometry shift by up to that much.
// For large soft sprites (smoke, steam) the picture stays the same; small or
// sharp ones (sparks) keep `Full`.
enum class EffectResolution : std::uint8_t { Full, Half, Quarter };

// How a particle is drawn: a quad facing the camera, roughly world-up, whose
// colour (all four channels, linear) and size (world units) follow gradients
// over age / lifetime; the colour is multiplied by each slot's texture sample.
struct RenderSteps {
  Gradient<glm::vec4> color;
  Gradient<float> size;
  std::vector<std::string> texture_slots;
};

struct EffectAsset {
  std::string name;
  std::uint32_t capacity = 2048;  // the most particles alive at once
  float rate = 0.0f;              // particles per second, without end
  SpawnSteps spawn;
  UpdateSteps update;
  RenderSteps render;
  EffectBlend blend = EffectBlend::Alpha;
  EffectResolution resolution = EffectResolution::Full;
  // Off: simulated in every frame, seen or not.
  bool simulate_only_visible = true;

  // How far from the emitter a particle can get (its size included): the
  // radius of the sphere that must touch a view for the effect to run.
  float reach() const;
};

// Component: the entity emits the effect at its world position.
struct ParticleEffect {
  Handle<EffectAsset> handle;
};

// Component: images bound to the effect's texture slots, in order (the first
// `kMaxTextureSlots` are drawn). A slot without an image, or whose image is
// not on the GPU yet, samples white.
struct EffectMaterial {
  std::vector<Handle<render::Image>> images;
};

// One particle as the ring holds it (and as the GPU buffer lays it out).
struct ParticleState {
  glm::vec3 position{0.0f};
  float age = 0.0f;
  glm::vec3 velocity{0.0f};
  float lifetime = 0.0f;  // 0: a slot never used
  bool alive() const { return age < lifetime; }
};
static_assert(sizeof(ParticleState) == 32);

// What one step touches: the run of slots that may hold live particles
// (the newborn included), and among them the slots that receive this step's
// newborn particles with the running number of the first of them.
struct StepParams {
  glm::vec3 emitter{0.0f};
  float dt = 0.0f;
  std::uint32_t active_first = 0;  // slot where the run starts (it wraps)
  std::uint32_t active_count = 0;  // at most the capacity
  std::uint32_t spawn_first = 0;   // slot of the first new particle
  std::uint32_t spawn_count = 0;   // at most the capacity
  std::uint32_t spawn_index = 0;   // the first new particle's number since the ring was made
};

// The random number `k` (0 … 6) of particle number `index`, uniform in [0, 1):
// the compute shader computes the same bits.
float particle_random(std::uint32_t index, std::uint32_t k);

// A newborn particle: what both rings write into a spawned slot.
ParticleState spawn_particle(const SpawnSteps& spawn, glm::vec3 emitter, std::uint32_t index);
// One live particle advanced by `dt`.
void advance_particle(ParticleState& p, const UpdateSteps& update, float dt);

// The ring of one effect instance. `step` turns the emission rate into whole
// particles (the fraction carries over to the next step) and hands the
// simulation to the ring's own form. Slots fill in ring order, so the
// particles that can still be alive are the ones emitted within the longest
// lifetime: only that run of slots is stepped and drawn, whatever the
// capacity.
class ParticleRing {
 public:
  explicit ParticleRing(std::uint32_t capacity) : capacity_(capacity < 1 ? 1 : capacity) {}
  virtual ~ParticleRing() = default;
  ParticleRing(const ParticleRing&) = delete;
  ParticleRing& operator=(const ParticleRing&) = delete;

  // Emits `effect.rate · dt` particles (with the carried fraction) at
  // `emitter`, then moves every other live particle by `dt`.
  void step(const EffectAsset& effect, glm::vec3 emitter, float dt);
  // Every slot of the ring (GPU rings read the buffer back: tests only).
  virtual std::vector<ParticleState> read() const = 0;

  std::uint32_t capacity() const { return capacity_; }
  // Particles emitted since the ring was made.
  std::uint64_t emitted() const { return emitted_; }
  // The run of slots the last step touched: every live particle is in it.
  std::uint32_t active_first() const { return active_first_; }
  std::uint32_t active_count() const { return active_count_; }

 protected:
  virtual void run_step(const EffectAsset& effect, const StepParams& params) = 0;

 private:
  std::uint32_t capacity_;
  std::uint32_t head_ = 0;
  std::uint64_t emitted_ = 0;
  float credit_ = 0.0f;
  double time_ = 0.0;  // simulated seconds
  // (simulated time, particles emitted by then) after recent steps, oldest
  // first: enough to tell which particles are too old to live.
  std::deque<std::pair<double, std::uint64_t>> history_;
  std::uint32_t active_first_ = 0;
  std::uint32_t active_count_ = 0;
};

// The step on the processor.
class CpuParticleRing final : public ParticleRing {
 public:
  explicit CpuParticleRing(std::uint32_t capacity);
  std::vector<ParticleState> read() const override { return particles_; }

 protected:
  void run_step(const EffectAsset& effect, const StepParams& params) override;

 private:
  std::vector<ParticleState> particles_;
};

// Summary of a ring's live particles, to compare rings.
struct RingStats {
  std::size_t alive = 0;
  glm::vec3 mean_offset{0.0f};  // from the emitter
  glm::vec3 mean_velocity{0.0f};
  glm::vec3 min_velocity{0.0f}, max_velocity{0.0f};
  float max_distance = 0.0f;  // from the emitter
  float min_lifetime = 0.0f, max_lifetime = 0.0f;
};
RingStats ring_stats(const std::vector<ParticleState>& particles, glm::vec3 emitter);

// The pass order label of the effects' drawing: after the transparent items.
enum class EffectsPass { Draw };

// This frame's instances as the extraction wrote them for the pass.
struct ExtractedEffect {
  Entity entity;
  std::shared_ptr<const EffectAsset> effect;
  glm::vec3 position{0.0f};
  std::vector<render::AssetKey> images;  // by slot
};
struct ExtractedEffects {
  std::vector<ExtractedEffect> instances;
  float dt = 0.0f;
  std::uint64_t frame = 0;
};

// What the pass did in the last frame drawn, for diagnostics and tests: the
// counts are written on the frame thread while drawing.
struct EffectsFrameCounts {
  std::uint32_t rings = 0;      // instances with a ring on the GPU
  std::uint32_t simulated = 0;  // rings stepped
  std::uint32_t drawn = 0;      // instances drawn, over all views
  std::uint32_t reduced = 0;    // of them, drawn at reduced resolution
  std::uint32_t quads = 0;      // of them, drawn also (or only) as quads
};
struct EffectsDiagnostics {
  std::shared_ptr<EffectsFrameCounts> last = std::make_shared<EffectsFrameCounts>();
};

// Last, before drawing: every visible instance with its asset, position and images.
void extract_effects(Query<Entity, const ParticleEffect&, const EffectMaterial*, const GlobalTransform&,
                           const InheritedVisibility*>
                         instances,
                     Res<Assets<EffectAsset>> effects, Res<Time> time, ResMut<ExtractedEffects> out);

// Registers the effect store, the extraction and the drawing pass (after
// `render::CorePass::Transparent`). Without a window nothing is simulated.
struct ParticleEffectsPlugin {
  // Off: every particle is drawn as two triangles, as where the GL has no
  // wide points. On, a particle is a point covering its quad's square on
  // screen, and only those too large or too near for a point are quads.
  bool point_sprites = true;
  void build(App& app);
};

}  // namespace engine::effects
