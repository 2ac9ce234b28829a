// Building entities near the camera: the culling queues what came near and
// takes away what went far (with a dead band between, scaled by the detail
// setting), the drain spawns a bounded number a frame with the kind's
// composite below each, and every frame the entities stand on the terrain.

#include <gtest/gtest.h>

#include "buildings/cull.hpp"
#include "buildings/spawn.hpp"
#include "composite/components.hpp"
#include "composite/site.hpp"
#include "kelvo/engine/app.hpp"
#include "kelvo/engine/tasks.hpp"
#include "kelvo/testing/temp_dir.hpp"
#include "support.hpp"

namespace game::buildings {
namespace {

using namespace testing;
using protocol::BuildingKind;

// Runs the drain and then the refresh in one chain, without the culling, so the tests fill the
// backlog by hand. The temporary directory is declared before the app and so outlives it, and w is
// declared after the app because it refers into it.
struct SpawnApp {
  kelvo::testing::TempDir dir{"kelvo-bld-spawn"};
  engine::App app;
  engine::World& w = app.world();
  SpawnApp() {
    app.add_plugins(engine::TaskPoolPlugin{1, 1}, engine::AssetPlugin{dir.path().string()});
    app.init_resource<BuildingRegistry>();
    app.insert_resource(flat_terrain(5.0f));
    BuildingAssets assets;
    // A socket is enough to see the composite below the root.
    for (BuildingKind kind : protocol::ALL_BUILDING_KINDS) {
      ::composite::CompositeDef d;
      d.parts.push_back(::composite::PartDef{});
      assets.composites.emplace(kind, d);
    }
    app.insert_resource(std::move(assets));
    app.add_systems(engine::Update, engine::chain(engine::system<drain_building_backlog>(),
                                                  engine::system<refresh_building_transforms>()));
  }
  BuildingRegistry& reg() { return *w.resource_mut<BuildingRegistry>(); }
  // A waiting id stands in both the backlog, which keeps the order, and the queued set, which
  // answers membership; filling one without the other would give the drain a state these tests
  // don't mean.
  void queue(std::uint64_t id) {
    reg().backlog.push_back(id);
    reg().queued.insert(id);
  }
  // Counts entities carrying a Building, whether or not the registry lists them, so a duplicate
  // spawned by mistake shows up here.
  std::size_t roots() { return w.query<const Building&>().count(); }
};

// 200 queued ids need three full frames of 64 (192) and one of 8. The fifth frame checks that an
// empty backlog spawns nothing.
TEST(BuildingDrain, TakesSixtyFourIdsAFrameOldestFirst) {
  SpawnApp a;
  for (std::uint64_t id = 1; id <= 200; ++id) {
    a.reg().records.emplace(id, record(id));
    a.queue(id);
  }
  std::vector<std::size_t> spawned;
  for (int frame = 0; frame < 5; ++frame) {
    // The count before the update is subtracted afterwards, so the list holds spawns per frame and
    // not running totals.
    const std::size_t before = a.roots();
    a.app.update(16ms);
    spawned.push_back(a.roots() - before);
  }
  EXPECT_EQ(spawned, (std::vector<std::size_t>{64, 64, 64, 8, 0}));
  EXPECT_TRUE(a.reg().backlog.empty());
  EXPECT_TRUE(a.reg().queued.empty());
  EXPECT_EQ(a.reg().spawned.size(), 200u);
  // The registry must map an id to the entity that carries that same record, not merely hold 200
  // entries.
  for (const auto& [id, e] : a.reg().spawned) ASSERT_EQ(a.w.get<Building>(e)->record.id, id);
}

// 70 ids are queued and the frame takes 1 to 64. Id 1 is already drawn and id 2 has no record, so
// ids 3 to 64 give 62 new entities, and 65 to 70 stay behind as the 6 in the backlog.
TEST(BuildingDrain, IdsAlreadyDrawnOrWithoutRecordCountButSpawnNothing) {
  SpawnApp a;
  // Spawned by hand and listed as drawn below, so the drain meets an id whose entity exists
  // already.
  const engine::Entity drawn = a.w.spawn(Building{record(1)});
  a.reg().records.emplace(1, record(1));
  a.reg().spawned.emplace(1, drawn);
  a.queue(1);
  a.queue(2);  // no record
  for (std::uint64_t id = 3; id <= 70; ++id) {
    a.reg().records.emplace(id, record(id));
    a.queue(id);
  }
  a.app.update(16ms);
  EXPECT_EQ(a.reg().spawned.at(1), drawn) << "no second entity";
  EXPECT_FALSE(a.reg().spawned.contains(2));
  EXPECT_EQ(a.roots(), 1u + 62u) << "both dropped ids counted toward the 64";
  EXPECT_EQ(a.reg().backlog.size(), 6u);
  EXPECT_EQ(a.reg().backlog.front(), 65u);
}

// Compares the roots with site_transform for a house and for a wall segment, the one kind with a
// half length, then changes the terrain to see that entities already standing follow it.
TEST(BuildingDrain, ARootStandsOnTheTerrainWithItsCompositeBelow) {
  SpawnApp a;
  a.reg().records.emplace(1, record(1, {0, 0, 1}, BuildingKind::House));
  a.reg().records.emplace(2, record(2, {0, 1, 1}, BuildingKind::WallSegment));
  a.queue(1);
  a.queue(2);
  // The first update takes both ids off the backlog; the second gives the refresh a frame that
  // begins with both entities present.
  a.app.update(16ms);
  a.app.update(16ms);
  const planet::TerrainHeights& heights = *a.w.resource<planet::TerrainHeights>();
  for (const std::uint64_t id : {1u, 2u}) {
    SCOPED_TRACE(id);
    const engine::Entity root = a.reg().spawned.at(id);
    const protocol::BuildingRecord& r = a.reg().records.at(id);
    // Sea level lies at 12742 and the flat terrain is 5 high, hence 12747.
    EXPECT_NEAR(glm::length(a.w.get<engine::Transform>(root)->translation), 12747.0f, 1e-2f);
    // The exact comparison covers the whole transform, rotation included, so the heading and the
    // half length of 1.175 for the wall must reach site_transform unchanged.
    EXPECT_EQ(*a.w.get<engine::Transform>(root), composite::site_transform(r.position, r.heading, heights,
                                                                           id == 2 ? 1.175f : 0.0f));
    // The one-part definition must appear as exactly one child, marked as the composite's origin.
    const engine::Children* below = a.w.get<engine::Children>(root);
    ASSERT_TRUE(below && below->size() == 1);
    EXPECT_TRUE(a.w.has<composite::CompositeOrigin>(*below->begin()));
  }
  EXPECT_EQ(site_half_length(BuildingKind::WallSegment), 1.175f);
  // Walks the full list of kinds, so a new kind given a half length fails here until the test is
  // adapted.
  for (BuildingKind kind : protocol::ALL_BUILDING_KINDS) {
    if (kind != BuildingKind::WallSegment) EXPECT_EQ(site_half_length(kind), 0.0f);
  }

  // The terrain under the house rises: it settles onto it the next frame.
  *a.w.resource_mut<planet::TerrainHeights>() = flat_terrain(40.0f);
  a.app.update(16ms);
  // 12742 plus the new height of 40.
  EXPECT_NEAR(glm::length(a.w.get<engine::Transform>(a.reg().spawned.at(1))->translation), 12782.0f, 1e-2f);
}

// Runs the culling alone. With no drain behind it, a queued id stays in the backlog where the test
// can count it, and nothing new is spawned.
struct CullApp {
  engine::App app;
  engine::World& w = app.world();
  // Passing no distance builds a world without a camera.
  CullApp(std::uint8_t entities_level, std::optional<float> camera_distance) {
    net::Settings s;
    s.graphics.entities = entities_level;
    app.insert_resource(s);
    app.init_resource<BuildingRegistry>();
    // The building's sea-level point is (0, 0, 12742); the camera straight above it.
    if (camera_distance) spawn_camera(w, {0.0f, 0.0f, 12742.0f + *camera_distance});
    app.add_systems(engine::Update, engine::system<cull_building_rigs>());
  }
  BuildingRegistry& reg() { return *w.resource_mut<BuildingRegistry>(); }
};

// At level 3 the limits are 1700 for queueing and 2300 for despawning, both inclusive on the near
// side. Level 0 scales them by 0.35 to 595 and 805, which 594 and 806 straddle; level 4 gives 1700
// x 1.25 = 2125 for queueing.
TEST(BuildingCulling, QueuesWithinTheSpawnDistanceAndDespawnsBeyondTheOther) {
  struct Case {
    const char* what;
    std::uint8_t level;
    float distance;
    bool drawn;
    bool queued_after;
    bool drawn_after;
  };
  // The steps of 0.01 survive in float: near 14442, the camera's height at 1700, neighbouring
  // values lie about 0.001 apart.
  const Case cases[] = {
      {"at the spawn distance: queued", 3, 1700.0f, false, true, false},
      {"just beyond it: not queued", 3, 1700.01f, false, false, false},
      {"between the two, not drawn: stays so", 3, 2000.0f, false, false, false},
      {"between the two, drawn: stays drawn", 3, 1800.0f, true, false, true},
      {"at the despawn distance: stays drawn", 3, 2300.0f, true, false, true},
      {"just beyond it: despawned", 3, 2300.01f, true, false, false},
      {"level 0 scales both by 0.35", 0, 594.0f, false, true, false},
      {"level 0, beyond 805: despawned", 0, 806.0f, true, false, false},
      {"level 7 counts as level 4", 7, 2125.0f, false, true, false},
      {"level 7, just beyond 2125", 7, 2125.5f, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CullApp a(c.level, c.distance);
    a.reg().records.emplace(1, record(1));
    // The entity is spawned in every case but listed as drawn just where the case says so.
    // Unlisted, it is a bystander the culling must leave alone.
    const engine::Entity e = a.w.spawn(Building{record(1)});
    if (c.drawn) a.reg().spawned.emplace(1, e);
    a.app.update(16ms);
    EXPECT_EQ(a.reg().queued.contains(1), c.queued_after);
    EXPECT_EQ(a.reg().backlog.size(), c.queued_after ? 1u : 0u);
    EXPECT_EQ(a.reg().spawned.contains(1), c.drawn_after);
    // An unlisted entity must survive; a listed one lives exactly as long as its entry. At 2300.01
    // the entry goes, so the entity must be dead too, not merely forgotten.
    EXPECT_EQ(a.w.is_alive(e), !c.drawn || c.drawn_after);
  }
}

// The second update sees the id still waiting and must not push it again. Without a camera there
// is no distance to judge by, so a drawn building keeps both its entity and its entry.
TEST(BuildingCulling, QueuesOnceAndDoesNothingWithoutACamera) {
  CullApp a(3, 100.0f);
  a.reg().records.emplace(1, record(1));
  a.app.update(16ms);
  a.app.update(16ms);
  EXPECT_EQ(a.reg().backlog.size(), 1u) << "queued once while it waits";

  CullApp blind(3, std::nullopt);
  blind.reg().records.emplace(1, record(1));
  const engine::Entity far = blind.w.spawn(Building{record(1)});
  blind.reg().spawned.emplace(1, far);
  blind.app.update(16ms);
  EXPECT_TRUE(blind.w.is_alive(far));
  EXPECT_TRUE(blind.reg().spawned.contains(1));
}

}  // namespace
}  // namespace game::buildings
