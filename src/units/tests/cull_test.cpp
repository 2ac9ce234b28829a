// Unit rig culling: queued within the spawn distance, despawned beyond the
// larger despawn distance unless selected, and the debug counts in the log.

#include <gtest/gtest.h>

#include "fixture.hpp"
#include "kelvo/testing/env.hpp"
#include "kelvo/testing/log_capture.hpp"
#include "units/cull.hpp"
#include "units/spawn.hpp"

namespace game::units {
namespace {

using namespace testing;

const glm::dvec3 A{0, 0, 1};

// The culling and the spawning chained as in the units chain, run every frame.
struct CullApp {
  engine::App app;
  engine::World& w = app.world();
  engine::Entity camera;

  CullApp() {
    app.insert_resource(GameClock{0.0, 1.0, false});
    app.insert_resource(net::Settings{});
    // Default assets are enough: their mere presence lets the spawning go ahead.
    app.insert_resource(UnitAssets{});
    app.init_resource<UnitRegistry>();
    // Culling queues an id and spawning takes it off in the same update, so a unit in range has
    // its rig after one frame.
    app.add_systems(engine::Update, engine::chain<cull_unit_rigs, drain_spawn_backlog>());
    camera = spawn_camera(w, {0, 0, 12742.0f});
  }
  UnitRegistry& reg() { return *w.resource_mut<UnitRegistry>(); }
  // The camera `d` units above the unit at A (on the base sphere).
  void camera_at(float d) {
    // Both transforms are written because this setup adds no system that would carry the local one
    // over to the global one.
    const engine::Transform t = engine::Transform::from_xyz(0, 0, 12742.0f + d);
    *w.get_mut<engine::Transform>(camera) = t;
    *w.get_mut<engine::GlobalTransform>(camera) = engine::GlobalTransform(t);
  }
  void frame() { app.update(100ms); }
  bool has_rig(std::uint64_t id) { return reg().entities.contains(id); }
};

// Walks the camera outward across both limits, each of which still counts as inside. Between them
// a rig that exists stays and a missing one is not made, so a camera hovering near one limit does
// not spawn and despawn in turn.
TEST(UnitCulling, RigsComeWithinTheSpawnDistanceAndGoBeyondTheDespawnDistance) {
  for (std::uint8_t level : {0, 3, 4}) {
    SCOPED_TRACE(static_cast<int>(level));
    CullApp c;
    c.w.resource_mut<net::Settings>()->graphics.entities = level;
    // The detail factor of the graphics level stretches or shrinks both distances alike.
    const float q = entity_detail(level);
    c.reg().units[1] = standing(1, A);
    c.camera_at(SPAWN_DISTANCE * q + 1.0f);
    c.frame();
    EXPECT_FALSE(c.has_rig(1)) << "just beyond the spawn distance";
    c.camera_at(SPAWN_DISTANCE * q);
    c.frame();
    EXPECT_TRUE(c.has_rig(1)) << "at the spawn distance";
    c.camera_at(DESPAWN_DISTANCE * q);
    c.frame();
    EXPECT_TRUE(c.has_rig(1)) << "at the despawn distance";
    c.camera_at(DESPAWN_DISTANCE * q + 1.0f);
    c.frame();
    EXPECT_FALSE(c.has_rig(1)) << "beyond it";
    // The entity has to be gone as well, not only its entry in the registry.
    EXPECT_EQ(c.w.query<const Unit&>().count(), 0u);
  }
}

TEST(UnitCulling, AQueuedUnitIsNotQueuedAgain) {
  CullApp c;
  // Without the resource `drain_spawn_backlog` returns at once, so repeated queuing would pile up
  // in the backlog.
  c.app.world().remove_resource<UnitAssets>();  // spawning waits: the backlog stays
  c.reg().units[1] = standing(1, A);
  c.camera_at(10.0f);
  c.frame();
  c.frame();
  c.frame();
  // Three frames in range leave one entry, since the id is still in `queued` after the first.
  EXPECT_EQ(c.reg().spawn_backlog.size(), 1u);
  EXPECT_EQ(c.reg().queued.size(), 1u);
}

TEST(UnitCulling, ASelectedRigStaysAtAnyDistanceUntilDeselected) {
  CullApp c;
  c.reg().units[1] = standing(1, A);
  c.camera_at(10.0f);
  c.frame();
  ASSERT_TRUE(c.has_rig(1));
  const engine::Entity rig = c.reg().entities.at(1);
  c.w.insert(rig, Selected{});
  // Far past the despawn distance, so the marker alone keeps the rig; two frames show that it is
  // not merely a delay.
  c.camera_at(9000.0f);
  c.frame();
  c.frame();
  EXPECT_TRUE(c.has_rig(1));
  c.w.remove<Selected>(rig);
  // One frame after the marker goes, both the registry entry and the entity are removed.
  c.frame();
  EXPECT_FALSE(c.has_rig(1));
  EXPECT_FALSE(c.w.is_alive(rig));
}

TEST(UnitCulling, WithoutACameraNothingSpawnsAndUnselectedRigsGo) {
  CullApp c;
  c.reg().units[1] = standing(1, A);
  c.reg().units[2] = standing(2, A);
  c.camera_at(10.0f);
  c.frame();
  ASSERT_TRUE(c.has_rig(1) && c.has_rig(2));
  c.w.insert(c.reg().entities.at(2), Selected{});
  // Added just before the camera goes, so it has no rig yet and must not be queued either.
  c.reg().units[3] = standing(3, A);
  c.w.despawn(c.camera);
  c.frame();
  EXPECT_FALSE(c.has_rig(1));
  EXPECT_TRUE(c.has_rig(2));
  EXPECT_FALSE(c.has_rig(3));
  EXPECT_TRUE(c.reg().spawn_backlog.empty());
}

TEST(UnitCulling, ARouteWithoutAPointIsPassedOver) {
  CullApp c;
  protocol::UnitRecord r = standing(1, A);
  // A unit without route points has no position to measure a distance from.
  r.path.points.clear();
  c.reg().units[1] = r;
  c.camera_at(-12742.0f);  // at the planet's centre, where such a route would "stand"
  c.frame();
  EXPECT_FALSE(c.has_rig(1));
  EXPECT_TRUE(c.reg().spawn_backlog.empty());
}

// The variable switches the report on for "1" and "yes"; with "0" or when unset the log stays
// silent.
TEST(UnitCulling, TheDebugReportComesEveryTwoSecondsOfRunsWhileUnitsExist) {
  struct Case {
    std::optional<std::string> value;
    bool reports;
  };
  for (const Case& k : {Case{std::nullopt, false}, Case{"", false}, Case{"0", false}, Case{"1", true},
                        Case{"yes", true}}) {
    SCOPED_TRACE(k.value.value_or("(unset)"));
    kelvo::testing::ScopedEnv env("KELVO_CULL_DEBUG", k.value);
    kelvo::testing::LogCapture log("kelvo_game::game::units");
    CullApp c;
    c.camera_at(10.0f);
    // Runs 2.5 s, past one full period, to show that an empty registry suppresses the report.
    for (int i = 0; i < 25; ++i) c.frame();
    EXPECT_EQ(log.count("[cull]"), 0u) << "no units, no report";
    for (std::uint64_t id = 1; id <= 3; ++id) c.reg().units[id] = standing(id, A);
    c.reg().units[4] = standing(4, {1, 0, 0});  // far away: no rig
    // The timer went on counting meanwhile: 25 runs of 0.1 s have passed.
    for (int i = 0; i < 40; ++i) c.frame();
    if (!k.reports) {
      EXPECT_EQ(log.count("[cull]"), 0u);
      continue;
    }
    // The loop above covers 2.5 s to 6.5 s, so the two-second marks at 4 s and 6 s fall into it:
    // two reports.
    EXPECT_EQ(log.count("[cull]"), 2u);
    EXPECT_TRUE(log.contains("[cull] rig attivi 3 / 4 unità (backlog 0)")) << log.text();
  }
}

}  // namespace
}  // namespace game::units
