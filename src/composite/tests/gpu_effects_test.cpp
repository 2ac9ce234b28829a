// GPU effects of composite emitters: the soft disc texture, the five effect
// templates, and which emitters receive an effect instance and when.

#include <gtest/gtest.h>

#include <chrono>

#include "composite/gpu_effects.hpp"
#include "composite/particles.hpp"
#include "composite/plugin.hpp"

namespace game::composite {
namespace {

using namespace std::chrono_literals;
using engine::Entity;
using engine::effects::EffectAsset;
using engine::effects::EffectMaterial;
using engine::effects::ParticleEffect;

TEST(GpuEffects, ParticleTextureIsAWhiteSoftDisc) {
  const engine::render::Image img = particle_texture();
  ASSERT_EQ(img.width, 64u);
  ASSERT_EQ(img.height, 64u);
  // 64 · 64 pixels of 4 bytes each.
  ASSERT_EQ(img.data.size(), 16384u);
  EXPECT_EQ(img.mip_levels, 1u);
  EXPECT_EQ(img.format, engine::render::ImageFormat::Rgba8UnormSrgb);
  auto alpha = [&](int row, int col) { return img.data[(row * 64 + col) * 4 + 3]; };
  int non_zero = 0, highest = 0;
  bool all_white = true;
  for (int i = 0; i < 64 * 64; ++i) {
    const std::uint8_t* px = &img.data[i * 4];
    all_white = all_white && px[0] == 255 && px[1] == 255 && px[2] == 255;
    non_zero += px[3] != 0;
    highest = std::max<int>(highest, px[3]);
  }
  EXPECT_TRUE(all_white);
  EXPECT_EQ(non_zero, 2920);
  // The four middle pixels lie half a pixel off the centre on both axes: d = 0.0224, and 255 ·
  // 0.9776^1.6 = 245.9, which the cast to a byte cuts to 245. Full opacity is therefore not
  // reached.
  EXPECT_EQ(highest, 245);
  for (int r : {31, 32}) {
    for (int c : {31, 32}) EXPECT_EQ(alpha(r, c), 245) << r << "," << c;
  }
  // Corners lie at d = 1.41 and clamp to 0. The edge pixels of row 31 are at x = ±1 but half a
  // pixel off in y, so d is just over 1 and they are transparent too.
  for (auto [r, c] : {std::pair{0, 0}, {0, 63}, {63, 0}, {63, 63}, {31, 0}, {31, 63}}) {
    EXPECT_EQ(alpha(r, c), 0) << r << "," << c;
  }
  // Pins the falloff near the rim, where the exponent shows most. Column 2 has d = 0.9366, so 255
  // · 0.0634^1.6 = 3.09 is stored as 3.
  const int row31[] = {0, 1, 3, 5, 9, 13, 17, 22};
  for (int c = 0; c < 8; ++c) EXPECT_EQ(alpha(31, c), row31[c]) << "column " << c;
}

TEST(GpuEffects, FiveTemplatesFollowTheSharedTable) {
  struct Row {
    const char* key;
    float rate, life_min, life_max;
    glm::vec3 base, spread;
    float accel, drag, s0, s1;
    std::size_t colour_keys;
  };
  // Written out as numbers instead of being computed from EFFECT_ROWS, so an edit to the shared
  // table fails here and has to be made on purpose. For smoke, the lifetimes are 0.85 · 2.4 = 2.04
  // and 1.2 · 2.4 = 2.88, and the vertical spread is 0.3 · 0.22 = 0.066. Sparks have no base
  // velocity, only an equal spread on all three axes.
  const Row rows[] = {
      {"h:smoke", 30, 2.04f, 2.88f, {0, 0.7f, 0}, {0.22f, 0.066f, 0.22f}, 0.0f, 0.4f, 0.08f, 0.55f, 3},
      {"h:fire", 60, 0.595f, 0.84f, {0, 1.4f, 0}, {0.14f, 0.042f, 0.14f}, 0.6f, 0.0f, 0.2f, 0.05f, 4},
      {"h:sparks", 80, 0.51f, 0.72f, {0, 0, 0}, {1.8f, 1.8f, 1.8f}, -4.0f, 0.0f, 0.05f, 0.02f, 3},
      {"h:steam", 25, 1.53f, 2.16f, {0, 1.1f, 0}, {0.3f, 0.09f, 0.3f}, 0.06f, 0.3f, 0.08f, 0.5f, 3},
      {"h:dust", 20, 1.275f, 1.8f, {0, 0.18f, 0}, {0.6f, 0.18f, 0.6f}, -0.15f, 0.5f, 0.1f, 0.42f, 3},
  };
  for (std::size_t i = 0; i < 5; ++i) {
    const Row& r = rows[i];
    SCOPED_TRACE(r.key);
    const EffectAsset a = gpu_effect(i);
    EXPECT_EQ(a.name, r.key);
    EXPECT_EQ(GPU_EFFECT_KEYS[i], r.key);
    EXPECT_EQ(a.capacity, 2048u);
    EXPECT_FLOAT_EQ(a.rate, r.rate);
    EXPECT_FLOAT_EQ(a.spawn.ball_radius, 0.06f);
    EXPECT_NEAR(a.spawn.lifetime_min, r.life_min, 1e-5f);
    EXPECT_NEAR(a.spawn.lifetime_max, r.life_max, 1e-5f);
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(a.spawn.velocity_base[k], r.base[k], 1e-6f);
      EXPECT_NEAR(a.spawn.velocity_spread[k], r.spread[k], 1e-6f);
    }
    EXPECT_EQ(a.update.acceleration, glm::vec3(0.0f, r.accel, 0.0f));
    EXPECT_FLOAT_EQ(a.update.drag, r.drag);
    EXPECT_FLOAT_EQ(a.render.size.sample(0.0f), r.s0);
    EXPECT_FLOAT_EQ(a.render.size.sample(1.0f), r.s1);
    // The size runs linearly between its two keys, so smoke is 0.315 at half its life.
    EXPECT_NEAR(a.render.size.sample(0.5f), (r.s0 + r.s1) / 2, 1e-6f);
    // An ASSERT, because the loop below indexes the keys by this count.
    ASSERT_EQ(a.render.color.keys.size(), r.colour_keys);
    // Keys evenly spread, the last one fading out; the colours are the
    // processor particles' own.
    for (std::size_t k = 0; k < r.colour_keys; ++k) {
      EXPECT_FLOAT_EQ(a.render.color.keys[k].first, static_cast<float>(k) / static_cast<float>(r.colour_keys - 1));
      EXPECT_EQ(a.render.color.keys[k].second, color_keys(i)[k]);
    }
    EXPECT_EQ(a.render.color.keys.back().second.w, 0.0f);
    EXPECT_EQ(a.render.texture_slots, std::vector<std::string>{"soft"});
    // gpu_effect sets neither the blend nor simulate_only_visible, so these two lines pin the
    // defaults that the templates rely on.
    EXPECT_EQ(a.blend, engine::effects::EffectBlend::Alpha);
    EXPECT_TRUE(a.simulate_only_visible);
  }
  // Smoke's first colour and a point between two fire keys.
  EXPECT_EQ(gpu_effect(0).render.color.sample(0.0f), glm::vec4(0.75f, 0.77f, 0.80f, 0.34f));
  // Fire's four keys sit at 0, 1/3, 2/3 and 1, so 0.5 falls midway between the second and third:
  // green is (0.55 + 0.16) / 2 = 0.355.
  const glm::vec4 fire = gpu_effect(1).render.color.sample(0.5f);
  EXPECT_NEAR(fire.y, (0.55f + 0.16f) / 2, 1e-5f);
}

// A small app with just the effects plugin, the image store and the two GPU effect systems. The
// world reference is initialised from app, so it has to stay declared after it. With setup false
// the GpuEffects resource is not created, which lets a test choose when it appears.
struct GpuApp {
  engine::App app;
  engine::World& w = app.world();
  explicit GpuApp(bool setup = true) {
    app.add_plugins(engine::effects::ParticleEffectsPlugin{});
    app.init_asset<engine::render::Image>();
    if (setup) app.add_systems(engine::Startup, engine::system<setup_gpu_effects>());
    app.add_systems(engine::Update, engine::system<apply_gpu_effect>());
  }
  Entity emitter(std::string effect, float rate = 10.0f) {
    return w.spawn(CompositeEmitter{std::move(effect), {1, 0, 0, 1}, rate}, engine::Transform{},
                   engine::GlobalTransform{});
  }
  const ParticleEffect* instance(Entity e) { return w.get<ParticleEffect>(e); }
};

TEST(GpuEffects, OnlyWholeKeysGetAnInstanceAndTheSharedTexture) {
  struct Case {
    const char* effect;
    int key;  // -1: none
  };
  // The misses cover a name without the prefix, wrong case, a trailing space, the bare prefix and
  // no name at all. The lookup compares whole strings, so nothing is trimmed or folded.
  const Case cases[] = {{"h:smoke", 0}, {"h:fire", 1}, {"h:sparks", 2}, {"h:steam", 3}, {"h:dust", 4},
                        {"smoke", -1},  {"H:smoke", -1}, {"h:smoke ", -1}, {"h:", -1}, {"", -1}};
  GpuApp a;
  std::vector<Entity> es;
  for (const Case& c : cases) es.push_back(a.emitter(c.effect));
  // One frame is enough: the start-up system has stored its resource by the time the update system
  // looks for it.
  a.app.update(16ms);
  const GpuEffects& gpu = *a.w.resource<GpuEffects>();
  ASSERT_EQ(gpu.effects.size(), 5u);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].effect);
    const ParticleEffect* fx = a.instance(es[i]);
    if (cases[i].key < 0) {
      EXPECT_EQ(fx, nullptr);
      EXPECT_EQ(a.w.get<EffectMaterial>(es[i]), nullptr);
      continue;
    }
    ASSERT_NE(fx, nullptr);
    EXPECT_EQ(fx->handle.id(), gpu.effects.at(cases[i].effect).id());
    const EffectMaterial* m = a.w.get<EffectMaterial>(es[i]);
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->images.size(), 1u);
    EXPECT_EQ(m->images[0].id(), gpu.texture.id());
    const EffectAsset* asset = a.w.resource<engine::Assets<EffectAsset>>()->get(fx->handle);
    ASSERT_NE(asset, nullptr);
    EXPECT_EQ(asset->name, cases[i].effect);
  }
  // A later frame leaves the given instances alone and still gives none to the rest.
  const auto first = a.instance(es[0])->handle.id();
  // Emitters that already hold a ParticleEffect are filtered out of the query, while the unmatched
  // ones are looked up again and missed again.
  a.app.update(16ms);
  EXPECT_EQ(a.instance(es[0])->handle.id(), first);
  EXPECT_EQ(a.instance(es[5]), nullptr);
}

