// The five GPU effects on the software renderer: the compute step read back
// after warm-up against the processor's step, in world axes at the planet's
// equator, and "h:smoke" drawn over a dark quad through the composite plugin.

#include <gtest/gtest.h>

#include <chrono>

#include "composite/gpu_effects.hpp"
#include "composite/plugin.hpp"
#include "kelvo/engine/effects/gpu_ring.hpp"
#include "kelvo/engine/render/components.hpp"
#include "kelvo/testing/gl_render.hpp"
#include "kelvo/testing/gl_render_test.hpp"

namespace game::composite {
namespace {

using namespace std::chrono_literals;
using engine::effects::CpuParticleRing;
using engine::effects::GpuParticleRing;
using engine::effects::RingStats;
using engine::effects::ring_stats;

class GpuEffectsStep : public kelvo::testing::GlRenderTest<16> {};

TEST_F(GpuEffectsStep, WarmedUpRingsMatchTheProcessorAndMoveAlongWorldY) {
  auto program = engine::effects::step_program(*renderer_);
  ASSERT_TRUE(program) << program.error().chain();
  // On the equator the ground's normal is world +X: the effects still rise
  // and fall along world Y.
  const glm::vec3 equator{12742.0f, 0.0f, 0.0f};
  for (std::size_t i = 0; i < GPU_EFFECT_KEYS.size(); ++i) {
    SCOPED_TRACE(GPU_EFFECT_KEYS[i]);
    const auto effect = gpu_effect(i);
    GpuParticleRing gpu(effect.capacity, *program);
    CpuParticleRing cpu(effect.capacity);
    for (int frame = 0; frame < 240; ++frame) {
      gpu.step(effect, equator, 1.0f / 60.0f);
      cpu.step(effect, equator, 1.0f / 60.0f);
    }
    const RingStats g = ring_stats(gpu.read(), equator);
    const RingStats c = ring_stats(cpu.read(), equator);
    // Live particles: near R × the mean lifetime, far below the capacity.
    const float mean_life = (effect.spawn.lifetime_min + effect.spawn.lifetime_max) / 2.0f;
    EXPECT_NEAR(static_cast<float>(g.alive), effect.rate * mean_life, 0.2f * effect.rate * mean_life);
    EXPECT_EQ(g.alive, c.alive);
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(g.mean_offset[k], c.mean_offset[k], 0.01f);
      EXPECT_NEAR(g.mean_velocity[k], c.mean_velocity[k], 0.01f);
    }
    EXPECT_NEAR(g.max_distance, c.max_distance, 0.01f);
    EXPECT_LE(g.max_distance, effect.reach());
    EXPECT_GE(g.min_lifetime, effect.spawn.lifetime_min - 1e-4f);
    EXPECT_LE(g.max_lifetime, effect.spawn.lifetime_max + 1e-4f);
    const glm::vec3 bound = glm::abs(effect.spawn.velocity_base) + effect.spawn.velocity_spread;
    const float pull = std::abs(effect.update.acceleration.y) * effect.spawn.lifetime_max;
    for (int k = 0; k < 3; ++k) {
      const float slack = k == 1 ? pull : 0.0f;
      EXPECT_LE(std::abs(g.min_velocity[k]), bound[k] + slack + 1e-4f) << k;
      EXPECT_LE(std::abs(g.max_velocity[k]), bound[k] + slack + 1e-4f) << k;
    }
    // Sideways the cloud stays centred on the emitter, not on the ground's normal.
    EXPECT_LT(std::abs(g.mean_offset.x), 0.1f);
    EXPECT_LT(std::abs(g.mean_offset.z), 0.1f);
    if (i == 2) {
      // Sparks burst both ways and are pulled down.
      EXPECT_LT(g.min_velocity.y, 0.0f);
      EXPECT_GT(g.max_velocity.y, 0.0f);
      EXPECT_LT(g.mean_velocity.y, -0.5f);
      EXPECT_LT(g.mean_offset.y, 0.0f);
    } else {
      EXPECT_GT(g.mean_offset.y, 0.0f);
      EXPECT_GT(g.mean_velocity.y, 0.0f);
      if (i == 4) EXPECT_LT(g.mean_velocity.y, effect.spawn.velocity_base.y) << "dust is pulled down";
    }
  }
}

TEST(GpuEffectsPicture, SmokeShowsSoftBlendedSpritesAboveItsEmitter) {
  engine::render::Image picture;
  std::uint32_t drawn = 0;
  {
    engine::App app;
    kelvo::testing::add_offscreen_render_plugins(app, {.size = {320, 240}});
    app.add_plugins(CompositePlugin{});
    auto grab = kelvo::testing::grab_after(app, engine::render::CorePass::Tonemap);
    engine::World& w = app.world();
    using namespace engine::render;
    w.spawn(engine::Transform::from_xyz(0, 0.9f, 3.2f).looking_at({0, 0.9f, 0}, {0, 1, 0}),
            engine::GlobalTransform{}, Camera3d{.clear_color = {0.3f, 0.35f, 0.45f, 1.0f}});
    StandardMaterial dark;
    dark.base_color = {0.03f, 0.03f, 0.04f, 1.0f};
    dark.unlit = true;
    auto quad = w.resource_mut<engine::Assets<Mesh>>()->add(Mesh::quad({1.2f, 1.2f}));
    auto mat = w.resource_mut<engine::Assets<Material>>()->add(Material::from_standard(dark));
    const auto back = engine::Transform::from_xyz(0, 0.9f, -0.4f);
    w.spawn(back, engine::GlobalTransform(back), Mesh3d{quad}, MeshMaterial3d{mat});
    const auto at = engine::Transform::from_xyz(0, 0.1f, 0);
    w.spawn(at, engine::GlobalTransform(at), CompositeEmitter{"h:smoke", {1, 1, 1, 1}, 1.0f});
    for (int i = 0; i < 90; ++i) app.update(33ms);
    picture = grab->picture;
    drawn = w.resource<engine::effects::EffectsDiagnostics>()->last->drawn;
  }
  ASSERT_EQ(picture.width, 320u);
  auto kept = kelvo::testing::keep_picture(picture, "gpu_smoke_over_dark_quad");
  EXPECT_TRUE(kept) << kept.error().chain();
  EXPECT_EQ(drawn, 1u);
  // Where the emitter stands and above it: the plume over the dark quad; at
  // the quad's bottom corners nothing but the quad.
  auto mean_luma = [&](int x0, int y0, int x1, int y1) {
    float sum = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) sum += kelvo::testing::luma(picture, x, y);
    return sum / static_cast<float>((x1 - x0) * (y1 - y0));
  };
  const float quad_corner = mean_luma(80, 200, 100, 215);
  const float quad_top = mean_luma(70, 30, 90, 45);
  const float plume = mean_luma(150, 60, 170, 150);
  // The unlit dark quad, once tonemapped and encoded.
  EXPECT_LT(quad_corner, 60.0f);
  EXPECT_NEAR(quad_top, quad_corner, 3.0f);
  EXPECT_GT(plume, quad_corner + 15.0f) << "smoke above the emitter";
  // Soft and blended: the smoke's alpha stays far below one, so no sprite
  // covers the quad with full grey.
  float brightest = 0;
  for (int y = 0; y < 240; ++y)
    for (int x = 100; x < 220; ++x) brightest = std::max(brightest, kelvo::testing::luma(picture, x, y));
  EXPECT_LT(brightest, 200.0f);
}

