#pragma once
// The particle step in a compute shader ("engine/particles.comp"). Rings
// live in a `GpuParticlePool`: one storage buffer of `ParticleState` holding
// every ring's slots, each ring a run of its own. A ring's step is queued;
// the pool's `dispatch` steps every queued ring in one compute dispatch over
// a table of the steps, then one barrier. On a software GL each dispatch is
// run to its end before the next, with a fixed cost of its own, so twenty
// rings stepped apart cost twenty of them. The effect's quads read the same
// buffer as storage. Needs the GL context current.

#include <memory>
#include <vector>

#include "kelvo/base/error.hpp"
#include "kelvo/engine/effects/effect.hpp"
#include "kelvo/engine/render/gl.hpp"

namespace engine::render {
class Renderer;
}

namespace engine::effects {

class GpuParticleRing;

class GpuParticlePool {
 public:
  // `program`: the linked "engine/particles.comp" (see `step_program`).
  explicit GpuParticlePool(GLuint program);
  GpuParticlePool(const GpuParticlePool&) = delete;
  GpuParticlePool& operator=(const GpuParticlePool&) = delete;

  // Runs the steps queued since the last dispatch, then makes what they
  // wrote visible to storage reads (the next steps, the draws). Nothing
  // queued: nothing runs.
  void dispatch();
  // Every ring's slots (a ring's slot s is the pool's slot
  // `ring.first_slot() + s`). Another ring made later may move the slots to
  // a new, larger buffer, so take it after the rings are made.
  GLuint buffer() const { return buffer_.id(); }
  // The slots the buffer holds, and those under some ring or hole below the
  // last ring (every slot a ring can use lies under `used_slots`).
  std::uint32_t slots() const { return slots_; }
  std::uint32_t used_slots() const { return used_; }
  // Steps waiting for `dispatch`.
  std::size_t queued() const { return queued_.size(); }

 private:
  friend class GpuParticleRing;
  // One queued step as the shader reads it (std430).
  struct Step {
    glm::vec4 emitter_dt;
    glm::vec4 velocity_base_radius;
    glm::vec4 velocity_spread_drag;
    glm::vec4 acceleration;
    glm::vec4 lifetime;  // min, max
    glm::uvec4 slots;    // first slot in the pool, capacity, spawn_first, spawn_count
    glm::uvec4 run;      // spawn_index, active_first, active_count, first work group
  };
  static_assert(sizeof(Step) == 112);

  // A run of `count` slots, zeroed (lifetime 0 marks them unused); the
  // buffer grows when no hole fits, keeping every ring's slots.
  std::uint32_t allocate(std::uint32_t count);
  // Gives the slots back and drops the ring's queued step, which would
  // otherwise write over a ring made in its place.
  void release(const GpuParticleRing* ring, std::uint32_t first, std::uint32_t count);
  // A ring's step; a ring stepped again before the dispatch runs the first
  // step at once, so each step sees the one before.
  void queue(const GpuParticleRing* ring, const EffectAsset& effect, const StepParams& params);

  GLuint program_;
  render::GlBuffer buffer_;
  std::uint32_t slots_ = 0;
  std::uint32_t used_ = 0;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> holes_;  // (first, count), by first, none touching
  std::vector<Step> queued_;
  std::vector<const GpuParticleRing*> queued_rings_;
  render::GlBuffer table_;
  std::size_t table_steps_ = 0;
};

class GpuParticleRing final : public ParticleRing {
 public:
  // A ring in a pool of its own, stepped at once (one dispatch a step).
  GpuParticleRing(std::uint32_t capacity, GLuint program);
  // A ring in `pool`, stepped at the pool's next dispatch; the pool
  // outlives the ring.
  GpuParticleRing(std::uint32_t capacity, GpuParticlePool& pool);
  ~GpuParticleRing() override;
  // Runs the pool's queued steps first.
  std::vector<ParticleState> read() const override;
  // The buffer holding the ring's slots, read by the quads' vertex shader
  // as storage from `first_slot` on (after the pool's dispatch).
  GLuint buffer() const { return pool_->buffer(); }
  std::uint32_t first_slot() const { return first_; }

 protected:
  void run_step(const EffectAsset& effect, const StepParams& params) override;

 private:
  std::unique_ptr<GpuParticlePool> own_;  // a ring on its own
  GpuParticlePool* pool_;
  std::uint32_t first_;
};

// The renderer's compute program of the step.
kelvo::Result<GLuint> step_program(render::Renderer& renderer);

}  // namespace engine::effects
