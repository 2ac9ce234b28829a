// GPU particle effects: the compute step against the processor's step slot
// by slot, and the effects pass in an app (simulated only in view, drawn
// blended over the scene, rings going with their entities).

#include <gtest/gtest.h>

#include <chrono>

#include "kelvo/engine/asset.hpp"
#include "kelvo/engine/effects/effect.hpp"
#include "kelvo/engine/effects/gpu_ring.hpp"
#include "kelvo/engine/render/components.hpp"
#include "kelvo/engine/render/material.hpp"
#include "kelvo/engine/render/mesh.hpp"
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

// Rings sharing a pool keep their own particles however they come and go:
// each ring's slots match a processor ring with the same history, through a
// ring dropped while its step waited for the dispatch, another made in its
// slots, the buffer growing under the rings, and rings stepped twice
// between dispatches.
TEST_F(GpuRing, PooledRingsKeepTheirOwnParticlesAsRingsComeAndGo) {
  auto program = step_program(*renderer_);
  ASSERT_TRUE(program) << program.error().chain();
  struct Ring {
    const char* name;
    EffectAsset effect;
    glm::vec3 emitter;
    std::unique_ptr<GpuParticleRing> gpu;
    std::unique_ptr<CpuParticleRing> cpu;
  };
  GpuParticlePool pool(*program);
  std::vector<Ring> rings;
  auto make = [&](const char* name, std::uint32_t capacity, float rate, glm::vec3 emitter) -> Ring& {
    Ring r{name, fountain(capacity, rate), emitter, std::make_unique<GpuParticleRing>(capacity, pool),
           std::make_unique<CpuParticleRing>(capacity)};
    // Each ring its own motion, so a step run on another's slots shows.
    r.effect.spawn.velocity_base = {0.0f, 0.5f + 0.1f * static_cast<float>(rings.size()), 0.0f};
    rings.push_back(std::move(r));
    return rings.back();
  };
  auto drop = [&](const char* name) {
    std::erase_if(rings, [&](const Ring& r) { return std::string_view(r.name) == name; });
  };
  auto step_all = [&](float dt) {
    for (Ring& r : rings) {
      r.gpu->step(r.effect, r.emitter, dt);
      r.cpu->step(r.effect, r.emitter, dt);
    }
    // Two steps of one ring in one dispatch would race each other.
    ASSERT_LE(pool.queued(), rings.size());
  };
  // Every ring's slots against its processor twin (reading runs the waiting steps).
  auto compare_all = [&](const char* when) {
    SCOPED_TRACE(when);
    for (const Ring& r : rings) {
      SCOPED_TRACE(r.name);
      EXPECT_EQ(r.gpu->emitted(), r.cpu->emitted());
      const auto g = r.gpu->read();
      const auto p = r.cpu->read();
      ASSERT_EQ(g.size(), p.size());
      std::size_t alive = 0;
      for (std::size_t i = 0; i < g.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(g[i].alive(), p[i].alive());
        if (!p[i].alive()) continue;
        ++alive;
        EXPECT_NEAR(g[i].age, p[i].age, 1e-4f);
        for (int k = 0; k < 3; ++k) {
          ASSERT_NEAR(g[i].position[k], p[i].position[k], 2e-3f);
          ASSERT_NEAR(g[i].velocity[k], p[i].velocity[k], 2e-3f);
        }
      }
      if (r.cpu->emitted() > 0) EXPECT_GT(alive, 0u) << "a ring that emits has particles to compare";
    }
  };
  make("wraps", 64, 300.0f, {1, 0, 0});
  make("steady", 100, 120.0f, {0, 2, 0});
  make("idle", 40, 0.0f, {0, 0, 3});
  for (int frame = 0; frame < 30; ++frame) {
    step_all(1.0f / 60.0f);
    // Every third frame without a dispatch: the next step runs the waiting one first.
    if (frame % 3 != 0) pool.dispatch();
  }
  // Dropped with its step still waiting, and a ring made in its slots.
  const std::uint32_t freed = rings[1].gpu->first_slot();
  step_all(1.0f / 60.0f);
  drop("steady");
  Ring& in_hole = make("in the hole", 60, 50.0f, {-2, 0, 0});
  ASSERT_EQ(in_hole.gpu->first_slot(), freed);
  ASSERT_EQ(pool.queued(), 1u) << "only the first ring's step waits (the idle one has nothing to step)";
  for (int frame = 0; frame < 15; ++frame) {
    step_all(1.0f / 30.0f);
    pool.dispatch();
  }
  compare_all("after a ring took the slots of one gone");
  // More than the buffer holds: it grows, and the rings' slots move with it.
  const std::uint32_t before = pool.slots();
  make("grows", 4 * before, 500.0f, {0, -3, 0});
  ASSERT_GT(pool.slots(), before);
  compare_all("the buffer grown");
  for (int frame = 0; frame < 15; ++frame) {
    step_all(1.0f / 60.0f);
    pool.dispatch();
  }
  // The first ring's slots reused by a ring that fits them.
  drop("wraps");
  Ring& first = make("first slots", 64, 150.0f, {3, 3, 3});
  ASSERT_EQ(first.gpu->first_slot(), 0u);
  for (int frame = 0; frame < 20; ++frame) step_all(1.0f / 60.0f);
  compare_all("at the end");
  // The dropped rings' slots are free again: only the growth remains past them.
  rings.clear();
  EXPECT_EQ(pool.used_slots(), 0u);
}

