// The processor's particle ring: emission credit, birth within the spawn
// ranges, motion, and the run of slots that holds every live particle.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kelvo/engine/effects/effect.hpp"

namespace engine::effects {
namespace {

EffectAsset puff(std::uint32_t capacity, float rate) {
  EffectAsset a;
  a.capacity = capacity;
  a.rate = rate;
  a.spawn.ball_radius = 0.5f;
  a.spawn.velocity_base = {0.0f, 1.0f, 0.0f};
  a.spawn.velocity_spread = {0.2f, 0.1f, 0.2f};
  a.spawn.lifetime_min = 0.5f;
  a.spawn.lifetime_max = 1.0f;
  return a;
}

TEST(ParticleRing, EmissionCarriesItsFractionAndIsCappedByTheRing) {
  struct Case {
    const char* what;
    std::uint32_t capacity;
    float rate, dt;
    int steps;
    std::uint64_t emitted;
  };
  const Case cases[] = {
      {"half a particle a frame", 256, 32.0f, 1.0f / 64.0f, 5, 2},
      {"one long frame", 256, 30.0f, 1.0f, 1, 30},
      {"a long frame beyond the ring", 16, 100.0f, 1.0f, 1, 16},
      {"rate 0", 16, 0.0f, 0.5f, 4, 0},
      {"no time", 16, 100.0f, 0.0f, 4, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CpuParticleRing ring(c.capacity);
    const EffectAsset a = puff(c.capacity, c.rate);
    for (int i = 0; i < c.steps; ++i) ring.step(a, {}, c.dt);
    EXPECT_EQ(ring.emitted(), c.emitted);
  }
}

TEST(ParticleRing, NewbornStayInTheirRangesAndMoveByTheirSteps) {
  EffectAsset a = puff(512, 400.0f);
  const glm::vec3 at{10.0f, 20.0f, -5.0f};
  CpuParticleRing ring(512);
  ring.step(a, at, 1.0f);
  std::size_t n = 0;
  glm::vec3 mean{0.0f};
  for (const ParticleState& p : ring.read()) {
    if (!p.alive()) continue;
    ++n;
    mean += p.position - at;
    EXPECT_LE(glm::length(p.position - at), 0.5f + 1e-5f);
    EXPECT_EQ(p.age, 0.0f);
    EXPECT_GE(p.lifetime, 0.5f);
    EXPECT_LT(p.lifetime, 1.0f);
    EXPECT_LE(std::abs(p.velocity.x), 0.2f);
    EXPECT_GE(p.velocity.y, 0.9f);
    EXPECT_LT(p.velocity.y, 1.1f);
  }
  EXPECT_EQ(n, 400u);
  // Uniform in the ball's volume: centred, and most points far from the centre.
  EXPECT_LT(glm::length(mean / static_cast<float>(n)), 0.06f);

  // Acceleration first, then drag, then the position.
  ParticleState p{{0, 0, 0}, 0.0f, {1, 0, 0}, 2.0f};
  advance_particle(p, UpdateSteps{{0, -10, 0}, 0.0f}, 0.1f);
  EXPECT_FLOAT_EQ(p.velocity.y, -1.0f);
  EXPECT_FLOAT_EQ(p.position.y, -0.1f);
  EXPECT_FLOAT_EQ(p.age, 0.1f);
  ParticleState q{{0, 0, 0}, 0.0f, {2, 0, 0}, 2.0f};
  advance_particle(q, UpdateSteps{{}, 0.5f}, 1.0f);
  EXPECT_NEAR(q.velocity.x, 2.0f * std::exp(-0.5f), 1e-6f) << "drag slows without turning";
  EXPECT_EQ(q.velocity.y, 0.0f);
}

TEST(ParticleRing, OnlyTheRunOfPossiblyLiveSlotsIsSteppedAndEveryLiveOneIsInIt) {
  struct Case {
    const char* what;
    std::uint32_t capacity;
    float rate;
  };
  const Case cases[] = {{"far below the capacity", 2048, 60.0f}, {"the ring wraps", 64, 200.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const EffectAsset a = puff(c.capacity, c.rate);
    CpuParticleRing ring(c.capacity);
    std::uint32_t most = 0;
    for (int frame = 0; frame < 300; ++frame) {
      ring.step(a, {}, frame % 7 == 0 ? 0.05f : 1.0f / 60.0f);
      most = std::max(most, ring.active_count());
      const auto slots = ring.read();
      for (std::uint32_t s = 0; s < c.capacity; ++s) {
        if (!slots[s].alive()) continue;
        const std::uint32_t from_first = (s + c.capacity - ring.active_first()) % c.capacity;
        ASSERT_LT(from_first, ring.active_count()) << "live slot " << s << " outside the run, frame " << frame;
      }
    }
    // Within the longest lifetime (1 s) and a long frame's worth more.
    EXPECT_LE(most, std::min<std::uint32_t>(c.capacity, static_cast<std::uint32_t>(c.rate * 1.1f) + 4));
  }
}

TEST(ParticleRing, GradientsInterpolateBetweenKeysAndHoldPastTheEnds) {
  Gradient<glm::vec4> g;
  g.add(0.0f, {1, 0, 0, 1}).add(0.5f, {0, 1, 0, 0.5f}).add(1.0f, {0, 0, 1, 0});
  EXPECT_EQ(g.sample(-1.0f), glm::vec4(1, 0, 0, 1));
  EXPECT_EQ(g.sample(0.25f), glm::vec4(0.5f, 0.5f, 0, 0.75f));
  EXPECT_EQ(g.sample(0.75f), glm::vec4(0, 0.5f, 0.5f, 0.25f));
  EXPECT_EQ(g.sample(2.0f), glm::vec4(0, 0, 1, 0));
  EXPECT_EQ(Gradient<float>{}.sample(0.5f), 0.0f);
}

// Each draw's program samples exactly the slots that have an image: a slot
// left out draws white where the image should show, a slot put in samples an
// unbound unit.
TEST(ParticleSlotDefines, OneDefinePerBoundSlotInSlotOrder) {
  struct Case {
    std::uint32_t bound;
    std::vector<std::string> defines;
  };
  const Case cases[] = {
      {0b0000u, {}},
      {0b0001u, {"PARTICLE_SLOT0"}},
      {0b0100u, {"PARTICLE_SLOT2"}},
      {0b1000u, {"PARTICLE_SLOT3"}},
      {0b1010u, {"PARTICLE_SLOT1", "PARTICLE_SLOT3"}},
      {0b1111u, {"PARTICLE_SLOT0", "PARTICLE_SLOT1", "PARTICLE_SLOT2", "PARTICLE_SLOT3"}},
      // Only the first four slots are drawn.
      {0b110001u, {"PARTICLE_SLOT0"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(particle_slot_defines(c.bound), c.defines) << "bound slots " << c.bound;
  }
}

}  // namespace
}  // namespace engine::effects