TEST(GpuEffects, EmittersShareAssetsButEachHasItsOwnInstance) {
  GpuApp a;
  // Rates 0 and 500 are far to either side of the template's 60, so any influence of the emitter's
  // rate would show.
  const Entity one = a.emitter("h:fire", 0.0f);
  const Entity two = a.emitter("h:fire", 500.0f);
  a.app.update(16ms);
  ASSERT_NE(a.instance(one), nullptr);
  ASSERT_NE(a.instance(two), nullptr);
  EXPECT_EQ(a.instance(one)->handle.id(), a.instance(two)->handle.id());
  // The emitter's rate does not scale a GPU effect: rate 0 still emits the
  // template's 60 per second.
  const EffectAsset& fire = *a.w.resource<engine::Assets<EffectAsset>>()->get(a.instance(one)->handle);
  // Steps the template on the processor, so the emission count can be checked without a graphics
  // card. Sixty steps of 1/60 s make one second; the tolerance of 1 allows for rounding in the
  // summed time.
  engine::effects::CpuParticleRing ring(fire.capacity);
  for (int i = 0; i < 60; ++i) ring.step(fire, {0, 0, 0}, 1.0f / 60.0f);
  EXPECT_NEAR(static_cast<float>(ring.emitted()), 60.0f, 1.0f);
  // Despawning an emitter takes its instance along; the other keeps its own.
  a.w.despawn(one);
  a.app.update(16ms);
  // Counted as well as compared, because the check inside the loop would pass unnoticed if the
  // query were empty.
  std::size_t instances = 0;
  for (auto [e, fx] : a.w.query<Entity, const ParticleEffect&>()) {
    EXPECT_EQ(e, two);
    ++instances;
  }
  EXPECT_EQ(instances, 1u);
}

