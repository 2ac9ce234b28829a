// Processor particles: which emitters give off which effect, the spawn
// credit and the cap of 600 over all emitters, the colour steps, and a
// particle's rise, growth, colour and end.

#include <gtest/gtest.h>

#include <chrono>

#include "composite/particles.hpp"

namespace game::composite {
namespace {

using namespace std::chrono_literals;
using engine::Entity;

// The fixture runs the particle systems without a window or renderer. A test adds emitters, calls
// app.update with the time step it wants, then reads the particles and credits back. The mesh and
// materials are made by a start-up system, so assets() works only after the first update.
struct ParticleApp {
  engine::App app;
  // Bound to the world inside app, so app has to stay declared above it.
  engine::World& w = app.world();
  // With update false nothing ages or moves the particles, so a test sees them just as
  // emit_particles left them.
  explicit ParticleApp(bool update = true) {
    app.init_asset<engine::render::Mesh>();
    app.init_asset<engine::render::Material>();
    app.init_resource<ParticleSpawn>();
    app.add_systems(engine::Startup, engine::system<setup_particle_assets>());
    app.add_systems(engine::Update, engine::system<emit_particles>());
    if (update) app.add_systems(engine::Update, engine::system<update_particles>());
  }
  Entity emitter(std::string effect, float rate, glm::vec3 at = {0, 0, 0}) {
    const auto t = engine::Transform::from_translation(at);
    // No transform plugin runs here, so the global transform is given by hand at spawn.
    return w.spawn(CompositeEmitter{std::move(effect), {1, 1, 1, 1}, rate}, t, engine::GlobalTransform(t));
  }
  // Copies the components out, so a list taken before an update still holds the old values after
  // it.
  std::vector<std::pair<Entity, Particle>> particles() {
    std::vector<std::pair<Entity, Particle>> out;
    for (auto [e, p] : w.query<Entity, const Particle&>()) out.emplace_back(e, p);
    return out;
  }
  float credit(Entity e) {
    const auto& c = w.resource<ParticleSpawn>()->credit;
    const auto it = c.find(e);
    // -1 marks a missing entry, which a credit of 0 could not be told apart from otherwise.
    return it == c.end() ? -1.0f : it->second;
  }
  const ParticleAssets& assets() { return *w.resource<ParticleAssets>(); }
};

TEST(Particles, EffectNamesPickTheirRowAndGpuNamesGiveNone) {
  struct Case {
    const char* effect;
    int kind;  // -1: no processor particles
  };
  // Names match exactly: a capital letter, a trailing space or an unknown word falls back to row
  // 0. The "h:" prefix gives no processor particles, while a plain "h" is just another unknown
  // name.
  const Case cases[] = {{"h:fire", -1}, {"Fire", 0}, {"", 0},    {"smoke", 0}, {"fire", 1},
                        {"sparks", 2},  {"steam", 3}, {"dust", 4}, {"h", 0},     {"dust ", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.effect);
    ParticleApp a;
    const Entity e = a.emitter(c.effect, 5.0f);
    // One step of a second at rate 5 earns a credit of 5, so five particles appear at once.
    a.app.update(1s);
    const auto ps = a.particles();
    if (c.kind < 0) {
      EXPECT_TRUE(ps.empty());
      EXPECT_EQ(a.credit(e), -1.0f) << "a GPU emitter has no credit entry";
      continue;
    }
    ASSERT_EQ(ps.size(), 5u);
    for (const auto& [pe, p] : ps) {
      EXPECT_EQ(p.kind, static_cast<std::size_t>(c.kind));
      const EffectRow& row = EFFECT_ROWS[p.kind];
      // Lifetimes vary by up to a quarter either side of the row's value.
      EXPECT_GE(p.lifetime, 0.75f * row.lifetime);
      EXPECT_LE(p.lifetime, 1.25f * row.lifetime);
    }
  }
  // Neither a zero nor a negative rate gives off anything.
  ParticleApp a;
  a.emitter("smoke", 0.0f);
  a.emitter("smoke", -3.0f);
  a.app.update(1s);
  EXPECT_TRUE(a.particles().empty());
}

TEST(Particles, CreditCarriesItsFractionAndTheCapStopsEveryEmitter) {
  {
    ParticleApp a;
    // 32 a second over 1/64 s adds 0.5 a frame: the credit reaches 1 in the second and fourth
    // frames, and a particle is given off there. Both numbers are powers of two, so the sums carry
    // no rounding.
    const Entity e = a.emitter("smoke", 32.0f);
    std::vector<std::size_t> counts;
    for (int i = 0; i < 4; ++i) {
      a.app.update(std::chrono::duration<double>(1.0 / 64.0));
      counts.push_back(a.particles().size());
    }
    EXPECT_EQ(counts, (std::vector<std::size_t>{0, 1, 1, 2}));
    EXPECT_FLOAT_EQ(a.credit(e), 0.0f);
  }
  {
    ParticleApp a;
    // A frame may give off many particles; the whole credit of 30 is spent in one update.
    a.emitter("fire", 30.0f);
    a.app.update(1s);
    EXPECT_EQ(a.particles().size(), 30u);
  }
  {
    // 599 live: the first emitter takes the last place, the second none.
    ParticleApp a(false);
    a.app.update(0s);
    // With update_particles left out these never expire, so exactly one place is free when the
    // emitters start.
    for (int i = 0; i < 599; ++i) a.w.spawn(Particle{});
    const Entity first = a.emitter("smoke", 3.0f);
    const Entity second = a.emitter("dust", 3.0f);
    a.app.update(1s);
    EXPECT_EQ(a.particles().size(), 600u);
    // Both earn 3. The first spends one on the last place and loses one at the cap, 3 - 1 - 1 = 1;
    // the second only loses one, 3 - 1 = 2. This relies on the emitters being visited in spawn
    // order.
    EXPECT_FLOAT_EQ(a.credit(first), 1.0f);
    EXPECT_FLOAT_EQ(a.credit(second), 2.0f);
    // At the cap each emitter loses a unit a frame instead of piling up.
    a.app.update(0s);
    // A step of zero seconds earns nothing, so only the loss at the cap shows.
    EXPECT_FLOAT_EQ(a.credit(first), 0.0f);
    EXPECT_FLOAT_EQ(a.credit(second), 1.0f);
  }
}

void expect_near(glm::vec4 got, glm::vec4 want) {
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[i], want[i], 1e-6f) << "channel " << i;
}

TEST(Particles, ColourStepsRunFromTheFirstKeyToTheLast) {
  expect_near(step_color(0, 0), glm::vec4(0.75f, 0.77f, 0.80f, 0.34f));
  expect_near(step_color(0, 9), glm::vec4(0.50f, 0.50f, 0.52f, 0.0f));
  // Fire has four keys: step 3 lands on the second exactly.
  const glm::vec4 fire3 = step_color(1, 3);
  // Four keys leave three gaps over steps 0 to 9: 3/9 × 3 = 1, the second key.
  EXPECT_NEAR(fire3.y, 0.55f, 1e-5f);
  EXPECT_NEAR(fire3.w, 0.85f, 1e-5f);
  expect_near(step_color(1, 9), glm::vec4(0.15f, 0.04f, 0.03f, 0.0f));
  // Smoke's step 4 lies 8/9 of the way from its first key to its second.
  EXPECT_NEAR(step_color(0, 4).w, 0.34f + (0.22f - 0.34f) * (8.0f / 9.0f), 1e-5f);

  ParticleApp a;
  a.app.update(0s);
  // The materials are indexed by effect row, then by colour step: this is the last step of dust.
  const auto* m = a.w.resource<engine::Assets<engine::render::Material>>()->get(a.assets().materials[4][9]);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->standard.base_color, step_color(4, 9));
  EXPECT_TRUE(m->standard.unlit);
  EXPECT_EQ(m->standard.alpha_mode, engine::render::AlphaMode::Blend);
  EXPECT_EQ(m->standard.cull_mode, engine::render::CullMode::None);
  const auto* mesh = a.w.resource<engine::Assets<engine::render::Mesh>>()->get(a.assets().mesh);
  ASSERT_NE(mesh, nullptr);
  EXPECT_EQ(mesh->positions.size(), 42u);
  // The vertices lie at distance 1 from the centre, so a transform's scale is the particle's
  // radius.
  for (const glm::vec3& p : mesh->positions) EXPECT_NEAR(glm::length(p), 1.0f, 1e-5f);
}

