// The particle step both rings share: emission bookkeeping, the random
// numbers, birth and motion of one particle, and the processor's ring.

#include "kelvo/engine/effects/effect.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace engine::effects {

namespace {

// PCG's output permutation over one word: a cheap hash whose bits the
// compute shader reproduces exactly with 32-bit unsigned arithmetic.
std::uint32_t pcg_hash(std::uint32_t v) {
  const std::uint32_t state = v * 747796405u + 2891336453u;
  const std::uint32_t word = ((state >> ((state >> 28u) + 4u)) ^ state) * 277803737u;
  return (word >> 22u) ^ word;
}

}  // namespace

float particle_random(std::uint32_t index, std::uint32_t k) {
  const std::uint32_t bits = pcg_hash(pcg_hash(index) + k);
  // The top 24 bits: every value is a float, and 1 is never reached.
  return static_cast<float>(bits >> 8u) * (1.0f / 16777216.0f);
}

ParticleState spawn_particle(const SpawnSteps& spawn, glm::vec3 emitter, std::uint32_t index) {
  const float cos_theta = 2.0f * particle_random(index, 0) - 1.0f;
  const float sin_theta = std::sqrt(std::max(0.0f, 1.0f - cos_theta * cos_theta));
  const float phi = 2.0f * std::numbers::pi_v<float> * particle_random(index, 1);
  // The cube root spreads radii so the ball's volume, not its centre, is uniform.
  const float radius = spawn.ball_radius * std::cbrt(particle_random(index, 2));
  ParticleState p;
  p.position = emitter + radius * glm::vec3(sin_theta * std::cos(phi), cos_theta, sin_theta * std::sin(phi));
  const glm::vec3 d{2.0f * particle_random(index, 3) - 1.0f, 2.0f * particle_random(index, 4) - 1.0f,
                    2.0f * particle_random(index, 5) - 1.0f};
  p.velocity = spawn.velocity_base + spawn.velocity_spread * d;
  p.age = 0.0f;
  p.lifetime = spawn.lifetime_min + (spawn.lifetime_max - spawn.lifetime_min) * particle_random(index, 6);
  return p;
}

void advance_particle(ParticleState& p, const UpdateSteps& update, float dt) {
  p.velocity += update.acceleration * dt;
  p.velocity *= std::exp(-update.drag * dt);
  p.position += p.velocity * dt;
  p.age += dt;
}

float EffectAsset::reach() const {
  float longest = std::max(spawn.lifetime_min, spawn.lifetime_max);
  float speed = glm::length(glm::abs(spawn.velocity_base) + glm::abs(spawn.velocity_spread));
  float size = 0.0f;
  for (const auto& [ratio, s] : render.size.keys) size = std::max(size, std::abs(s));
  return spawn.ball_radius + speed * longest + 0.5f * glm::length(update.acceleration) * longest * longest + size;
}

void ParticleRing::step(const EffectAsset& effect, glm::vec3 emitter, float dt) {
  if (!(dt > 0.0f)) return;
  // Particles emitted at or before this time were older than any lifetime at
  // the last step, so dead; the margin covers the rounding of their ages.
  const double longest = std::max({effect.spawn.lifetime_min, effect.spawn.lifetime_max, 0.0f});
  const double dead_before = time_ - longest - 1e-3;
  std::uint64_t dead = 0;
  while (!history_.empty() && history_.front().first <= dead_before) {
    dead = history_.front().second;
    history_.pop_front();
  }
  if (dead > 0) history_.emplace_front(dead_before, dead);  // keeps the bound for the next step

  credit_ += std::max(effect.rate, 0.0f) * dt;
  const float whole = std::floor(credit_);
  credit_ -= whole;
  StepParams params;
  params.emitter = emitter;
  params.dt = dt;
  // More than a ring's worth in one step would only overwrite itself.
  params.spawn_count = static_cast<std::uint32_t>(std::min(whole, static_cast<float>(capacity_)));
  params.spawn_first = head_;
  params.spawn_index = static_cast<std::uint32_t>(emitted_);
  const std::uint64_t old_live = std::min<std::uint64_t>(emitted_ - dead, capacity_);
  params.active_count = static_cast<std::uint32_t>(std::min<std::uint64_t>(old_live + params.spawn_count, capacity_));
  params.active_first = static_cast<std::uint32_t>((std::uint64_t{head_} + capacity_ - old_live) % capacity_);
  if (old_live + params.spawn_count > capacity_) {
    // The newborn overwrite the oldest: the run is the whole ring from them on.
    params.active_first = head_;
  }
  run_step(effect, params);
  head_ = static_cast<std::uint32_t>((std::uint64_t{head_} + params.spawn_count) % capacity_);
  emitted_ += params.spawn_count;
  time_ += dt;
  history_.emplace_back(time_, emitted_);
  active_first_ = params.active_first;
  active_count_ = params.active_count;
}

CpuParticleRing::CpuParticleRing(std::uint32_t capacity) : ParticleRing(capacity), particles_(this->capacity()) {}

void CpuParticleRing::run_step(const EffectAsset& effect, const StepParams& params) {
  const std::uint32_t cap = capacity();
  for (std::uint32_t i = 0; i < params.active_count; ++i) {
    const std::uint32_t slot = (params.active_first + i) % cap;
    const std::uint32_t offset = (slot + cap - params.spawn_first) % cap;
    ParticleState& p = particles_[slot];
    if (offset < params.spawn_count) {
      p = spawn_particle(effect.spawn, params.emitter, params.spawn_index + offset);
    } else if (p.alive()) {
      advance_particle(p, effect.update, params.dt);
    }
  }
}

RingStats ring_stats(const std::vector<ParticleState>& particles, glm::vec3 emitter) {
  RingStats s;
  bool first = true;
  for (const ParticleState& p : particles) {
    if (!p.alive()) continue;
    ++s.alive;
    const glm::vec3 offset = p.position - emitter;
    s.mean_offset += offset;
    s.mean_velocity += p.velocity;
    s.max_distance = std::max(s.max_distance, glm::length(offset));
    if (first) {
      s.min_velocity = s.max_velocity = p.velocity;
      s.min_lifetime = s.max_lifetime = p.lifetime;
      first = false;
    } else {
      s.min_velocity = glm::min(s.min_velocity, p.velocity);
      s.max_velocity = glm::max(s.max_velocity, p.velocity);
      s.min_lifetime = std::min(s.min_lifetime, p.lifetime);
      s.max_lifetime = std::max(s.max_lifetime, p.lifetime);
    }
  }
  if (s.alive > 0) {
    s.mean_offset /= static_cast<float>(s.alive);
    s.mean_velocity /= static_cast<float>(s.alive);
  }
  return s;
}

std::vector<std::string> particle_slot_defines(std::uint32_t bound_slots) {
  std::vector<std::string> defines;
  for (std::size_t slot = 0; slot < kMaxTextureSlots; ++slot) {
    if ((bound_slots >> slot) & 1u) defines.push_back("PARTICLE_SLOT" + std::to_string(slot));
  }
  return defines;
}

}  // namespace engine::effects