TEST(GpuEffects, EmittersWaitForTheEffectsToExist) {
  GpuApp a(false);
  const Entity e = a.emitter("h:steam");
  // Without the resource the system receives an empty optional and returns, however many frames
  // pass.
  a.app.update(16ms);
  a.app.update(16ms);
  EXPECT_EQ(a.instance(e), nullptr);
  // Empty effects give nothing either.
  a.w.insert_resource(GpuEffects{});
  a.app.update(16ms);
  EXPECT_EQ(a.instance(e), nullptr);
  // As the start-up system would leave them, one frame late.
  a.app.add_systems(engine::Update, engine::system<setup_gpu_effects>());
  // Both systems now run in Update with no order between them, and the resource arrives through
  // commands, so the emitter may be served only in the second frame.
  a.app.update(16ms);
  a.app.update(16ms);
  EXPECT_NE(a.instance(e), nullptr);
}

TEST(GpuEffects, CompositePluginTakesAnEffectsPluginAddedBefore) {
  engine::App app;
  // Added ahead of CompositePlugin, whose build must notice it and not add it a second time.
  app.add_plugins(engine::effects::ParticleEffectsPlugin{});
  // The plugin's start-up systems add to these three stores, so they must exist before the first
  // update.
  app.init_asset<engine::render::Mesh>();
  app.init_asset<engine::render::Material>();
  app.init_asset<engine::render::Image>();
  app.add_plugins(CompositePlugin{});
  app.update(16ms);
  EXPECT_TRUE(app.is_plugin_added<engine::effects::ParticleEffectsPlugin>());
  // The resource comes from a start-up system, so finding it shows that the plugin registered that
  // system and that it ran.
  ASSERT_NE(app.world().resource<GpuEffects>(), nullptr);
  EXPECT_EQ(app.world().resource<GpuEffects>()->effects.size(), 5u);
}

}  // namespace
}  // namespace game::composite
