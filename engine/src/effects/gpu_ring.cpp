// The particle step on the graphics card: rings pooled in one buffer and
// stepped together.

#include "kelvo/engine/effects/gpu_ring.hpp"

#include <algorithm>
#include <cstring>

#include "kelvo/engine/render/renderer.hpp"

namespace engine::effects {

namespace {

constexpr std::uint32_t kGroupSize = 64;  // the shader's local size
// The fewest work groups a dispatch may hold in x (GL's least maximum).
constexpr std::uint32_t kMostGroups = 65535;

}  // namespace

GpuParticlePool::GpuParticlePool(GLuint program) : program_(program) {}

std::uint32_t GpuParticlePool::allocate(std::uint32_t count) {
  // The copy and the clear below come after steps that wrote the slots.
  glMemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT);
  std::uint32_t first = used_;
  auto hole = std::find_if(holes_.begin(), holes_.end(), [&](const auto& h) { return h.second >= count; });
  if (hole != holes_.end()) {
    first = hole->first;
    hole->first += count;
    hole->second -= count;
    if (hole->second == 0) holes_.erase(hole);
  } else {
    used_ += count;
    if (used_ > slots_) {
      // Doubling keeps the copies few as rings come; the old slots move
      // over as they are, so every ring keeps its particles.
      const std::uint32_t grown = std::max(used_, slots_ * 2);
      render::GlBuffer bigger = render::make_buffer(nullptr, std::size_t{grown} * sizeof(ParticleState), 0);
      if (slots_ > 0) {
        glCopyNamedBufferSubData(buffer_.id(), bigger.id(), 0, 0,
                                 static_cast<GLsizeiptr>(std::size_t{slots_} * sizeof(ParticleState)));
      }
      buffer_ = std::move(bigger);
      slots_ = grown;
    }
  }
  // A ring made where another was must not start with its particles.
  glClearNamedBufferSubData(buffer_.id(), GL_R32UI, static_cast<GLintptr>(std::size_t{first} * sizeof(ParticleState)),
                            static_cast<GLsizeiptr>(std::size_t{count} * sizeof(ParticleState)), GL_RED_INTEGER,
                            GL_UNSIGNED_INT, nullptr);
  return first;
}

void GpuParticlePool::release(const GpuParticleRing* ring, std::uint32_t first, std::uint32_t count) {
  for (std::size_t i = 0; i < queued_rings_.size();) {
    if (queued_rings_[i] == ring) {
      queued_rings_.erase(queued_rings_.begin() + static_cast<std::ptrdiff_t>(i));
      queued_.erase(queued_.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      ++i;
    }
  }
  auto at = std::lower_bound(holes_.begin(), holes_.end(), first, [](const auto& h, std::uint32_t f) { return h.first < f; });
  at = holes_.insert(at, {first, count});
  // Joined with the holes it touches, and given back to the end if it is last.
  if (auto next = at + 1; next != holes_.end() && at->first + at->second == next->first) {
    at->second += next->second;
    holes_.erase(next);
  }
  if (at != holes_.begin()) {
    if (auto before = at - 1; before->first + before->second == at->first) {
      before->second += at->second;
      at = holes_.erase(at) - 1;
    }
  }
  if (at->first + at->second == used_) {
    used_ = at->first;
    holes_.erase(at);
  }
}

void GpuParticlePool::queue(const GpuParticleRing* ring, const EffectAsset& effect, const StepParams& params) {
  if (std::find(queued_rings_.begin(), queued_rings_.end(), ring) != queued_rings_.end()) dispatch();
  if (params.active_count == 0) return;
  const SpawnSteps& s = effect.spawn;
  Step step;
  step.emitter_dt = glm::vec4(params.emitter, params.dt);
  step.velocity_base_radius = glm::vec4(s.velocity_base, s.ball_radius);
  step.velocity_spread_drag = glm::vec4(s.velocity_spread, effect.update.drag);
  step.acceleration = glm::vec4(effect.update.acceleration, 0.0f);
  step.lifetime = glm::vec4(s.lifetime_min, s.lifetime_max, 0.0f, 0.0f);
  step.slots = glm::uvec4(ring->first_slot(), ring->capacity(), params.spawn_first, params.spawn_count);
  step.run = glm::uvec4(params.spawn_index, params.active_first, params.active_count, 0u);
  queued_.push_back(step);
  queued_rings_.push_back(ring);
}

void GpuParticlePool::dispatch() {
  if (queued_.empty()) return;
  // Each step's invocations start at a work group of their own: the shader
  // finds its step from the group alone.
  std::uint32_t groups = 0;
  for (Step& s : queued_) {
    s.run.w = groups;
    groups += (s.run.z + kGroupSize - 1) / kGroupSize;
  }
  if (queued_.size() > table_steps_) {
    table_steps_ = std::max(queued_.size(), table_steps_ * 2);
    table_ = render::make_buffer(nullptr, table_steps_ * sizeof(Step), GL_DYNAMIC_STORAGE_BIT);
  }
  glNamedBufferSubData(table_.id(), 0, static_cast<GLsizeiptr>(queued_.size() * sizeof(Step)), queued_.data());
  glUseProgram(program_);
  glUniform1ui(0, static_cast<GLuint>(queued_.size()));
  glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, buffer_.id());
  glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 1, table_.id());
  for (std::uint32_t base = 0; base < groups; base += kMostGroups) {
    glUniform1ui(1, base);
    glDispatchCompute(std::min(groups - base, kMostGroups), 1, 1);
  }
  glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, 0);
  glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 1, 0);
  queued_.clear();
  queued_rings_.clear();
  // The next step and the draws read what this one wrote.
  glMemoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT);
}

GpuParticleRing::GpuParticleRing(std::uint32_t capacity, GLuint program)
    : ParticleRing(capacity), own_(std::make_unique<GpuParticlePool>(program)), pool_(own_.get()),
      first_(pool_->allocate(this->capacity())) {}

GpuParticleRing::GpuParticleRing(std::uint32_t capacity, GpuParticlePool& pool)
    : ParticleRing(capacity), pool_(&pool), first_(pool_->allocate(this->capacity())) {}

GpuParticleRing::~GpuParticleRing() { pool_->release(this, first_, capacity()); }

void GpuParticleRing::run_step(const EffectAsset& effect, const StepParams& params) {
  pool_->queue(this, effect, params);
  if (own_) pool_->dispatch();
}

std::vector<ParticleState> GpuParticleRing::read() const {
  pool_->dispatch();
  std::vector<ParticleState> out(capacity());
  glMemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT);
  glGetNamedBufferSubData(pool_->buffer(), static_cast<GLintptr>(std::size_t{first_} * sizeof(ParticleState)),
                          static_cast<GLsizeiptr>(out.size() * sizeof(ParticleState)), out.data());
  return out;
}

kelvo::Result<GLuint> step_program(render::Renderer& renderer) {
  auto p = renderer.compute_program("engine/particles.comp");
  if (!p) return std::unexpected(p.error());
  return static_cast<GLuint>(*p);
}

}  // namespace engine::effects