TEST(Particles, AParticleRisesGrowsStepsItsColourAndEndsOnItsOwn) {
  ParticleApp a;
  const Entity e = a.emitter("smoke", 1.0f, {5, 6, 7});
  a.app.update(1s);
  auto ps = a.particles();
  ASSERT_EQ(ps.size(), 1u);
  const Entity p = ps[0].first;
  // The lifetime is drawn at random, so the time steps below are taken from this particle's own
  // value.
  const float life = ps[0].second.lifetime;
  const auto* t = a.w.get<engine::Transform>(p);
  EXPECT_FLOAT_EQ(t->scale.x, 0.08f);
  EXPECT_NEAR(t->translation.x, 5.0f, 0.06f);
  // The height is exact: a new particle has not risen yet in the frame that gave it off.
  EXPECT_EQ(t->translation.y, 6.0f);
  EXPECT_EQ(a.w.get<engine::render::MeshMaterial3d>(p)->handle, a.assets().materials[0][0]);
  // The emitter goes; its particle stays for its life.
  a.w.despawn(e);
  a.app.update(std::chrono::duration<double>(life / 2.0f));
  EXPECT_NEAR(a.w.get<engine::Transform>(p)->scale.x, 0.315f, 1e-3f);
  EXPECT_GT(a.w.get<engine::Transform>(p)->translation.y, 6.0f);
  // Half of the nine steps is 4.5, and the particle shows step 4.
  EXPECT_EQ(a.w.get<engine::render::MeshMaterial3d>(p)->handle, a.assets().materials[0][4]);
  // The extra millisecond carries the age past the lifetime whatever the two halves lost to
  // rounding.
  a.app.update(std::chrono::duration<double>(life / 2.0f + 0.001f));
  EXPECT_FALSE(a.w.is_alive(p));

  // Sparks leave upwards at up to 1.8 and fall at 4 per second squared.
  ParticleApp s(false);
  s.emitter("sparks", 200.0f);
  s.app.update(1s);
  ps = s.particles();
  ASSERT_EQ(ps.size(), 200u);
  for (const auto& [pe, sp] : ps) {
    EXPECT_GE(sp.velocity.y, 0.0f);
    EXPECT_LE(sp.velocity.y, 1.8f);
    EXPECT_LE(std::abs(sp.velocity.x), 1.8f);
  }
  // Added only now, so the velocities checked above are those at birth and the next update applies
  // the pull once: 4 × 0.1 s = 0.4.
  s.app.add_systems(engine::Update, engine::system<update_particles>());
  const float before = ps[0].second.velocity.y;
  s.w.resource_mut<ParticleSpawn>()->credit.clear();
  s.app.update(std::chrono::duration<double>(0.1));
  EXPECT_NEAR(s.w.get<Particle>(ps[0].first)->velocity.y, before - 0.4f, 1e-5f);
}

}  // namespace
}  // namespace game::composite