struct EffectsApp {
  App app;
  World& w = app.world();
  std::shared_ptr<kelvo::testing::Grab> grab;
  Handle<EffectAsset> effect;
  Handle<render::Image> white;
  explicit EffectsApp(glm::uvec2 size = {96, 96}, ParticleEffectsPlugin plugin = {}) {
    kelvo::testing::add_offscreen_render_plugins(app, {.size = size});
    app.add_plugins(plugin);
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

// An effect drawn at reduced resolution looks as the full-size one does, and
// geometry nearer than its particles still hides them, up to the block that
// straddles the geometry's edge.
TEST(EffectsPass, AReducedResolutionEffectShowsTheSamePictureBehindNearerGeometry) {
  struct Shot {
    render::Image picture;
    EffectsFrameCounts counts;
  };
  auto shoot = [](bool particles, EffectResolution resolution, glm::uvec2 size) {
    EffectsApp a(size);
    // Large faint sprites, as smoke's, a few dozen pixels across.
    EffectAsset& e = *a.w.resource_mut<Assets<EffectAsset>>()->get_mut(a.effect);
    e.resolution = resolution;
    e.render.size = {};
    e.render.size.add(0.0f, 0.6f).add(1.0f, 1.0f);
    e.render.color = {};
    e.render.color.add(0.0f, {0.9f, 0.9f, 0.9f, 0.35f}).add(1.0f, {0.7f, 0.7f, 0.7f, 0.0f});
    // Soft discs, as the smoke's, so the picture is the blend and not the
    // quads' edges.
    render::Image disc = render::Image::blank(32, 32);
    for (std::uint32_t y = 0; y < 32; ++y) {
      for (std::uint32_t x = 0; x < 32; ++x) {
        const float d = glm::length(glm::vec2(x, y) - 15.5f) / 15.5f;
        std::uint8_t* px = &disc.data[(y * 32 + x) * 4];
        px[0] = px[1] = px[2] = 255;
        px[3] = static_cast<std::uint8_t>(255.0f * glm::clamp(1.0f - d, 0.0f, 1.0f));
      }
    }
    const auto soft = a.w.resource_mut<Assets<render::Image>>()->add(std::move(disc));
    // A mid-grey wall over the left half of the view, between the camera
    // and the emitter.
    render::StandardMaterial grey;
    grey.base_color = {0.2f, 0.2f, 0.2f, 1.0f};
    grey.unlit = true;
    const auto wall = a.w.resource_mut<Assets<render::Mesh>>()->add(render::Mesh::quad({1.0f, 2.0f}));
    const auto mat = a.w.resource_mut<Assets<render::Material>>()->add(render::Material::from_standard(grey));
    const auto at = Transform::from_xyz(-1.0f, 0.0f, 1.0f);
    a.w.spawn(at, GlobalTransform(at), render::Mesh3d{wall}, render::MeshMaterial3d{mat});
    // A dark backdrop behind the emitter: what the cloud covers shows
    // through as much as it would at full size.
    render::StandardMaterial dark;
    dark.base_color = {0.3f, 0.3f, 0.3f, 1.0f};
    dark.unlit = true;
    const auto back = a.w.resource_mut<Assets<render::Mesh>>()->add(render::Mesh::quad({4.0f, 4.0f}));
    const auto back_mat = a.w.resource_mut<Assets<render::Material>>()->add(render::Material::from_standard(dark));
    const auto behind = Transform::from_xyz(0.0f, 0.0f, -1.5f);
    a.w.spawn(behind, GlobalTransform(behind), render::Mesh3d{back}, render::MeshMaterial3d{back_mat});
    if (particles) a.emitter({0, 0, 0}, {soft});
    for (int i = 0; i < 20; ++i) a.app.update(33ms);
    return Shot{a.grab->picture, a.counts()};
  };
  struct Case {
    const char* name;
    EffectResolution resolution;
    glm::uvec2 size;
    float block;  // view pixels per pixel of the target
    float mean, worst;
  };
  // A quarter's blocks only in a view of 720 rows or more; in a smaller
  // one it is drawn as a half.
  const Case cases[] = {
      {"effects_cloud_half", EffectResolution::Half, {96, 96}, 2, 0.4f, 12.0f},
      {"effects_cloud_quarter_small", EffectResolution::Quarter, {96, 96}, 2, 0.4f, 12.0f},
      {"effects_cloud_quarter", EffectResolution::Quarter, {1280, 720}, 4, 0.4f, 12.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Shot wall_only = shoot(false, EffectResolution::Full, c.size);
    const Shot full = shoot(true, EffectResolution::Full, c.size);
    const Shot reduced = shoot(true, c.resolution, c.size);
    EXPECT_EQ(full.counts.reduced, 0u);
    EXPECT_EQ(reduced.counts.drawn, 1u);
    EXPECT_EQ(reduced.counts.reduced, 1u);
    for (const auto& [shot, suffix] : {std::pair{&full, "_full"}, std::pair{&reduced, ""}}) {
      auto kept = kelvo::testing::keep_picture(shot->picture, std::string(c.name) + suffix);
      EXPECT_TRUE(kept) << kept.error().chain();
    }
    const std::uint32_t w = full.picture.width, h = full.picture.height;
    ASSERT_EQ(reduced.picture.width, w);
    ASSERT_EQ(wall_only.picture.width, w);
    float sum = 0, worst = 0, hidden = 0, cloud = 0;
    for (std::uint32_t y = 0; y < h; ++y) {
      for (std::uint32_t x = 0; x < w; ++x) {
        const int xi = static_cast<int>(x), yi = static_cast<int>(y);
        const float f = kelvo::testing::luma(full.picture, xi, yi), d = kelvo::testing::luma(reduced.picture, xi, yi);
        sum += std::abs(f - d);
        // Beside the wall's edge, where the filter reads a target pixel
        // that straddles both sides, the two may differ.
        const float from_edge = static_cast<float>(x) + 0.5f - static_cast<float>(w) / 2.0f;
        if (std::abs(from_edge) <= 2.0f * c.block) continue;
        worst = std::max(worst, std::abs(f - d));
        const float scene = kelvo::testing::luma(wall_only.picture, xi, yi);
        if (from_edge < 0) {
          hidden = std::max(hidden, std::abs(d - scene));
        } else {
          cloud = std::max(cloud, d - scene);
        }
      }
    }
    EXPECT_GT(cloud, 60.0f) << "the cloud shows right of the wall, over the backdrop";
    EXPECT_LT(hidden, 1.0f) << "the wall hides the cloud behind it";
    EXPECT_LT(sum / static_cast<float>(w * h), c.mean) << "mean luma difference from the full-size picture";
    EXPECT_LT(worst, c.worst) << "only the cloud's rim softens";
  }
}

// Points cover each particle's quad on screen and find its texture through
// the quad's plane, so the picture is the quads' one: where the cloud
// straddles the view's edge (a point centred off the view may be dropped
// whole), in a reduced target, and close to the camera, where the particles
// too large or too near for a point are drawn as quads after the others.
TEST(EffectsPass, PointSpritesShowThePictureTheQuadsDo) {
  struct Case {
    const char* name;
    glm::vec3 emitter;
    EffectResolution resolution;
    EffectBlend blend;
    glm::uvec2 size;
    bool some_quads;
    float mean, worst;
  };
  const Case cases[] = {
      {"effects_points_centre", {0.0f, 0.0f, 0.0f}, EffectResolution::Full, EffectBlend::Alpha, {96, 96}, false, 0.05f, 2.0f},
      {"effects_points_view_edge", {-1.6f, 0.8f, 0.0f}, EffectResolution::Full, EffectBlend::Alpha, {96, 96}, false, 0.05f, 2.0f},
      {"effects_points_half", {0.3f, 0.0f, 0.0f}, EffectResolution::Half, EffectBlend::Alpha, {96, 96}, false, 0.05f, 2.0f},
      // Sprites wider than the largest point, some crossing the near plane:
      // quads, drawn after the points rather than among them, so added
      // light, whose sum keeps no order, shows that they are the rest. The
      // sums round apart in the half-float scene by up to a few levels;
      // points standing in for those quads differ by 16.
      {"effects_points_near", {0.1f, 0.0f, 3.5f}, EffectResolution::Full, EffectBlend::Additive, {640, 360}, true, 0.7f, 9.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto shoot = [&](bool point_sprites) {
      EffectsApp a(c.size, ParticleEffectsPlugin{.point_sprites = point_sprites});
      EffectAsset& e = *a.w.resource_mut<Assets<EffectAsset>>()->get_mut(a.effect);
      e.resolution = c.resolution;
      e.blend = c.blend;
      // Half-transparent, so the blend of overlapping sprites shows.
      e.render.color = {};
      const float alpha = c.blend == EffectBlend::Additive ? 0.1f : 0.5f;
      e.render.color.add(0.0f, {1.0f, 0.8f, 0.6f, alpha}).add(1.0f, {0.4f, 0.6f, 1.0f, 0.2f * alpha});
      render::Image disc = render::Image::blank(16, 16);
      for (std::uint32_t y = 0; y < 16; ++y) {
        for (std::uint32_t x = 0; x < 16; ++x) {
          // Lopsided, so a turned or flipped sprite would differ; soft at
          // the rim as the game's sprites are, where a triangle's snapped
          // edge and the point's exact one may take a pixel apart.
          std::uint8_t* px = &disc.data[(y * 16 + x) * 4];
          const float d = glm::length(glm::vec2(x, y) - 7.5f) / 7.5f;
          px[0] = static_cast<std::uint8_t>(40 + 13 * x);
          px[1] = static_cast<std::uint8_t>(40 + 13 * y);
          px[2] = 255;
          px[3] = static_cast<std::uint8_t>(255.0f * glm::clamp(1.2f - d, 0.0f, 1.0f));
        }
      }
      const auto lopsided = a.w.resource_mut<Assets<render::Image>>()->add(std::move(disc));
      a.emitter(c.emitter, {lopsided});
      for (int i = 0; i < 20; ++i) a.app.update(33ms);
      return std::pair{a.grab->picture, a.counts()};
    };
    const auto [quads, quad_counts] = shoot(false);
    const auto [points, counts] = shoot(true);
    EXPECT_EQ(quad_counts.quads, 1u);
    EXPECT_EQ(counts.drawn, 1u);
    EXPECT_EQ(counts.quads, c.some_quads ? 1u : 0u) << "the quads' pass runs only where a point may not do";
    for (const auto& [picture, suffix] : {std::pair{&points, ""}, std::pair{&quads, "_quads"}}) {
      auto kept = kelvo::testing::keep_picture(*picture, std::string(c.name) + suffix);
      EXPECT_TRUE(kept) << kept.error().chain();
    }
    float sum = 0, worst = 0, brightest = 0;
    for (std::uint32_t y = 0; y < points.height; ++y) {
      for (std::uint32_t x = 0; x < points.width; ++x) {
        const int xi = static_cast<int>(x), yi = static_cast<int>(y);
        const float q = kelvo::testing::luma(quads, xi, yi);
        const float d = std::abs(q - kelvo::testing::luma(points, xi, yi));
        sum += d;
        worst = std::max(worst, d);
        brightest = std::max(brightest, q);
      }
    }
    EXPECT_GT(brightest, 60.0f) << "the cloud is in the picture";
    EXPECT_LT(sum / static_cast<float>(points.width * points.height), c.mean);
    EXPECT_LT(worst, c.worst);
  }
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

// Every ring's particles sit in one pool and are drawn from their own share
// of it: each emitter's sprites show in its own colour only, at its own
// place, and a ring made in the slots of one just gone starts empty.
TEST(EffectsPass, EachRingDrawsOnlyItsOwnParticlesAsRingsComeAndGo) {
  EffectsApp a;
  auto& store = *a.w.resource_mut<Assets<EffectAsset>>();
  auto tinted = [&](glm::vec4 color, std::uint32_t capacity) {
    EffectAsset e = *store.get(a.effect);
    e.capacity = capacity;
    e.spawn.velocity_spread = {0.15f, 0.15f, 0.15f};
    e.render.color = {};
    e.render.color.add(0.0f, color).add(1.0f, color);
    e.render.size = {};
    e.render.size.add(0.0f, 0.15f);
    return store.add(e);
  };
  const auto red = tinted({1, 0, 0, 1}, 256), green = tinted({0, 1, 0, 1}, 256), blue = tinted({0, 0, 1, 1}, 128);
  auto emit = [&](Handle<EffectAsset> effect, glm::vec3 at) {
    const auto t = Transform::from_translation(at);
    return a.w.spawn(t, GlobalTransform(t), ParticleEffect{effect}, EffectMaterial{{a.white}});
  };
  // The summed colour of the picture's pixels within `radius` of (x, y).
  auto colour_near = [&](int cx, int cy, int radius) {
    glm::vec3 sum(0.0f);
    for (int y = cy - radius; y <= cy + radius; ++y) {
      for (int x = cx - radius; x <= cx + radius; ++x) {
        const auto p = a.grab->picture.pixel_rgba8(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
        sum += glm::vec3(p[0], p[1], p[2]);
      }
    }
    return sum;
  };
  // What the sprites add to the backdrop within 10 pixels of (x, y). The
  // emitters at x = ∓1 land about 29 pixels either side of the centre, the
  // one at y = 1 as far above it; the view's bottom holds none.
  auto added_near = [&](int cx, int cy) { return colour_near(cx, cy, 10) - colour_near(48, 82, 10); };
  const Entity left = emit(red, {-1, 0, 0});
  emit(green, {1, 0, 0});
  for (int i = 0; i < 20; ++i) a.app.update(33ms);
  const glm::vec3 red_side = added_near(19, 48), green_side = added_near(77, 48);
  EXPECT_EQ(a.counts().drawn, 2u);
  EXPECT_GT(red_side.x, 2000.0f);
  EXPECT_LT(std::abs(red_side.y) + std::abs(red_side.z), 0.02f * red_side.x) << "the red ring's place shows only red";
  EXPECT_GT(green_side.y, 2000.0f);
  EXPECT_LT(std::abs(green_side.x) + std::abs(green_side.z), 0.02f * green_side.y)
      << "the green ring's place shows only green";

  // The red ring goes; a smaller blue one, made in its slots, emits above.
  a.w.despawn(left);
  a.app.update(33ms);
  emit(blue, {0, 1, 0});
  a.app.update(33ms);
  const glm::vec3 gone = added_near(19, 48), blue_top = added_near(48, 19), still_green = added_near(77, 48);
  EXPECT_EQ(a.counts().rings, 2u);
  EXPECT_LT(glm::length(gone), 50.0f) << "nothing is left where the red ring was";
  EXPECT_GT(blue_top.z, 300.0f) << "the new ring's first particles";
  EXPECT_LT(std::abs(blue_top.x) + std::abs(blue_top.y), 0.02f * blue_top.z);
  EXPECT_GT(still_green.y, 0.5f * green_side.y) << "the green ring keeps its particles";
  EXPECT_LT(std::abs(still_green.x) + std::abs(still_green.z), 0.02f * still_green.y);
  auto kept = kelvo::testing::keep_picture(a.grab->picture, "effects_rings_come_and_go");
  EXPECT_TRUE(kept) << kept.error().chain();
}

}  // namespace
}  // namespace engine::effects
