// The particle step on the graphics card.

#include "kelvo/engine/effects/gpu_ring.hpp"

#include <cstring>

#include "kelvo/engine/render/renderer.hpp"

namespace engine::effects {

GpuParticleRing::GpuParticleRing(std::uint32_t capacity, GLuint program) : ParticleRing(capacity), program_(program) {
  // Zeros: lifetime 0 marks every slot unused until the emission reaches it.
  std::vector<ParticleState> zeros(this->capacity());
  buffer_ = render::make_buffer(zeros.data(), zeros.size() * sizeof(ParticleState), GL_DYNAMIC_STORAGE_BIT);
}

void GpuParticleRing::run_step(const EffectAsset& effect, const StepParams& params) {
  glUseProgram(program_);
  glUniform3fv(0, 1, &params.emitter.x);
  glUniform1f(1, params.dt);
  glUniform1ui(2, capacity());
  glUniform1ui(3, params.spawn_first);
  glUniform1ui(4, params.spawn_count);
  glUniform1ui(5, params.spawn_index);
  const SpawnSteps& s = effect.spawn;
  glUniform1f(6, s.ball_radius);
  glUniform3fv(7, 1, &s.velocity_base.x);
  glUniform3fv(8, 1, &s.velocity_spread.x);
  glUniform2f(9, s.lifetime_min, s.lifetime_max);
  glUniform3fv(10, 1, &effect.update.acceleration.x);
  glUniform1f(11, effect.update.drag);
  glUniform1ui(12, params.active_first);
  glUniform1ui(13, params.active_count);
  glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, buffer_.id());
  if (params.active_count > 0) glDispatchCompute((params.active_count + 63) / 64, 1, 1);
  glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, 0);
  // The next step reads what this one wrote; drawing and reading back wait
  // with barriers of their own, once for all rings.
  glMemoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT);
}

std::vector<ParticleState> GpuParticleRing::read() const {
  std::vector<ParticleState> out(capacity());
  glMemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT);
  glGetNamedBufferSubData(buffer_.id(), 0, static_cast<GLsizeiptr>(out.size() * sizeof(ParticleState)), out.data());
  return out;
}

kelvo::Result<GLuint> step_program(render::Renderer& renderer) {
  auto p = renderer.compute_program("engine/particles.comp");
  if (!p) return std::unexpected(p.error());
  return static_cast<GLuint>(*p);
}

}  // namespace engine::effects
