#pragma once
// The particle step in a compute shader ("engine/particles.comp"): one
// storage buffer of `ParticleState` per instance, one invocation per slot.
// The effect's quads read the same buffer as storage. Needs the GL
// context current.

#include "kelvo/base/error.hpp"
#include "kelvo/engine/effects/effect.hpp"
#include "kelvo/engine/render/gl.hpp"

namespace engine::render {
class Renderer;
}

namespace engine::effects {

class GpuParticleRing final : public ParticleRing {
 public:
  // `program`: the linked "engine/particles.comp" (see `step_program`).
  GpuParticleRing(std::uint32_t capacity, GLuint program);
  std::vector<ParticleState> read() const override;
  // The ring's slots, read by the quads' vertex shader as a storage
  // buffer: drawing from it after a step needs
  // `glMemoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT)` first (one for any
  // number of rings).
  GLuint buffer() const { return buffer_.id(); }

 protected:
  void run_step(const EffectAsset& effect, const StepParams& params) override;

 private:
  GLuint program_;
  render::GlBuffer buffer_;
};

// The renderer's compute program of the step.
kelvo::Result<GLuint> step_program(render::Renderer& renderer);

}  // namespace engine::effects
