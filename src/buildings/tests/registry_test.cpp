// The mirror kept current from the server's messages: records replaced,
// drawn buildings updated in place or despawned when they are finished,
// removed ids gone from every container with the backlog's order kept, a
// reset emptying everything, and a refusal shown only while placing.

#include <gtest/gtest.h>

#include <chrono>

#include "buildings/registry.hpp"
#include "kelvo/engine/app.hpp"

namespace game::buildings {
namespace {

using namespace std::chrono_literals;
using engine::Entity;

// Kind, owner and position stay at their defaults. The tests tell records apart by id, and use
// health to tell a new version of a record from the stored one.
protocol::BuildingRecord record(std::uint64_t id, bool completed, std::uint32_t health = 0) {
  protocol::BuildingRecord r;
  r.id = id;
  r.completed = completed;
  r.health = health;
  return r;
}

// Runs the message system alone: nothing here draws from the backlog, so a building has an entity
// only if a test made it through drawn().
struct RegistryApp {
  engine::App app;
  // Refers into app, so app has to be declared first: members are initialised in declaration
  // order.
  engine::World& w = app.world();
  RegistryApp() {
    app.add_message<BuildingsMsg>();
    app.init_resource<BuildingRegistry>();
    app.add_systems(engine::Update, engine::system<apply_buildings_messages>());
  }
  BuildingRegistry& reg() { return *w.resource_mut<BuildingRegistry>(); }
  // A drawn building: its record stored and a root entity with a child part.
  Entity drawn(const protocol::BuildingRecord& r) {
    reg().records.insert_or_assign(r.id, r);
    const Entity e = w.spawn(Building{r});
    // The child lets a test check that despawning a building takes its parts along.
    const Entity part = w.spawn_empty();
    w.set_parent(part, e);
    reg().spawned.emplace(r.id, e);
    return e;
  }
  // Fills the ordered backlog and the set of queued ids together, as the two must name the same
  // ids. It stores no record; a test that needs one adds it.
  void queue(std::uint64_t id) {
    reg().backlog.push_back(id);
    reg().queued.insert(id);
  }
  // Runs one frame at once, so the message's effect can be checked on return. A test that needs
  // two messages in one frame writes to the world directly.
  void send(BuildingsMsg m) {
    w.send(std::move(m));
    app.update(16ms);
  }
  std::vector<std::uint64_t> backlog() { return {reg().backlog.begin(), reg().backlog.end()}; }
};

TEST(BuildingMessages, UpsertsReplaceRecordsAndOnlyAFinishedSiteIsDrawnAnew) {
  struct Case {
    const char* what;
    bool drawn;
    // Must hold a value whenever drawn is true, because the loop dereferences it to build the
    // first record.
    std::optional<bool> before;  // the stored record's completion, none: no record
    bool after;
    bool entity_stays;
  };
  const Case cases[] = {
      {"a new id gets a record and no entity", false, std::nullopt, false, false},
      {"a site that stays a site is updated in place", true, false, false, true},
      {"a site just finished is despawned", true, false, true, false},
      {"a finished building that stays finished is updated in place", true, true, true, true},
      {"a finished building turned back into a site is updated in place", true, true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RegistryApp a;
    std::optional<Entity> e;
    if (c.drawn) e = a.drawn(record(7, *c.before));
    // An unrelated id already waiting: after the upsert of 7 the backlog must still be exactly
    // {9}, even where 7 has just lost its entity.
    a.queue(9);
    a.send({BuildingsMsg::Upsert{{record(7, c.after, 55)}}});
    ASSERT_TRUE(a.reg().records.contains(7));
    EXPECT_EQ(a.reg().records.at(7).health, 55u);
    EXPECT_EQ(a.reg().spawned.contains(7), c.entity_stays);
    EXPECT_FALSE(a.reg().queued.contains(7));
    EXPECT_EQ(a.backlog(), (std::vector<std::uint64_t>{9}));
    if (e) {
      EXPECT_EQ(a.w.is_alive(*e), c.entity_stays);
      // The entity carries its own copy of the record, which has to follow the registry's.
      if (c.entity_stays) EXPECT_EQ(a.w.get<Building>(*e)->record.health, 55u);
    }
  }
  // An entity that lost its component, or went, leaves the record updated.
  RegistryApp a;
  const Entity e = a.drawn(record(3, false));
  // The spawned map still leads from 3 to this live entity, so the upsert finds an entity with no
  // component to update.
  a.w.remove<Building>(e);
  a.send({BuildingsMsg::Upsert{{record(3, false, 9)}}});
  EXPECT_EQ(a.reg().records.at(3).health, 9u);
  EXPECT_TRUE(a.w.is_alive(e));
}

TEST(BuildingMessages, RemovedIdsLeaveEveryContainerAndTheBacklogKeepsItsOrder) {
  RegistryApp a;
  const Entity drawn = a.drawn(record(1, true));
  // Read before the removal, since the list of children goes with the parent.
  const Entity child = a.w.get<engine::Children>(drawn)->list.at(0);
  for (const std::uint64_t id : {5u, 2u, 6u, 3u}) {
    a.reg().records.emplace(id, record(id, false));
    a.queue(id);
  }
  // Id 1 is drawn but not queued, 6 and 2 are queued but not drawn, and 99 is unknown. Taking 6
  // and 2 out of 5, 2, 6, 3 leaves 5, 3, whatever order the message names them in.
  a.send({BuildingsMsg::Removed{{protocol::BuildingId{1}, protocol::BuildingId{6}, protocol::BuildingId{2},
                                protocol::BuildingId{99}}}});
  EXPECT_FALSE(a.w.is_alive(drawn));
  EXPECT_FALSE(a.w.is_alive(child));
  EXPECT_TRUE(a.reg().spawned.empty());
  EXPECT_EQ(a.backlog(), (std::vector<std::uint64_t>{5, 3}));
  EXPECT_EQ(a.reg().queued, (std::unordered_set<std::uint64_t>{5, 3}));
  for (const std::uint64_t id : {1u, 2u, 6u}) EXPECT_FALSE(a.reg().records.contains(id)) << id;
  EXPECT_TRUE(a.reg().records.contains(5));
}

TEST(BuildingMessages, AResetEmptiesTheMirrorAndAppliesInOrderWithWhatFollows) {
  RegistryApp a;
  const Entity one = a.drawn(record(1, true));
  const Entity two = a.drawn(record(2, false));
  // A waiting id without an entity gives the reset something to clear from the backlog and the
  // queued set.
  a.queue(4);
  a.reg().records.emplace(4, record(4, false));
  // Written in one frame: the reset first, then the snapshot after it.
  a.w.send(BuildingsMsg{BuildingsMsg::Reset{}});
  // Applied the other way round, the reset would wipe record 8 as well and leave none.
  a.w.send(BuildingsMsg{BuildingsMsg::Upsert{{record(8, false)}}});
  a.app.update(16ms);
  EXPECT_FALSE(a.w.is_alive(one));
  EXPECT_FALSE(a.w.is_alive(two));
  EXPECT_TRUE(a.reg().spawned.empty());
  EXPECT_TRUE(a.reg().backlog.empty());
  EXPECT_TRUE(a.reg().queued.empty());
  EXPECT_EQ(a.reg().records.size(), 1u);
  EXPECT_TRUE(a.reg().records.contains(8));
}

TEST(BuildingMessages, ARefusalIsShownOnlyWhilePlacing) {
  RegistryApp a;
  a.send({BuildingsMsg::Rejected{"troppo vicino"}});
  EXPECT_FALSE(a.w.contains_resource<PlacementMode>());
  a.w.insert_resource(PlacementMode{});
  a.send({BuildingsMsg::Rejected{"troppo vicino"}});
  // A later refusal replaces the earlier text instead of adding to it.
  a.send({BuildingsMsg::Rejected{"terreno in pendenza"}});
  EXPECT_EQ(a.w.resource<PlacementMode>()->warning, "terreno in pendenza");
}

}  // namespace
}  // namespace game::buildings
