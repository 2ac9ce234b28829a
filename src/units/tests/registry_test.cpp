// The unit mirror and the spawning of unit entities: the server's messages
// applied to the registry and to live entities, and the backlog worked off at
// most 400 ids a frame into entities with their character.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "fixture.hpp"
#include "units/anim.hpp"
#include "units/registry.hpp"
#include "units/rig.hpp"
#include "units/spawn.hpp"
#include "veins/scale.hpp"

namespace game::units {
namespace {

using namespace testing;

// The registry with the message reader and the spawning chained after it, as
// the units chain runs them.
struct MirrorApp {
  engine::App app;
  engine::World& w = app.world();

  // Passing false leaves UnitAssets out, which holds the spawning back and lets a test look at the
  // backlog just as the messages left it.
  explicit MirrorApp(bool with_assets = true) {
    app.add_message<UnitsMsg>();
    app.init_resource<UnitRegistry>();
    if (with_assets) app.insert_resource(UnitAssets{});
    // Messages come first, so a removal takes an id out of the backlog before the spawning of the
    // same frame can reach it.
    app.add_systems(engine::Update, engine::chain<apply_units_messages, drain_spawn_backlog>());
  }
  UnitRegistry& reg() { return *w.resource_mut<UnitRegistry>(); }
  void send(UnitsMsg m) { w.send(std::move(m)); }
  void frame() { app.update(16ms); }
  // A unit the registry knows, with an entity of its own.
  engine::Entity with_entity(const protocol::UnitRecord& r, std::optional<glm::vec3> facing = {}, bool settled = false) {
    // The record, the entity's copy of it and the id-to-entity entry are written together, so that
    // the registry and the world agree. The entity carries nothing but Unit.
    reg().units[r.id] = r;
    const engine::Entity e = w.spawn(Unit{r, facing, settled});
    reg().entities[r.id] = e;
    return e;
  }
  std::set<std::uint64_t> unit_ids() {
    std::set<std::uint64_t> out;
    for (const auto& [id, r] : reg().units) out.insert(id);
    return out;
  }
  std::set<std::uint64_t> entity_ids() {
    std::set<std::uint64_t> out;
    for (const auto& [id, e] : reg().entities) out.insert(id);
    return out;
  }
  // Counts in the world and not in the registry, so an entity the registry has forgotten still
  // shows.
  std::size_t unit_entities() { return w.query<const Unit&>().count(); }
};

protocol::UnitRecord with_activity(protocol::UnitRecord r, std::uint8_t activity) {
  r.activity.value = activity;
  return r;
}

// Of unit length: 0.36 + 0.64 = 1.
const glm::dvec3 HERE{0.0, 0.6, 0.8};

TEST(UnitRegistry, ServerMessagesApplyToRecordsEntitiesAndBacklog) {
  struct Case {
    const char* what;
    std::vector<protocol::UnitRecord> known;     // in the registry, no entity
    std::vector<protocol::UnitRecord> embodied;  // in the registry, with an entity
    std::vector<std::uint64_t> backlog;
    std::vector<UnitsMsg> messages;
    std::set<std::uint64_t> units, entities;
    std::vector<std::uint64_t> backlog_after;
    std::size_t unit_entities_after;  // once commands applied and spawning ran
  };
  const auto a = standing(1, HERE), b = standing(2, HERE), c = standing(3, HERE);
  // The messages of a row are applied in order within one frame. In the third row the clear drops
  // units 1 and 2, the entity and the backlog, and the update that follows leaves unit 3 alone.
  // The row that removes unit 1 also has it queued, so its entity and its place in the backlog
  // must both go.
  const std::vector<Case> cases = {
      {"an update of a new unit neither spawns nor queues it", {}, {}, {}, {{UnitsMsg::Upsert{{a}}}}, {1}, {}, {}, 0},
      {"the later of two records of one id stays",
       {},
       {a},
       {},
       {{UnitsMsg::Upsert{{with_activity(a, 2), with_activity(a, 3)}}}},
       {1},
       {1},
       {},
       1},
      {"a clear then updates leave exactly the updated units, no entity, no backlog",
       {b},
       {a},
       {2},
       {{UnitsMsg::Clear{}}, {UnitsMsg::Upsert{{c}}}},
       {3},
       {},
       {},
       0},
      {"a clear empties everything and despawns every unit entity",
       {b, c},
       {a},
       {2, 3},
       {{UnitsMsg::Clear{}}},
       {},
       {},
       {},
       0},
      {"removing a queued unit keeps the others in their order",
       {a, b, c},
       {},
       {1, 2, 3},
       {{UnitsMsg::Remove{{protocol::UnitId{2}}}}},
       {1, 3},
       {},
       {1, 3},
       0},
      {"removing a unit with an entity despawns it for good",
       {},
       {a},
       {1},
       {{UnitsMsg::Remove{{protocol::UnitId{1}}}}},
       {},
       {},
       {},
       0},
      {"removing an unknown id changes nothing", {b}, {a}, {2}, {{UnitsMsg::Remove{{protocol::UnitId{9}}}}}, {1, 2}, {1}, {2}, 1},
  };
  for (const Case& c0 : cases) {
    SCOPED_TRACE(c0.what);
    // Without assets the backlog stays as the messages left it.
    MirrorApp m(false);
    // The starting state is built before the messages are sent, and with no frame in between, so
    // the only changes are those of the messages.
    for (const auto& r : c0.known) m.reg().units[r.id] = r;
    for (const auto& r : c0.embodied) m.with_entity(r);
    for (std::uint64_t id : c0.backlog) m.reg().queue(id);
    for (const UnitsMsg& msg : c0.messages) m.send(msg);
    m.frame();
    EXPECT_EQ(m.unit_ids(), c0.units);
    EXPECT_EQ(m.entity_ids(), c0.entities);
    // Compared as a sequence, because the order of the backlog matters: taking 2 out of 1, 2, 3
    // must leave 1, 3.
    EXPECT_EQ(std::vector<std::uint64_t>(m.reg().spawn_backlog.begin(), m.reg().spawn_backlog.end()), c0.backlog_after);
    // The set must hold the same ids as the backlog after every kind of message.
    EXPECT_EQ(m.reg().queued, (std::unordered_set<std::uint64_t>(c0.backlog_after.begin(), c0.backlog_after.end())));
    // Spawning runs next (with assets now): what was removed does not come back.
    m.app.insert_resource(UnitAssets{});
    m.frame();
    // Each id still queued becomes one more entity in this second frame. Removing the queued unit
    // gives 0 + 2 = 2, and removing the unknown id gives 1 + 1 = 2.
    EXPECT_EQ(m.unit_entities(), c0.unit_entities_after + (c0.backlog_after.empty() ? 0 : c0.backlog_after.size()));
  }
}

TEST(UnitRegistry, AnUpdateRewritesTheEntitysRecordKeepsItsFacingAndUnsettlesIt) {
  MirrorApp m;
  const engine::Entity e = m.with_entity(standing(7, HERE), glm::vec3(1, 0, 0), true);
  // Two records for one id in a single message: the last one, with activity 5, must win.
  m.send({UnitsMsg::Upsert{{with_activity(standing(7, HERE), 4), with_activity(standing(7, HERE), 5)}}});
  m.frame();
  const Unit* u = m.w.get<Unit>(e);
  ASSERT_NE(u, nullptr);
  EXPECT_EQ(u->record.activity.value, 5);
  EXPECT_EQ(u->facing, std::optional(glm::vec3(1, 0, 0)));
  // The entity started out settled, so false here is the work of the update.
  EXPECT_FALSE(u->settled);
  // An entity despawned elsewhere (or without `Unit`) only has its record replaced.
  m.w.despawn(e);
  // The registry still maps 7 to the despawned entity, so the update has to cope with an entity
  // that is no longer there.
  m.send({UnitsMsg::Upsert{{with_activity(standing(7, HERE), 6)}}});
  m.frame();
  EXPECT_EQ(m.reg().units.at(7).activity.value, 6);
}

TEST(UnitSpawning, ABacklogOf1000SpawnsIn400400And200) {
  MirrorApp m;
  for (std::uint64_t id = 1; id <= 1000; ++id) {
    m.reg().units[id] = standing(id, HERE);
    m.reg().queue(id);
  }
  // Totals after each frame: 400, 800, then the last 200. The fourth frame finds an empty backlog
  // and must add nothing.
  for (std::size_t want : {400u, 800u, 1000u, 1000u}) {
    m.frame();
    EXPECT_EQ(m.unit_entities(), want);
    EXPECT_EQ(m.reg().entities.size(), want);
  }
  EXPECT_TRUE(m.reg().spawn_backlog.empty());
  EXPECT_TRUE(m.reg().queued.empty());
}

TEST(UnitSpawning, SkippedIdsCountAgainstTheFramesTake) {
  MirrorApp m;
  // 400 ids of units that have entities already, then 10 without, then 5 gone.
  for (std::uint64_t id = 1; id <= 400; ++id) m.with_entity(standing(id, HERE));
  for (std::uint64_t id = 1; id <= 410; ++id) {
    if (id > 400) m.reg().units[id] = standing(id, HERE);
    m.reg().queue(id);
  }
  // Queued ids without a record in the registry; they are taken from the backlog but spawn
  // nothing.
  for (std::uint64_t id = 411; id <= 415; ++id) m.reg().queue(id);  // no record
  m.frame();
  EXPECT_EQ(m.unit_entities(), 400u) << "the first 400 ids spawned nothing";
  // Of the 415 queued ids the frame took 400, although each of those already had an entity, and
  // left 401 to 415.
  EXPECT_EQ(m.reg().spawn_backlog.size(), 15u);
  EXPECT_EQ(m.reg().spawn_backlog.front(), 401u);
  m.frame();
  // The second frame takes the remaining 15: ten spawn, and the five without a record are dropped.
  EXPECT_EQ(m.unit_entities(), 410u);
  EXPECT_TRUE(m.reg().spawn_backlog.empty());
}

TEST(UnitSpawning, WithoutAssetsTheBacklogWaits) {
  MirrorApp m(false);
  m.reg().units[1] = standing(1, HERE);
  m.reg().queue(1);
  m.frame();
  m.frame();
  // Two frames pass and the id is still queued, so waiting for the assets loses no unit.
  EXPECT_EQ(m.reg().spawn_backlog.size(), 1u);
  EXPECT_TRUE(m.reg().entities.empty());
}

TEST(UnitSpawning, EachUnitGetsItsCharacterAndStartsAtRest) {
  MirrorApp m;
  // Distinct scene handles, so the choice shows.
  UnitAssets a;
  // Reserved handles differ from one another without any scene being loaded.
  auto& scenes = m.w.init_resource<engine::Assets<engine::gltf::GltfSceneAsset>>();
  a.king_scene = scenes.reserve_handle();
  a.peasant_male_scene = scenes.reserve_handle();
  a.peasant_female_scene = scenes.reserve_handle();
  // Takes the place of the default assets that MirrorApp put in; it must happen before the frame
  // that spawns.
  m.app.insert_resource(a);
  struct Case {
    std::uint64_t id;
    protocol::UnitKind kind;
    const engine::Handle<engine::gltf::GltfSceneAsset>* scene;
  };
  // The two villagers differ only in their id: 10 gets the male scene and 11 the female one.
  // Soldier 12 and scout 13 both get the king, so an even or odd id makes no difference to them.
  const Case cases[] = {{10, protocol::UnitKind::Villager, &a.peasant_male_scene},
                        {11, protocol::UnitKind::Villager, &a.peasant_female_scene},
                        {12, protocol::UnitKind::Soldier, &a.king_scene},
                        {13, protocol::UnitKind::Scout, &a.king_scene}};
  for (const Case& c : cases) {
    m.reg().units[c.id] = standing(c.id, HERE, c.kind);
    m.reg().queue(c.id);
  }
  m.frame();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const engine::Entity e = m.reg().entities.at(c.id);
    ASSERT_TRUE(m.w.is_alive(e));
    EXPECT_EQ(m.w.get<engine::gltf::SceneRoot>(e)->scene, *c.scene);
    EXPECT_EQ(m.w.get<Unit>(e)->record, m.reg().units.at(c.id));
    EXPECT_FALSE(m.w.get<Unit>(e)->facing);
    EXPECT_FALSE(m.w.get<Unit>(e)->settled);
    EXPECT_EQ(*m.w.get<AnimState>(e), AnimState{});
    EXPECT_FALSE(m.w.get<AnimRig>(e)->idle_only);
    const engine::Transform& t = *m.w.get<engine::Transform>(e);
    // Spawning does not place the unit: it stays at the origin, unsettled, until a later step
    // stands it on the ground.
    EXPECT_EQ(t.translation, glm::vec3(0.0f));
    EXPECT_EQ(t.scale, glm::vec3(veins::unit_scale()));
    EXPECT_EQ(*m.w.get<engine::Visibility>(e), engine::Visibility::Inherited);
  }
  // The environment variable can change the scale, so the default of 0.5 is checked only when it
  // is unset.
  if (!std::getenv("KELVO_UNIT_SCALE")) {
    EXPECT_EQ(veins::unit_scale(), 0.5f);
  }
}

}  // namespace
}  // namespace game::units
