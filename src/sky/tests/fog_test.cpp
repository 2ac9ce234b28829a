/*
 * Checks the fog-of-war block: which sources clear a disc, in what order and with what radii, and
 * how the block reaches the materials. The FogBlock tests fill a Scene, have fog_block build the
 * uniform and read its std140 bytes back through Block, so the layout is tested along with the
 * values. The FogApp tests supply the inputs as resources and an environment variable, run a step
 * and read the block from the materials. Discs are ordered by group: test disc, assigned
 * territory, other territories, settlements, scouts.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "game/unit_registry.hpp"
#include "kelvo/protocol/balance.hpp"
#include "kelvo/testing/env.hpp"
#include "materials/grass.hpp"
#include "materials/material.hpp"
#include "materials/plugins.hpp"
#include "materials/river.hpp"
#include "materials/tree.hpp"
#include "materials/water.hpp"
#include "sky/fog.hpp"
#include "support.hpp"

namespace sky::fog {
namespace {

using engine::render::Material;
using protocol::PlayerId;

// Radius of the sphere, in the same units as the vision and territory radii; dividing an arc
// length by it gives the angle in radians.
constexpr double R = 12742.0;

PlayerId player(std::uint8_t n) {
  PlayerId id{};
  id[0] = n;
  return id;
}
const PlayerId ME = player(1), ALLY = player(2), STRANGER = player(3);

// The block's bytes as the shaders read them.
class Block {
 public:
  explicit Block(const FogUniform& f) : bytes_(engine::render::std140_block(f)) {}
  explicit Block(std::span<const std::uint8_t> b) : bytes_(b.begin(), b.end()) {}
  std::size_t size() const { return bytes_.size(); }
  std::uint32_t u32(std::size_t at) const { return read<std::uint32_t>(at); }
  float f32(std::size_t at) const { return read<float>(at); }
  std::uint32_t count() const { return u32(0); }
  std::uint32_t enabled() const { return u32(4); }
  std::uint32_t octaves() const { return u32(8); }
  std::uint32_t pad() const { return u32(12); }
  // A header of four 32-bit numbers fills bytes 0 to 15, then each disc takes 32 bytes: the centre
  // at +0, the outer cosine at +12, the inner one at +16 and padding from +20. Disc 1 therefore
  // starts at 48 and has its outer cosine at 60.
  glm::vec3 centre(std::size_t i) const { return {f32(16 + 32 * i), f32(20 + 32 * i), f32(24 + 32 * i)}; }
  float cos_outer(std::size_t i) const { return f32(28 + 32 * i); }
  float cos_inner(std::size_t i) const { return f32(32 + 32 * i); }
  bool disc_padding_zero(std::size_t i) const {
    for (std::size_t b = 36 + 32 * i; b < 48 + 32 * i; ++b)
      if (bytes_[b] != 0) return false;
    return true;
  }
  // Unused slots hold a valid unit vector and the cosine 2, which no angle reaches, so a slot read
  // by mistake cannot match a direction.
  bool is_empty_disc(std::size_t i) const {
    return centre(i) == glm::vec3(1, 0, 0) && cos_outer(i) == 2.0f && cos_inner(i) == 2.0f && disc_padding_zero(i);
  }
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }

 private:
  // Copies the bytes out instead of casting the pointer, which would break the aliasing and
  // alignment rules for a byte buffer.
  template <class T>
  T read(std::size_t at) const {
    T v;
    std::memcpy(&v, bytes_.data() + at, sizeof v);
    return v;
  }
  std::vector<std::uint8_t> bytes_;
};

// Computed in double and narrowed at the end. For radii this small the cosine is very close to 1
// (148 units give about 0.99993), and the tests compare the floats exactly, so the order of
// rounding matters.
float arc_cos(double units) { return static_cast<float>(std::cos(units / R)); }

// Unit vector with y to the north, z to longitude 0 and x to 90° east; dir(0, -90) is about (-1,
// 0, 0).
glm::dvec3 dir(double lat_deg, double lon_deg) {
  const double la = lat_deg * std::numbers::pi / 180, lo = lon_deg * std::numbers::pi / 180;
  return {std::cos(la) * std::sin(lo), std::sin(la), std::cos(la) * std::cos(lo)};
}

// A direction as a disc stores it: normalised in double precision, then f32.
glm::vec3 stored(const glm::dvec3& d) { return glm::vec3(d / std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z)); }

protocol::SettlementView settlement(std::uint64_t id, const PlayerId& owner, const glm::dvec3& centre) {
  return protocol::SettlementView{protocol::SettlementView::Remote{id, owner, centre, 40.0f, 140.0f}};
}

// A session that knows the player, and the inputs around it.
struct Scene {
  game::Session session;
  std::vector<PlayerId> guild;
  std::vector<protocol::SpherePath> routes;
  std::vector<VisionUnit> units;
  FogInputs in;

  Scene() { session.my_id = ME; }
  // Connects the inputs anew on each call, so changes made to the guild or the units since the
  // last call are seen. If there is no block the check fails, but the test goes on with a default
  // one.
  Block block() {
    in.session = &session;
    in.guild_members = guild;
    in.units = units;
    const auto f = fog_block(in);
    EXPECT_TRUE(f);
    return Block(f.value_or(FogUniform{}));
  }
  void territory(const PlayerId& owner, const glm::dvec3& centre, double radius = 140.0) {
    session.territories[owner] = protocol::make_territory_entry(owner, centre, radius);
  }
};

TEST(FogBlock, OwnIdWithoutASourceTurnsTheFogOff) {
  Scene s;
  s.in.clouds = 3;
  const Block b = s.block();
  EXPECT_EQ(b.size(), 1040u);
  EXPECT_EQ(b.count(), 0u);
  EXPECT_EQ(b.enabled(), 0u);
  // The octaves are filled in even while the fog is off; they follow the cloud quality alone.
  EXPECT_EQ(b.octaves(), 3u);
  EXPECT_EQ(b.pad(), 0u);
  for (std::size_t i = 0; i < 32; ++i) EXPECT_TRUE(b.is_empty_disc(i)) << i;
  // Without an own id there is no block at all.
  s.session.my_id.reset();
  s.in.session = &s.session;
  EXPECT_FALSE(fog_block(s.in));
}

TEST(FogBlock, TheTestDiscComesFirstOnTheNorthAxis) {
  struct Case {
    const char* value;
    float outer, inner;
  };
  // The edge runs from 8 units outside the radius to 8 inside. "1e2" is 100, giving 108 and 92;
  // "5" gives 13 and -3, which is raised to 0, and cos 0 is 1. Text that is not a finite number
  // falls back to a radius of 200, giving 208 and 192.
  const Case cases[] = {
      {"abc", arc_cos(208), arc_cos(192)},
      {"5", arc_cos(13), 1.0f},  // the inner radius stops at 0
      {"1e2", arc_cos(108), arc_cos(92)},
      {"+5", arc_cos(13), 1.0f},
      {"+-5", arc_cos(208), arc_cos(192)},
      {"inf", arc_cos(208), arc_cos(192)},
      {"nan", arc_cos(208), arc_cos(192)},
      {" 5", arc_cos(208), arc_cos(192)},  // read whole, not trimmed
      {"", arc_cos(208), arc_cos(192)},
  };
  for (const Case& c : cases) {
    Scene s;
    // A second source, to show that the test disc is added in front of the real ones and does not
    // replace them: 300 + 8 = 308 appears at index 1.
    s.session.territory = protocol::Territory{dir(40, 10), 300.0};
    s.in.test = c.value;
    const Block b = s.block();
    EXPECT_EQ(b.count(), 2u) << c.value;
    EXPECT_EQ(b.enabled(), 1u);
    EXPECT_EQ(b.centre(0), glm::vec3(0, 1, 0));
    EXPECT_EQ(b.cos_outer(0), c.outer) << c.value;
    EXPECT_EQ(b.cos_inner(0), c.inner) << c.value;
    EXPECT_EQ(b.cos_outer(1), arc_cos(308));
  }
}

// Settlement 7 has the same radii as the territory and stands a little to the east, so its own
// disc would reach past the territory's. It is dropped all the same: having its centre inside is
// enough. Settlement 8 shows that summaries count as sources too.
TEST(FogBlock, SettlementsInsideAnEarlierDiscSpendNoSlot) {
  Scene s;
  s.territory(ME, dir(40, 10));
  s.session.settlements[protocol::SettlementId{7}] = settlement(7, ME, dir(40, 10.1));          // 20 units from the centre
  s.session.settlement_summaries[protocol::SettlementId{8}] = settlement(8, ME, dir(45, 10));   // far outside
  s.session.settlements[protocol::SettlementId{9}] = settlement(9, STRANGER, dir(-20, 60));    // not ours
  const Block b = s.block();
  ASSERT_EQ(b.count(), 2u);
  EXPECT_EQ(b.cos_outer(0), arc_cos(148));
  EXPECT_EQ(b.cos_inner(0), arc_cos(132));
  EXPECT_EQ(b.centre(1), stored(dir(45, 10)));
  EXPECT_EQ(b.cos_outer(1), SETTLEMENT_COS_OUTER);
  EXPECT_EQ(b.cos_inner(1), SETTLEMENT_COS_INNER);
  EXPECT_EQ(SETTLEMENT_COS_OUTER, arc_cos(148));
  EXPECT_EQ(SETTLEMENT_COS_INNER, arc_cos(132));
}

TEST(FogBlock, AlliesShareTheirLandButNotTheirScouts) {
  Scene s;
  s.guild = {ALLY};
  s.territory(ALLY, dir(10, 10));
  s.territory(STRANGER, dir(20, 20));
  s.session.settlements[protocol::SettlementId{1}] = settlement(1, ALLY, dir(-10, 30));
  s.routes = {protocol::SpherePath::stationary(dir(0, 50)), protocol::SpherePath::stationary(dir(0, 60))};
  // The ally's scout, the soldier and the villager share route 0, so a disc at dir(0, 50) would
  // betray that one of them was counted. Only the player's scout on route 1 may add one, with 70 +
  // 8 and 70 - 8 units.
  s.units = {{ALLY, protocol::UnitKind::Scout, &s.routes[0]},
             {ME, protocol::UnitKind::Soldier, &s.routes[0]},
             {ME, protocol::UnitKind::Villager, &s.routes[0]},
             {ME, protocol::UnitKind::Scout, &s.routes[1]}};
  s.in.scout_vision = 70.0;
  const Block b = s.block();
  ASSERT_EQ(b.count(), 3u);
  EXPECT_EQ(b.centre(0), stored(dir(10, 10)));
  EXPECT_EQ(b.centre(1), stored(dir(-10, 30)));
  EXPECT_EQ(b.centre(2), stored(dir(0, 60)));
  EXPECT_EQ(b.cos_outer(2), arc_cos(78));
  EXPECT_EQ(b.cos_inner(2), arc_cos(62));
}

// Both times lie outside the journey, so the scout must be held at an end of its route. Second 0
// comes before the departure at 1000. Two degrees are about 445 units, or 44.5 s at speed 10, and
// the other time is 60 s after that arrival.
TEST(FogBlock, AScoutStandsOnItsRouteAtTheClocksTime) {
  Scene s;
  protocol::SpherePath route;
  route.points = {dir(0, 0), dir(0, 1), dir(0, 2)};
  route.depart = 1000.0;
  route.speed = 10.0;
  s.routes = {route, protocol::SpherePath{}};  // the second has no point: skipped
  s.units = {{ME, protocol::UnitKind::Scout, &s.routes[0]}, {ME, protocol::UnitKind::Scout, &s.routes[1]}};
  s.in.scout_vision = 5.0;
  struct Case {
    double seconds;
    glm::dvec3 at;
  };
  const double two_degrees = 2 * std::numbers::pi / 180 * R;
  for (const Case& c : {Case{0.0, dir(0, 0)}, Case{1000.0 + two_degrees / 10 + 60, dir(0, 2)}}) {
    s.in.seconds = c.seconds;
    const Block b = s.block();
    ASSERT_EQ(b.count(), 1u);
    const glm::vec3 at = b.centre(0);
    EXPECT_NEAR(at.x, c.at.x, 1e-6);
    EXPECT_NEAR(at.y, c.at.y, 1e-6);
    EXPECT_NEAR(at.z, c.at.z, 1e-6);
    // A vision of 5 units: the inner radius stops at 0.
    EXPECT_EQ(b.cos_inner(0), 1.0f);
    EXPECT_EQ(b.cos_outer(0), arc_cos(13));
  }
}

// The block has room for 32 discs: the assigned territory takes index 0, the twenty others 1 to
// 20, and eleven settlements 21 to 31. The last to fit is settlement 10, at longitude 5 × 10 = 50.
// Neighbouring territories are 1° apart, about 222 units, so none has its centre within another's
// 148.
TEST(FogBlock, OfFortySourcesTheFirstThirtyTwoInGroupOrder) {
  Scene s;
  s.session.territory = protocol::Territory{dir(0, -90), 140.0};
  for (std::uint8_t i = 0; i < 20; ++i) s.territory(i == 0 ? ME : player(100 + i), dir(i, 0));
  s.guild.clear();
  for (std::uint8_t i = 1; i < 20; ++i) s.guild.push_back(player(100 + i));
  for (std::uint64_t i = 0; i < 20; ++i) s.session.settlements[protocol::SettlementId{i}] = settlement(i, ME, dir(-30, 5.0 * i));
  const Block b = s.block();
  EXPECT_EQ(b.count(), 32u);
  EXPECT_EQ(b.enabled(), 1u);
  EXPECT_EQ(b.centre(0), stored(dir(0, -90)));  // the assigned territory first
  EXPECT_EQ(b.cos_outer(20), arc_cos(148));         // the last territory
  EXPECT_EQ(b.cos_outer(21), SETTLEMENT_COS_OUTER);  // then the settlements, cut after eleven
  EXPECT_EQ(b.centre(31), stored(dir(-30, 50)));
}

TEST(FogBlock, TheHazeFollowsTheCloudQuality) {
  const std::pair<std::uint8_t, std::uint32_t> table[] = {{0, 0}, {1, 0}, {2, 2}, {3, 3}, {4, 3}, {200, 3}};
  // The cast to int makes a failure print a number; a std::uint8_t would be streamed as a
  // character.
  for (auto [clouds, octaves] : table) EXPECT_EQ(noise_octaves(clouds), octaves) << int(clouds);
}

// A zero vector has no length to divide by and NaN spreads through the division, so neither can
// become a unit vector. Such a source takes no slot.
TEST(FogBlock, ASourceWithoutADirectionClearsNothing) {
  Scene s;
  s.session.territory = protocol::Territory{{0, 0, 0}, 140.0};
  s.territory(ME, {NAN, 0, 1});
  s.session.settlements[protocol::SettlementId{1}] = settlement(1, ME, {0, 0, 0});
  EXPECT_EQ(s.block().count(), 0u);
}

// The system in an app: the session, the clock, the settings and the
// environment in; the block into every material of the four kinds.
class FogApp : public sky_test::SkyApp {
 protected:
  void SetUp() override {
    app.add_plugins(FogPlugin{});
    app.insert_resource(game::Session{});
    app.insert_resource(game::GameClock{});
  }
  // Hands out only the id; the handle stays with the fixture for as long as the test runs.
  engine::AssetId<Material> add(Material m) {
    auto h = app.world().resource_mut<engine::Assets<Material>>()->add(std::move(m));
    handles_.push_back(h);
    return h.id();
  }
  Block fog_of(engine::AssetId<Material> id) {
    return Block(materials::block(*app.world().resource<engine::Assets<Material>>()->get(id), materials::FOG_BINDING));
  }
  game::Session& session() { return *app.world().resource_mut<game::Session>(); }
  // Starts out without a value, since one inherited from the shell would add a disc in front and
  // shift the counts and indices.
  kelvo::testing::ScopedEnv test_env_{"KELVO_FOG_TEST", std::nullopt};

 private:
  std::vector<engine::Handle<Material>> handles_;
};

TEST_F(FogApp, WithoutAnOwnIdNoMaterialChanges) {
  materials::FogExtension seen;
  // Starts from a block that is visibly on, so that overwriting it, even with an empty block,
  // would change the bytes. The territory and the test disc below are both sources; only the
  // missing id holds the update back.
  seen.fog.enabled = 1;
  seen.fog.count = 1;
  const auto fog = add(materials::material(seen, {}));
  const Block before = fog_of(fog);
  session().territory = protocol::Territory{dir(0, 0), 140.0};
  test_env_.set("300");
  step();
  EXPECT_EQ(fog_of(fog).bytes(), before.bytes());
}

TEST_F(FogApp, EveryFogAwareMaterialGetsTheSameBlockEachFrame) {
  const auto grass = add(materials::material(materials::GrassExtension{}, {}));
  const auto river = add(materials::material(materials::RiverExtension{}, {}));
  const auto fog = add(materials::material(materials::FogExtension{}, {}));
  const auto tree = add(materials::material(materials::TreeMaterial{}));
  const auto water = add(materials::material(materials::WaterExtension{}, {}));
  app.world().resource_mut<net::Settings>()->graphics.clouds = 2;
  session().my_id = ME;
  session().territory = protocol::Territory{dir(40, 10), 140.0};
  step();
  const Block want = fog_of(grass);
  EXPECT_EQ(want.count(), 1u);
  EXPECT_EQ(want.enabled(), 1u);
  EXPECT_EQ(want.octaves(), 2u);
  for (auto id : {river, fog, tree}) EXPECT_EQ(fog_of(id).bytes(), want.bytes());
  // Each takes the shader variant its block needs: the veil with its haze.
  auto defines = [&](engine::AssetId<Material> id) {
    return app.world().resource<engine::Assets<Material>>()->get(id)->shaders.defines;
  };
  auto has = [&](engine::AssetId<Material> id, std::string_view d) {
    // Kept in a local because defines returns a copy: begin and end from two separate calls would
    // belong to different vectors.
    const auto all = defines(id);
    return std::find(all.begin(), all.end(), d) != all.end();
  };
  for (auto id : {grass, river, fog, tree}) {
    EXPECT_FALSE(has(id, "FOG_OF_WAR_OFF"));
    EXPECT_TRUE(has(id, "FOG_OF_WAR_NOISE"));
  }
  // Quality 0 gives 0 octaves, so the haze variant must be dropped again while the fog itself
  // stays on.
  app.world().resource_mut<net::Settings>()->graphics.clouds = 0;
  step();
  for (auto id : {grass, river, fog, tree}) EXPECT_FALSE(has(id, "FOG_OF_WAR_NOISE"));
  EXPECT_FALSE(has(water, "FOG_OF_WAR_OFF"));
  // The ocean has no fog: its binding 100 keeps the sun's direction.
  EXPECT_EQ(materials::vec4_at(*app.world().resource<engine::Assets<Material>>()->get(water), 100),
            glm::vec4(0, 1, 0, 0));

  // Read every frame: a test disc set now shows in the next frame.
  test_env_.set("abc");
  step();
  EXPECT_EQ(fog_of(tree).count(), 2u);
  EXPECT_EQ(fog_of(tree).centre(0), glm::vec3(0, 1, 0));
  // The guild's members share their territories.
  session().territories[ALLY] = protocol::make_territory_entry(ALLY, dir(-40, 100));
  step();
  EXPECT_EQ(fog_of(grass).count(), 2u);
  protocol::GuildInfo guild;
  guild.members = {{ME, "me"}, {ALLY, "ally"}};
  app.insert_resource(game::MyGuild{guild});
  step();
  EXPECT_EQ(fog_of(grass).count(), 3u);
  EXPECT_EQ(fog_of(grass).centre(2), stored(dir(-40, 100)));
  // A session cleared of the id leaves the last block in place.
  session().my_id.reset();
  step();
  EXPECT_EQ(fog_of(river).count(), 3u);
}

TEST_F(FogApp, ThePlayersScoutsFromTheUnitMirrorClearTheFogWhereTheyStand) {
  const auto grass = add(materials::material(materials::GrassExtension{}, {}));
  session().my_id = ME;
  auto unit = [](std::uint64_t id, const PlayerId& owner, protocol::UnitKind kind, const glm::dvec3& at) {
    protocol::UnitRecord u;
    u.id = id;
    u.owner = owner;
    u.kind = kind;
    // A path with a single point keeps the unit in one place, so the clock's time does not matter
    // here.
    u.path.points = {at};
    return u;
  };
  game::units::UnitRegistry registry;
  registry.units[1] = unit(1, ME, protocol::UnitKind::Scout, dir(10, 20));
  registry.units[2] = unit(2, ME, protocol::UnitKind::Villager, dir(-10, 20));
  registry.units[3] = unit(3, ALLY, protocol::UnitKind::Scout, dir(10, -20));
  registry.units[4] = unit(4, STRANGER, protocol::UnitKind::Scout, dir(-10, -20));
  app.insert_resource(std::move(registry));
  protocol::GuildInfo guild;
  // The ally is in the guild, so its scout is left out because scouts are not shared, not because
  // its owner is unknown.
  guild.members = {{ME, "me"}, {ALLY, "ally"}};
  app.insert_resource(game::MyGuild{guild});
  step();
  // Only the player's own scout, with the balance's scout vision.
  const Block b = fog_of(grass);
  ASSERT_EQ(b.count(), 1u);
  EXPECT_EQ(b.enabled(), 1u);
  EXPECT_EQ(b.centre(0), stored(dir(10, 20)));
  const double vision = balance::balance_current().people.scout_vision_gu;
  EXPECT_EQ(b.cos_outer(0), arc_cos(vision + 8));
  // Holds only while the balance gives a vision of at least 8 units; below that the block's inner
  // radius stops at 0.
  EXPECT_EQ(b.cos_inner(0), arc_cos(vision - 8));
}

}  // namespace
}  // namespace sky::fog
