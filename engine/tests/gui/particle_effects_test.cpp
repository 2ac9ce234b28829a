// GPU particle effects: the compute step against the processor's step slot
// by slot, and the effects pass in an app (simulated only in view, drawn
// blended over the scene, rings going with their entities).

#include <gtest/gtest.h>

#include <chrono>

#include "kelvo/engine/asset.hpp"
#include "kelvo/engine/effects/effect.hpp"
#include "kelvo/engine/effects/gpu_ring.hpp"
#include "kelvo/engine/render/components.hpp"
#include "kelvo/testing/gl_render.hpp"
#include "kelvo/testing/gl_render_test.hpp"

namespace engine::effects {
namespace {

using namespace std::chrono_literals;

EffectAsset fountain(std::uint32_t capacity, float rate) {
  EffectAsset a;
  a.name = "fountain";
  a.capacity = capacity;
  a.rate = rate;
  a.spawn.ball_radius = 0.1f;
  a.spawn.velocity_base = {0.0f, 1.0f, 0.0f};
  a.spawn.velocity_spread = {0.5f, 0.2f, 0.5f};
  a.spawn.lifetime_min = 0.6f;
  a.spawn.lifetime_max = 1.4f;
  a.update.acceleration = {0.0f, -2.0f, 0.0f};
  a.update.drag = 0.5f;
  a.render.color.add(0.0f, {1, 1, 1, 1}).add(1.0f, {1, 1, 1, 0});
  a.render.size.add(0.0f, 0.3f).add(1.0f, 0.1f);
  return a;
}

class GpuRing : public kelvo::testing::GlRenderTest<16> {};

TEST_F(GpuRing, ComputeStepMatchesTheProcessorsStepSlotBySlot) {
  auto program = step_program(*renderer_);
  ASSERT_TRUE(program) << program.error().chain();
  struct Case {
    const char* what;
    std::uint32_t capacity;
    float rate;
    std::size_t alive_min, alive_max;
  };
  // Live particles settle near rate × mean lifetime (1 s); a small ring
  // overwrites its oldest slots and stays full.
  const Case cases[] = {
      {"steady", 512, 120.0f, 100, 140}, {"ring wraps", 32, 400.0f, 32, 32}, {"rate 0", 64, 0.0f, 0, 0}};
  const glm::vec3 emitter{3.0f, -1.0f, 2.0f};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const EffectAsset effect = fountain(c.capacity, c.rate);
    GpuParticleRing gpu(c.capacity, *program);
    CpuParticleRing cpu(c.capacity);
    for (int frame = 0; frame < 150; ++frame) {
      // Uneven frames, as a real frame loop gives.
      const float dt = frame % 5 == 0 ? 1.0f / 30.0f : 1.0f / 60.0f;
      gpu.step(effect, emitter, dt);
      cpu.step(effect, emitter, dt);
    }
    EXPECT_EQ(gpu.emitted(), cpu.emitted());
    const auto g = gpu.read();
    const auto p = cpu.read();
    ASSERT_EQ(g.size(), p.size());
    for (std::size_t i = 0; i < g.size(); ++i) {
      SCOPED_TRACE(i);
      ASSERT_EQ(g[i].alive(), p[i].alive());
      if (!p[i].alive()) continue;
      EXPECT_NEAR(g[i].age, p[i].age, 1e-4f);
      EXPECT_NEAR(g[i].lifetime, p[i].lifetime, 1e-5f);
      for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(g[i].position[k], p[i].position[k], 2e-3f);
        EXPECT_NEAR(g[i].velocity[k], p[i].velocity[k], 2e-3f);
      }
    }
    const RingStats s = ring_stats(g, emitter);
    EXPECT_GE(s.alive, c.alive_min);
    EXPECT_LE(s.alive, c.alive_max);
    if (s.alive == 0) continue;
    EXPECT_LE(s.max_distance, effect.reach());
    EXPECT_GE(s.min_lifetime, 0.6f);
    EXPECT_LE(s.max_lifetime, 1.4f);
    // Drag only slows, gravity only pulls down: no particle moves faster
    // sideways than it was born, nor upwards.
    EXPECT_LE(s.max_velocity.x, 0.5f);
    EXPECT_GE(s.min_velocity.x, -0.5f);
    EXPECT_LE(s.max_velocity.y, 1.2f);
  }
}