// The five effects side by side, as the game draws them (all but the sparks
// at reduced resolution) and every one at full size: the same picture up to
// a softer rim.
TEST(GpuEffectsPicture, TheFiveEffectsLookAsTheyWouldDrawnAtFullSize) {
  auto shoot = [](bool all_full) {
    engine::App app;
    kelvo::testing::add_offscreen_render_plugins(app, {.size = {640, 360}});
    app.add_plugins(CompositePlugin{});
    auto grab = kelvo::testing::grab_after(app, engine::render::CorePass::Tonemap);
    engine::World& w = app.world();
    w.spawn(engine::Transform::from_xyz(0, 1.5f, 6.0f).looking_at({0, 0.8f, 0}, {0, 1, 0}), engine::GlobalTransform{},
            engine::render::Camera3d{.clear_color = {0.3f, 0.35f, 0.45f, 1.0f}});
    app.update(33ms);  // start-up: the effect assets
    if (all_full) {
      auto& store = *w.resource_mut<engine::Assets<engine::effects::EffectAsset>>();
      for (const auto& [key, handle] : w.resource<GpuEffects>()->effects) {
        store.get_mut(handle)->resolution = engine::effects::EffectResolution::Full;
      }
    }
    for (int i = 0; i < 5; ++i) {
      const auto t = engine::Transform::from_xyz(static_cast<float>(i) * 1.2f - 2.4f, 0.0f, 0.0f);
      w.spawn(t, engine::GlobalTransform(t), CompositeEmitter{std::string(GPU_EFFECT_KEYS[i]), {1, 1, 1, 1}, 1.0f});
    }
    for (int i = 0; i < 90; ++i) app.update(33ms);
    return std::pair{grab->picture, *w.resource<engine::effects::EffectsDiagnostics>()->last};
  };
  const auto [full, full_counts] = shoot(true);
  const auto [drawn, counts] = shoot(false);
  EXPECT_EQ(full_counts.reduced, 0u);
  EXPECT_EQ(counts.drawn, 5u);
  EXPECT_EQ(counts.reduced, 4u) << "all but the sparks";
  for (const auto& [picture, name] : {std::pair{&full, "gpu_effects_all_full_size"}, std::pair{&drawn, "gpu_effects_as_drawn"}}) {
    auto kept = kelvo::testing::keep_picture(*picture, name);
    EXPECT_TRUE(kept) << kept.error().chain();
  }
  ASSERT_EQ(drawn.width, full.width);
  float sum = 0, worst = 0;
  for (int y = 0; y < static_cast<int>(full.height); ++y) {
    for (int x = 0; x < static_cast<int>(full.width); ++x) {
      const float d = std::abs(kelvo::testing::luma(full, x, y) - kelvo::testing::luma(drawn, x, y));
      sum += d;
      worst = std::max(worst, d);
    }
  }
  EXPECT_LT(sum / static_cast<float>(full.width * full.height), 0.2f);
  EXPECT_LT(worst, 24.0f);
}

}  // namespace
}  // namespace game::composite