struct EffectsApp {
  App app;
  World& w = app.world();
  std::shared_ptr<kelvo::testing::Grab> grab;
  Handle<EffectAsset> effect;
  Handle<render::Image> white;
  EffectsApp() {
    kelvo::testing::add_offscreen_render_plugins(app, {.size = {96, 96}});
    app.add_plugins(ParticleEffectsPlugin{});
    grab = kelvo::testing::grab_after(app, render::CorePass::Tonemap);
    w.spawn(Transform::from_xyz(0, 0, 4).looking_at({0, 0, 0}, {0, 1, 0}), GlobalTransform{}, render::Camera3d{});
    EffectAsset a = fountain(256, 200.0f);
    a.update = {};
    a.spawn.velocity_spread = {0.4f, 0.4f, 0.4f};
    a.spawn.velocity_base = {};
    effect = w.resource_mut<Assets<EffectAsset>>()->add(a);
    white = w.resource_mut<Assets<render::Image>>()->add(render::Image::solid(4, 4, 255, 255, 255, 255));
  }
  Entity emitter(glm::vec3 at) { return emitter(at, {white}); }
  Entity emitter(glm::vec3 at, std::vector<Handle<render::Image>> images) {
    const auto t = Transform::from_translation(at);
    return w.spawn(t, GlobalTransform(t), ParticleEffect{effect}, EffectMaterial{std::move(images)});
  }
  EffectsFrameCounts counts() { return *w.resource<EffectsDiagnostics>()->last; }
};

TEST(EffectsPass, SimulatesAndDrawsOnlyWhatIsInViewAndDropsRingsWithTheirEntities) {
  EffectsFrameCounts shown, after_despawn;
  float centre = 0, corner = 0;
  {
    EffectsApp a;
    const Entity seen = a.emitter({0, 0, 0});
    a.emitter({0, 0, 60});  // behind the camera
    for (int i = 0; i < 20; ++i) a.app.update(33ms);
    shown = a.counts();
    centre = kelvo::testing::luma(a.grab->picture, 48, 48);
    corner = kelvo::testing::luma(a.grab->picture, 2, 2);
    a.w.despawn(seen);
    a.app.update(33ms);
    after_despawn = a.counts();
  }
  EXPECT_EQ(shown.rings, 1u) << "the emitter behind the camera has no ring";
  EXPECT_EQ(shown.simulated, 1u);
  EXPECT_EQ(shown.drawn, 1u);
  EXPECT_GT(centre, 60.0f) << "white sprites around the emitter";
  EXPECT_LT(corner, 5.0f);
  EXPECT_EQ(after_despawn.rings, 0u);
  EXPECT_EQ(after_despawn.drawn, 0u);
}

// Every slot that has an image tints the sprites, whichever slot it is; a
// slot without one leaves them as they are.
TEST(EffectsPass, EachBoundTextureSlotTintsTheSpritesAndAnEmptySlotIsWhite) {
  struct Case {
    const char* what;
    std::vector<int> slots;  // 1: the white image, 0: the dark one
    bool dark;
  };
  const Case cases[] = {
      {"one white slot", {1}, false},
      {"no image at all", {}, false},
      {"dark in the second slot", {1, 0}, true},
      {"dark in the last slot", {1, 1, 1, 0}, true},
      {"dark in the first slot", {0}, true},
  };
  float white_centre = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EffectsApp a;
    const Handle<render::Image> dark =
        a.w.resource_mut<Assets<render::Image>>()->add(render::Image::solid(4, 4, 40, 40, 40, 255));
    std::vector<Handle<render::Image>> images;
    for (int s : c.slots) images.push_back(s ? a.white : dark);
    a.emitter({0, 0, 0}, std::move(images));
    for (int i = 0; i < 20; ++i) a.app.update(33ms);
    const float centre = kelvo::testing::luma(a.grab->picture, 48, 48);
    if (white_centre == 0) white_centre = centre;
    if (c.dark) {
      EXPECT_LT(centre, 0.5f * white_centre);
    } else {
      EXPECT_NEAR(centre, white_centre, 0.05f * white_centre);
    }
  }
  EXPECT_GT(white_centre, 60.0f);
}

TEST(EffectsPass, TwoViewsDrawARingThatIsSteppedOnceAFrame) {
  EffectsFrameCounts counts;
  {
    EffectsApp a;
    a.w.spawn(Transform::from_xyz(4, 0, 0).looking_at({0, 0, 0}, {0, 1, 0}), GlobalTransform{},
              render::Camera3d{.order = 1, .clear = false});
    a.emitter({0, 0, 0});
    for (int i = 0; i < 5; ++i) a.app.update(33ms);
    counts = a.counts();
  }
  // A second step in the same frame would run the effect at twice its speed.
  EXPECT_EQ(counts.rings, 1u);
  EXPECT_EQ(counts.simulated, 1u);
  EXPECT_EQ(counts.drawn, 2u);
}

}  // namespace
}  // namespace engine::effects
