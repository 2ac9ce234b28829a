// Component tables: rows moving between tables as components come and go,
// bulk spawns and despawns through commands, and queries over the tables.

#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "kelvo/engine/app.hpp"

using namespace engine;
using namespace std::chrono_literals;

namespace {

struct Pos {
  int v = 0;
  bool operator==(const Pos&) const = default;
};
struct Vel {
  int v = 0;
};
struct Label {
  std::string text;  // not trivially copyable: moves must move it
};
struct Tag {};
// Plain data (trivially copyable): spawned through the sized-ahead columns.
struct Mass {
  float kg = 0;
  int part = 0;
};

std::vector<Entity> sorted(std::vector<Entity> v) {
  std::sort(v.begin(), v.end());
  return v;
}

TEST(Tables, RowsMoveWithTheirValuesAndTicks) {
  World w;
  std::vector<Entity> es;
  for (int i = 0; i < 5; ++i) es.push_back(w.spawn(Pos{i}, Label{"e" + std::to_string(i)}));
  const Tick spawned = w.component_ticks<Pos>(es[1])->added;
  w.increment_change_tick();

  // Each step takes an entity out of the middle of a table (the last row
  // fills the hole) or puts it in a new one; every entity must still read
  // its own values afterwards.
  struct Step {
    const char* what;
    int entity;
    void (*apply)(World&, Entity);
  };
  const std::vector<Step> steps = {
      {"insert a new type", 1, [](World& w, Entity e) { w.insert(e, Vel{10}); }},
      {"insert a tag", 3, [](World& w, Entity e) { w.insert(e, Tag{}); }},
      {"remove a type", 0, [](World& w, Entity e) { w.remove<Label>(e); }},
      {"replace in place", 4, [](World& w, Entity e) { w.insert(e, Pos{4}); }},
      {"despawn", 2, [](World& w, Entity e) { w.despawn(e); }},
  };
  for (const Step& s : steps) {
    s.apply(w, es[static_cast<std::size_t>(s.entity)]);
    for (int i = 0; i < 5; ++i) {
      const Entity e = es[static_cast<std::size_t>(i)];
      if (!w.is_alive(e)) continue;
      ASSERT_NE(w.get<Pos>(e), nullptr) << s.what << ", entity " << i;
      EXPECT_EQ(w.get<Pos>(e)->v, i) << s.what << ", entity " << i;
      if (const Label* l = w.get<Label>(e)) EXPECT_EQ(l->text, "e" + std::to_string(i)) << s.what;
    }
  }
  EXPECT_FALSE(w.is_alive(es[2]));
  EXPECT_EQ(w.get<Vel>(es[1])->v, 10);
  EXPECT_TRUE(w.has<Tag>(es[3]));
  EXPECT_FALSE(w.has<Label>(es[0]));
  EXPECT_EQ(w.entity_count(), 4u);
  // A move is no change: the moved value keeps its ticks; a replacement is a change.
  EXPECT_EQ(w.component_ticks<Pos>(es[1])->added, spawned);
  EXPECT_EQ(w.component_ticks<Pos>(es[1])->changed, spawned);
  EXPECT_GT(w.component_ticks<Pos>(es[4])->changed, spawned);
  EXPECT_EQ(w.component_ticks<Pos>(es[4])->added, spawned);
}

TEST(Tables, QueriesSeeEveryTableThatFits) {
  World w;
  const Entity a = w.spawn(Pos{1});
  const Entity b = w.spawn(Pos{2}, Vel{2});
  const Entity c = w.spawn(Pos{3}, Vel{3}, Tag{});
  const Entity d = w.spawn(Vel{4});
  EXPECT_EQ(sorted((w.query<Entity, With<Pos>>().entities())), (std::vector<Entity>{a, b, c}));
  EXPECT_EQ(w.query<const Pos&>().count(), 3u);
  EXPECT_EQ((w.query<const Pos&, Without<Tag>>().count()), 2u);
  EXPECT_EQ(sorted((w.query<Entity, Has<Tag>>().entities())), (std::vector<Entity>{a, b, c, d}));
  EXPECT_EQ(w.query<const Vel&>().get(a), nullptr);
  EXPECT_EQ(w.query<const Vel&>().get(d)->v, 4);
  int sum = 0;
  for (auto [p, v] : w.query<Mut<Pos>, const Vel&>()) {
    p->v += v.v;
    sum += p.read().v;
  }
  EXPECT_EQ(sum, 4 + 6);
}

// The tick filters look at single rows; a table-level filter in the same Or
// lets whole tables through.
TEST(Tables, TickFiltersPerRowAndRef) {
  World w;
  const Entity old_pos = w.spawn(Pos{1});
  const Entity old_tagged = w.spawn(Pos{2}, Tag{});
  const Entity touched = w.spawn(Pos{3});
  const Tick mark = w.change_tick();
  w.increment_change_tick();
  w.get_mut<Pos>(touched)->v = 30;
  const Entity fresh = w.spawn(Pos{4});

  EXPECT_EQ(sorted((w.query_since<Entity, Changed<Pos>>(mark).entities())), sorted({touched, fresh}));
  EXPECT_EQ((w.query_since<Entity, Added<Pos>>(mark).entities()), std::vector<Entity>{fresh});
  EXPECT_EQ(sorted((w.query_since<Entity, Or<With<Tag>, Changed<Pos>>>(mark).entities())),
            sorted({old_tagged, touched, fresh}));
  EXPECT_FALSE((w.query_since<Entity, Changed<Pos>>(mark).contains(old_pos)));
  EXPECT_TRUE((w.query_since<Entity, Changed<Pos>>(mark).contains(touched)));
  for (auto [e, p] : w.query_since<Entity, Ref<Pos>>(mark)) {
    EXPECT_EQ(p.is_changed(), e == touched || e == fresh) << e.index;
    EXPECT_EQ(p.is_added(), e == fresh) << e.index;
  }
}

// A system keeps the list of tables its query fits and must pick up tables
// made after its first run.
TEST(Tables, SystemQueriesFollowNewTables) {
  App app;
  std::vector<std::size_t> seen;
  app.add_systems(Update, [&](Query<const Pos&> q) { seen.push_back(q.count()); });
  app.world().spawn(Pos{1});
  app.update(16ms);
  app.world().spawn(Pos{2}, Vel{});
  app.world().spawn(Pos{3}, Label{"x"}, Tag{});
  app.update(16ms);
  EXPECT_EQ(seen, (std::vector<std::size_t>{1, 3}));
}

TEST(BulkCommands, SpawnsInterleavedWithOtherCommandsApplyInOrder) {
  App app;
  std::vector<Entity> spawned;
  Entity with_child{}, child{};
  app.add_systems(Update, [&, done = false](Commands c) mutable {
    if (done) return;
    done = true;
    for (int i = 0; i < 100; ++i) spawned.push_back(c.spawn(Pos{i}, Label{std::to_string(i)}));
    // Commands after a run of spawns see the spawned entities.
    c.entity(spawned[7]).insert(Vel{7}).remove<Label>();
    with_child = c.spawn(Pos{-1}, Label{"parent"});
    child = c.spawn(Pos{-2}).set_parent(with_child);
    spawned.push_back(c.spawn(Pos{100}, Label{"100"}));
  });
  app.update(16ms);
  World& w = app.world();
  for (std::size_t i = 0; i < spawned.size(); ++i) {
    ASSERT_TRUE(w.is_alive(spawned[i])) << i;
    EXPECT_EQ(w.get<Pos>(spawned[i])->v, static_cast<int>(i));
    if (i != 7) EXPECT_EQ(w.get<Label>(spawned[i])->text, std::to_string(i));
  }
  EXPECT_EQ(w.get<Vel>(spawned[7])->v, 7);
  EXPECT_FALSE(w.has<Label>(spawned[7]));
  EXPECT_EQ(w.parent_of(child), with_child);
}

TEST(BulkCommands, SpawnOfAnIdDespawnedBeforeItAppliedSkipsOnlyThatOne) {
  World w;
  CommandQueue q;
  Commands c(w, q);
  const Entity a = c.spawn(Pos{1});
  const Entity gone = c.spawn(Pos{2});
  const Entity b = c.spawn(Pos{3});
  ASSERT_TRUE(w.despawn(gone));  // still only reserved
  q.apply(w);
  EXPECT_TRUE(w.is_alive(a));
  EXPECT_FALSE(w.is_alive(gone));
  ASSERT_TRUE(w.is_alive(b));
  EXPECT_EQ(w.get<Pos>(b)->v, 3);
  EXPECT_EQ(w.entity_count(), 2u);
}

TEST(BulkCommands, DespawnsMixTablesHierarchyAndMissingIds) {
  App app;
  World& w = app.world();
  std::vector<Entity> plain;
  for (int i = 0; i < 10; ++i) plain.push_back(w.spawn(Pos{i}, Label{std::to_string(i)}));
  const Entity other_table = w.spawn(Pos{50}, Vel{});
  const Entity root = w.spawn(Pos{100});
  const Entity leaf = w.spawn(Pos{101}, Parent{root});
  const Entity reserved = w.reserve_entity();
  const Entity dead = w.spawn(Pos{200});
  w.despawn(dead);

  std::vector<Entity> removed;
  app.add_systems(Update, [&](RemovedComponents<Pos> r) {
    for (Entity e : r.read()) removed.push_back(e);
  });
  std::vector<Entity> batch = {plain[0], plain[4], root, leaf, plain[4], reserved, dead, other_table, plain[9]};
  app.add_systems(PostUpdate, [&, done = false](Commands c) mutable {
    if (done) return;
    done = true;
    for (Entity e : batch) c.despawn(e);
  });
  app.update(16ms);
  app.update(16ms);

  for (Entity e : {plain[0], plain[4], plain[9], root, leaf, reserved, other_table}) EXPECT_FALSE(w.is_alive(e));
  // The survivors of a thinned table keep their values and stay reachable.
  for (int i : {1, 2, 3, 5, 6, 7, 8}) {
    const Entity e = plain[static_cast<std::size_t>(i)];
    ASSERT_TRUE(w.is_alive(e)) << i;
    EXPECT_EQ(w.get<Pos>(e)->v, i);
    EXPECT_EQ(w.get<Label>(e)->text, std::to_string(i));
    EXPECT_TRUE(w.query<const Label&>().contains(e));
  }
  EXPECT_EQ(w.query<const Label&>().count(), 7u);
  // Each holder that went is reported once (`dead` went before the reader's first run).
  EXPECT_EQ(sorted(removed), sorted({plain[0], plain[4], plain[9], root, leaf, other_table, dead}));
  // Freed ids come back with a new generation.
  const Entity again = w.spawn(Pos{});
  EXPECT_FALSE(std::find(batch.begin(), batch.end(), again) != batch.end());
}

TEST(BulkCommands, WholeTableDespawnedAndRefilledEachFrame) {
  App app;
  int frame = 0;
  app.add_systems(Update, [&](Commands c, Query<Entity, With<Pos>> existing) {
    if (frame % 2 == 1) {
      for (Entity e : existing) c.despawn(e);
    } else {
      for (int i = 0; i < 1000; ++i) c.spawn(Pos{frame * 1000 + i}, Label{"x"});
    }
  });
  for (frame = 0; frame < 6; ++frame) {
    app.update(16ms);
    const std::size_t want = frame % 2 == 0 ? 1000 : 0;
    EXPECT_EQ((app.world().query<const Pos&, const Label&>().count()), want) << frame;
    EXPECT_EQ(app.world().entity_count(), want) << frame;
  }
  int lowest = 1 << 30;
  app.update(16ms);  // frame 6 spawns
  for (const Pos& p : app.world().query<const Pos&>()) lowest = std::min(lowest, p.v);
  EXPECT_EQ(lowest, 6000);
}

// A batch that fills an empty table becomes its columns; the next batch of
// the same types is appended behind those rows; every value, id and tick
// stays with its entity through both.
TEST(BulkCommands, BatchesFillAnEmptyTableThenAppendToIt) {
  World w;
  CommandQueue q;
  std::vector<Entity> all;
  std::vector<Tick> spawned_at;
  for (int round = 0; round < 3; ++round) {
    Commands c(w, q);
    for (int i = 0; i < 50; ++i) all.push_back(c.spawn(Pos{round * 50 + i}, Label{std::to_string(round * 50 + i)}));
    spawned_at.push_back(w.increment_change_tick());
    q.apply(w);
  }
  ASSERT_EQ((w.query<const Pos&, const Label&>().count()), all.size());
  for (std::size_t i = 0; i < all.size(); ++i) {
    ASSERT_TRUE(w.is_alive(all[i])) << i;
    EXPECT_EQ(w.get<Pos>(all[i])->v, static_cast<int>(i));
    EXPECT_EQ(w.get<Label>(all[i])->text, std::to_string(i));
    EXPECT_EQ(w.component_ticks<Label>(all[i])->added, spawned_at[i / 50]);
    EXPECT_EQ(w.archetype(w.location(all[i]).archetype).entities[w.location(all[i]).row], all[i]);
  }
}

// Plain rows are stored into columns sized ahead for the run. Each round
// mixes the cases they must survive: a run longer than the room made so far,
// a despawn recorded between two runs of the same batch (so neither run is
// the whole batch), a table emptied and refilled (the batch trades columns
// with it), and an id despawned before its spawn applies.
// The way a model's parts are spawned under a root: through a ChildSpawner, a
// plain bundle for the model's origin and one of three for each part, each
// followed by its set_parent and by inserts (plain and not), depth first, in
// one system of a chain; a later member and the next frames write to the
// standing entities through inserts again. A rebuild despawns the old tree
// and spawns a new one in the same commands, so later rebuilds take freed
// ids. Every insert must land on the entity it was recorded for.
TEST(BulkCommands, ASubtreeSpawnedWithInsertsBetweenTakesLaterInsertsOnEveryEntity) {
  struct RootTag {};
  struct OriginTag {};
  struct PartIndex {
    int index = 0;
  };
  struct Glow {
    float range = 0;
  };
  struct Rebuild {
    bool needed = true;
    int round = 0;
  };
  // Part i hangs below part parent[i] (or the origin when -1); its kind picks
  // the inserts that follow its spawn.
  const int parent[] = {-1, 0, 0, -1, 3, 4, 1, -1};
  const int parts = static_cast<int>(std::size(parent));
  App app;
  World& w = app.world();
  const Entity root = w.spawn(RootTag{}, Pos{0});
  app.insert_resource(Rebuild{});
  std::vector<Entity> part_ids(static_cast<std::size_t>(parts));
  Entity origin{};

  auto spawn_part = [&](auto& self, Commands& c, Entity under, int i, int round) -> void {
    // Each kind spawns its own bundle, so plain batches take turns.
    const Pos at{round * 100 + i};
    const Mass mass{float(i), i};
    EntityCommands part = i % 3 == 0   ? c.spawn(PartIndex{i}, at, mass)
                          : i % 3 == 1 ? c.spawn(PartIndex{i}, at)
                                       : c.spawn(mass, at, PartIndex{i}, Tag{});
    part.set_parent(under);
    if (i % 2 == 0) part.insert(Name(std::to_string(i)));
    switch (i % 3) {
      case 0: part.insert(Glow{float(round * 100 + i)}); break;
      case 1: part.insert(Label{std::to_string(round * 100 + i)}, Vel{i}).insert(mass); break;
      default: break;
    }
    part_ids[static_cast<std::size_t>(i)] = part;
    for (int k = 0; k < parts; ++k) {
      if (parent[k] == i) self(self, c, part, k, round);
    }
  };
  auto rebuild = [&](ResMut<Rebuild> r, Query<Entity, const Children*, With<RootTag>> roots, Commands c) {
    if (!r.read().needed) return;
    r->needed = false;
    ++r->round;
    const auto [at, below] = *roots.begin();
    if (below) {
      for (const Entity e : *below) c.despawn(e);
    }
    ChildSpawner spawner(c, at);
    origin = spawner.spawn(OriginTag{}, Pos{-r.read().round}, Mass{}).id();
    for (int i = 0; i < parts; ++i) {
      if (parent[i] < 0) spawn_part(spawn_part, c, origin, i, r.read().round);
    }
  };
  // Writes each standing part through an insert, as an editor pushes value
  // edits, and one the same frame the parts are spawned.
  auto touch = [&](Query<Entity, const PartIndex&> placed, Res<Rebuild> r, Commands c) {
    for (auto [e, p] : placed) c.entity(e).insert(Vel{r->round * 1000 + p.index});
  };
  app.add_systems(Update, chain(rebuild, touch));

  auto check = [&](int round, const char* when) {
    SCOPED_TRACE(testing::Message() << "round " << round << ", " << when);
    ASSERT_TRUE(w.is_alive(origin));
    EXPECT_EQ(w.parent_of(origin), root);
    EXPECT_EQ(w.get<Pos>(origin)->v, -round);
    EXPECT_EQ(w.children_of(root).size(), 1u);
    EXPECT_EQ(w.query<const PartIndex&>().count(), static_cast<std::size_t>(parts));
    EXPECT_EQ(w.entity_count(), static_cast<std::size_t>(parts) + 2);
    for (int i = 0; i < parts; ++i) {
      SCOPED_TRACE(testing::Message() << "part " << i);
      const Entity e = part_ids[static_cast<std::size_t>(i)];
      ASSERT_TRUE(w.is_alive(e));
      EXPECT_EQ(w.get<PartIndex>(e)->index, i);
      EXPECT_EQ(w.get<Pos>(e)->v, round * 100 + i);
      EXPECT_EQ(w.get<Mass>(e)->part, i);
      EXPECT_EQ(w.parent_of(e), parent[i] < 0 ? origin : part_ids[static_cast<std::size_t>(parent[i])]);
      EXPECT_EQ(w.has<Name>(e), i % 2 == 0);
      EXPECT_EQ(w.has<Glow>(e), i % 3 == 0);
      if (i % 3 == 0) EXPECT_EQ(w.get<Glow>(e)->range, float(round * 100 + i));
      EXPECT_EQ(w.has<Label>(e), i % 3 == 1);
      if (i % 3 == 1) EXPECT_EQ(w.get<Label>(e)->text, std::to_string(round * 100 + i));
      EXPECT_EQ(w.has<Tag>(e), i % 3 == 2);
      // The later member's insert wins over the spawn's own.
      ASSERT_TRUE(w.has<Vel>(e));
      EXPECT_EQ(w.get<Vel>(e)->v, round * 1000 + i);
    }
  };
  for (int round = 1; round <= 4; ++round) {
    if (round > 1) w.resource_mut<Rebuild>()->needed = true;
    app.update(16ms);
    check(round, "the frame of the rebuild");
    const std::vector<Entity> standing = part_ids;
    app.update(16ms);
    EXPECT_EQ(part_ids, standing) << "round " << round;
    check(round, "the frame after");
  }
}

TEST(BulkCommands, PlainRowsKeepValuesIdsAndTicksThroughRunsAndTrades) {
  struct Round {
    int first_run, second_run;
    bool despawn_one_between, clear_table_before, despawn_reserved;
  };
  const Round rounds[] = {
      {3, 0, false, false, false},   // a fresh, empty table
      {200, 5, true, false, false},  // past the room, two runs of one batch
      {70, 0, false, true, false},   // refills the emptied table
      {10, 10, true, true, true},
  };
  World w;
  CommandQueue q;
  std::vector<std::pair<Entity, int>> alive;  // entity and its value
  int next_value = 0;
  for (const Round& r : rounds) {
    if (r.clear_table_before) {
      Commands c(w, q);
      for (auto& [e, v] : alive) c.despawn(e);
      alive.clear();
      q.apply(w);
      ASSERT_EQ(w.query<const Mass&>().count(), 0u);
    }
    Commands c(w, q);
    std::vector<std::pair<Entity, int>> fresh;
    auto run = [&](int n) {
      for (int i = 0; i < n; ++i, ++next_value) {
        fresh.emplace_back(c.spawn(Pos{next_value}, Mass{next_value * 0.5f, next_value}), next_value);
      }
    };
    run(r.first_run);
    Entity dropped = PLACEHOLDER;
    if (r.despawn_one_between) {
      dropped = fresh[1].first;
      c.despawn(dropped);
    }
    run(r.second_run);
    Entity never = PLACEHOLDER;
    if (r.despawn_reserved) {
      never = fresh.back().first;
      ASSERT_TRUE(w.despawn(never));
    }
    const Tick at = w.increment_change_tick();
    q.apply(w);
    for (auto& f : fresh) {
      if (f.first != dropped && f.first != never) alive.push_back(f);
    }
    if (dropped != PLACEHOLDER) {
      EXPECT_FALSE(w.is_alive(dropped));
      const auto& log = w.removed_log<Mass>();
      EXPECT_EQ(log.at(log.end_seq() - 1), dropped);
    }
    if (never != PLACEHOLDER) EXPECT_FALSE(w.is_alive(never));

    ASSERT_EQ(w.query<const Mass&>().count(), alive.size());
    EXPECT_EQ(w.entity_count(), alive.size());
    for (const auto& [e, v] : alive) {
      ASSERT_TRUE(w.is_alive(e)) << v;
      EXPECT_EQ(w.get<Pos>(e)->v, v);
      EXPECT_EQ(w.get<Mass>(e)->part, v);
      EXPECT_EQ(w.get<Mass>(e)->kg, v * 0.5f);
      EXPECT_EQ(w.archetype(w.location(e).archetype).entities[w.location(e).row], e);
    }
    for (const auto& [e, v] : fresh) {
      if (e != dropped && e != never) EXPECT_EQ(w.component_ticks<Mass>(e)->added, at) << v;
    }
  }
}

using SpawnedRows = std::vector<std::pair<Entity, Tick>>;

// Spawns `n` rows of (Pos, Mass) through commands, as two runs of the batch
// when `split` (another command between them), applied after `skip` further
// ticks; returns them with the tick they were applied at.
SpawnedRows spawn_mass_rows(World& w, CommandQueue& q, int n, bool split = false, int skip = 0) {
  SpawnedRows out;
  Commands c(w, q);
  for (int i = 0; i < n; ++i) {
    if (split && i == n / 2) c.add([](World&) {});
    out.emplace_back(c.spawn(Pos{i}, Mass{float(i), i}), 0);
  }
  for (int i = 0; i < skip; ++i) w.increment_change_tick();
  const Tick at = w.increment_change_tick();
  q.apply(w);
  for (auto& r : out) r.second = at;
  return out;
}

// The ticks of rows a bulk spawn appends are kept as one run until someone
// looks; whatever comes first (a second batch, a write, a row leaving, a
// query) must see each row's own ticks.
TEST(BulkCommands, SpawnedRunTicksStayExactThroughBatchesWritesAndMoves) {
  struct Case {
    const char* what;
    // Runs after a first batch of five rows applied at `first`; returns the
    // rows it spawned itself (with the tick they were applied at).
    SpawnedRows (*then)(World&, CommandQueue&, std::span<const Entity> rows);
    // Per row of the first batch: its Mass ticks afterwards, relative to
    // `first` (added, changed), or {-1, -1} when it is gone.
    std::vector<std::pair<int, int>> expect;
  };
  using Rows = SpawnedRows;
  const Case cases[] = {
      {"nothing more", [](World&, CommandQueue&, std::span<const Entity>) { return Rows{}; },
       {{0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}}},
      {"two runs of one queue at one tick",
       [](World& w, CommandQueue& q, std::span<const Entity>) { return spawn_mass_rows(w, q, 5, true); },
       {{0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}}},
      {"a second batch at a later tick",
       [](World& w, CommandQueue& q, std::span<const Entity>) { return spawn_mass_rows(w, q, 4, false, 1); },
       {{0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}}},
      {"a write to one row",
       [](World& w, CommandQueue&, std::span<const Entity> rows) {
         w.increment_change_tick();
         w.get_mut<Mass>(rows[3])->part = 30;
         return Rows{};
       },
       {{0, 0}, {0, 0}, {0, 0}, {0, 1}, {0, 0}}},
      {"a row moving to another table",
       [](World& w, CommandQueue&, std::span<const Entity> rows) {
         w.increment_change_tick();
         w.insert(rows[0], Vel{7});
         return Rows{};
       },
       {{0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}}},
      {"a row despawned, the last filling its place",
       [](World& w, CommandQueue&, std::span<const Entity> rows) {
         w.increment_change_tick();
         w.despawn(rows[1]);
         return Rows{};
       },
       {{0, 0}, {-1, -1}, {0, 0}, {0, 0}, {0, 0}}},
      {"a write through a query, then a batch",
       [](World& w, CommandQueue& q, std::span<const Entity> rows) {
         w.increment_change_tick();
         for (auto [e, m] : w.query<Entity, Mut<Mass>>()) {
           if (e == rows[4]) m->kg = 1;
         }
         return spawn_mass_rows(w, q, 1);
       },
       {{0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 1}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    World w;
    CommandQueue q;
    const Rows first_rows = spawn_mass_rows(w, q, 5);
    const Tick first = first_rows.front().second;
    std::vector<Entity> rows;
    for (auto& r : first_rows) rows.push_back(r.first);
    const Tick before = w.change_tick();
    const Rows later = k.then(w, q, rows);
    std::vector<Entity> expect_added;  // since `first`
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const auto [added, changed] = k.expect[i];
      if (added < 0) {
        EXPECT_FALSE(w.is_alive(rows[i])) << i;
        continue;
      }
      const auto ticks = w.component_ticks<Mass>(rows[i]);
      ASSERT_TRUE(ticks) << i;
      EXPECT_EQ(ticks->added, first + Tick(added)) << i;
      // A write carries the tick it was made at: past `before`.
      if (changed == 0) {
        EXPECT_EQ(ticks->changed, first) << i;
      } else {
        EXPECT_GT(ticks->changed, before) << i;
      }
      EXPECT_EQ(w.get<Mass>(rows[i])->part, i == 3 && changed ? 30 : int(i)) << i;
    }
    for (const auto& [e, at] : later) {
      EXPECT_EQ(w.component_ticks<Mass>(e)->added, at);
      EXPECT_EQ(w.component_ticks<Mass>(e)->changed, at);
      expect_added.push_back(e);
    }
    // The filters see the same: only the later rows were added since `first`,
    // and the written ones changed.
    EXPECT_EQ(sorted((w.query_since<Entity, Added<Mass>>(first).entities())), sorted(expect_added));
    std::vector<Entity> expect_changed = expect_added;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (k.expect[i].second > 0) expect_changed.push_back(rows[i]);
    }
    EXPECT_EQ(sorted((w.query_since<Entity, Changed<Mass>>(first).entities())), sorted(expect_changed));
  }
}

// Removal logs are written only for types someone reads; a log first asked
// for late must still hold what it would have held had it been read from
// the start: the same entities in the same order, for the two frames it keeps.
TEST(RemovalLogs, AskedForLateHoldsWhatAnEarlyReaderSees) {
  // One frame: fresh entities, then losses through every path that logs.
  auto frame = [](World& w, int f) {
    w.update_removed();
    std::vector<Entity> plain, labelled;
    for (int i = 0; i < 6; ++i) plain.push_back(w.spawn(Pos{f * 100 + i}, Vel{i}));
    for (int i = 0; i < 4; ++i) labelled.push_back(w.spawn(Pos{i}, Label{"x"}));
    const Entity root = w.spawn(Pos{-1});
    w.spawn(Vel{}, Parent{root});
    w.remove<Pos>(plain[5]);  // one type dropped from a row
    CommandQueue q;
    Commands c(w, q);
    for (int i : {0, 2, 4}) c.despawn(plain[i]);  // part of a table, in bulk
    for (Entity e : labelled) c.despawn(e);        // a whole table, in bulk
    c.despawn(w.reserve_entity());                 // no components, nothing logged
    q.apply(w);
    w.remove<Pos>(plain[3]);  // Pos once more, after the bulk lists
    w.despawn(root);          // a subtree, one by one
    w.remove<Vel>(plain[1]);
  };
  auto contents = [](const MessageQueue<Entity>& log) {
    std::vector<Entity> out;
    for (std::uint64_t s = log.start_seq(); s < log.end_seq(); ++s) out.push_back(log.at(s));
    return out;
  };
  auto all_logs = [&](World& w) {
    return std::vector{contents(w.removed_log<Pos>()), contents(w.removed_log<Vel>()), contents(w.removed_log<Label>()),
                       contents(w.removed_log<Parent>()), contents(w.removed_log<Children>())};
  };
  constexpr int FRAMES = 4;
  // Each world first asks for the logs after this many frames.
  const int first_read[] = {0, 1, 3, FRAMES};
  std::vector<std::vector<std::vector<Entity>>> seen;
  for (const int read_after : first_read) {
    World w;
    for (int f = 0; f < FRAMES; ++f) {
      if (f == read_after) all_logs(w);
      frame(w, f);
    }
    seen.push_back(all_logs(w));
  }
  // Two frames of losses for every type; Pos goes 10 times a frame (two
  // removed, three and four despawned in bulk, the subtree's root).
  for (const auto& log : seen[0]) EXPECT_FALSE(log.empty());
  EXPECT_EQ(seen[0][0].size(), 2u * 10u);
  for (std::size_t k = 1; k < seen.size(); ++k) {
    SCOPED_TRACE(first_read[k]);
    EXPECT_EQ(seen[k], seen[0]);
  }
}

// A reserved id is exactly one handed out and not yet placed or freed; the
// next id of a free record is not reserved before it is handed out, however
// the free list has moved since.
TEST(World, ReservedIdsAreOnlyTheOnesHandedOut) {
  World w;
  CommandQueue q;
  std::vector<Entity> first;
  for (int i = 0; i < 6; ++i) first.push_back(w.spawn(Pos{i}));
  const Entity extra = w.spawn(Vel{});
  {
    Commands c(w, q);
    for (Entity e : first) c.despawn(e);
    q.apply(w);
  }
  auto next_of = [](Entity e) { return Entity{e.index, e.generation + 1}; };
  for (Entity e : first) {
    EXPECT_FALSE(w.is_reserved(next_of(e)));
    EXPECT_FALSE(w.is_alive(next_of(e)));
  }
  EXPECT_FALSE(w.insert(next_of(first[0]), Vel{}));  // refused: nobody was handed it

  // Two handed out by commands and not applied yet; one more record freed,
  // taking the free list's place of one of them.
  Commands c(w, q);
  const Entity a = c.spawn(Pos{10});
  const Entity b = c.spawn(Pos{11});
  ASSERT_TRUE(w.despawn(extra));
  for (Entity e : {a, b}) {
    EXPECT_TRUE(w.is_reserved(e));
    EXPECT_FALSE(w.is_alive(e));
  }
  EXPECT_FALSE(w.is_reserved(next_of(extra)));
  std::size_t still_free = 0;
  for (Entity e : first) {
    if (e.index != a.index && e.index != b.index) {
      EXPECT_FALSE(w.is_reserved(next_of(e))) << e.index;
      ++still_free;
    }
  }
  EXPECT_EQ(still_free, 4u);
  // A fresh record beyond the freed ones.
  std::vector<Entity> fresh;
  for (int i = 0; i < 6; ++i) fresh.push_back(w.reserve_entity());
  EXPECT_TRUE(w.is_reserved(fresh.back()));
  EXPECT_FALSE(w.is_reserved(Entity{fresh.back().index + 1, 0}));

  q.apply(w);
  for (Entity e : {a, b}) {
    EXPECT_TRUE(w.is_alive(e));
    EXPECT_FALSE(w.is_reserved(e));
  }
  // Freed while reserved: gone, and its next id is not reserved either.
  ASSERT_TRUE(w.despawn(fresh[0]));
  EXPECT_FALSE(w.is_reserved(fresh[0]));
  EXPECT_FALSE(w.is_reserved(next_of(fresh[0])));
  EXPECT_FALSE(w.insert(fresh[0], Pos{}));
  EXPECT_TRUE(w.insert(fresh[1], Pos{}));
  EXPECT_EQ(w.entity_count(), 3u);
}

// Commands hand out ids from blocks taken ahead; whatever else takes or frees
// ids in between, every id must be the one plain reserve_entity calls would
// have given, and the world must tell reserved, alive and free ids apart as
// it would have. A reference world does the same steps one id at a time.
TEST(World, IdBlocksHandOutWhatReserveEntityWould) {
  struct Case {
    const char* name;
    int freed;  // ids in the free list at the start
    // Steps: q / b = a plain spawn through queue A / B, l = a spawn through A
    // that is not plain data, r = reserve_entity, f = free the last handed id
    // before it is placed, a = apply A and B, x = drop A unapplied, D = despawn
    // everything alive through A and apply.
    const char* steps;
  };
  const Case cases[] = {
      {"fresh records only", 0, "qqqqa"},
      {"free list then fresh records", 5, "qqqqqqqqa"},
      {"reserve between spawns", 6, "qqrqrrqqa"},
      {"two queues taking turns", 8, "qbqbbqqba"},
      {"non-plain spawn between", 4, "qlqqlqa"},
      {"freed while reserved", 6, "qqfqrfqa"},
      {"block dropped partly used", 10, "qqqxrqqa"},
      {"dropped with fresh records", 2, "qqqqxqa"},
      {"recycled over frames", 3, "qqqqaDqqqqqaDqqaDr"},
      {"past the first block", 0, "qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqrqqa"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    World w, ref;
    std::vector<Entity> seen;  // every id either world handed out
    for (int i = 0; i < k.freed; ++i) {
      const Entity e = w.spawn(Vel{i});
      ASSERT_EQ(ref.spawn(Vel{i}), e);
      seen.push_back(e);
    }
    for (int i = 0; i < k.freed; ++i) {
      ASSERT_TRUE(w.despawn(seen[static_cast<std::size_t>(i)]));
      ASSERT_TRUE(ref.despawn(seen[static_cast<std::size_t>(i)]));
    }
    auto qa = std::make_unique<CommandQueue>();
    CommandQueue qb;
    // Ids spawned through the queues and not applied yet, with their values.
    std::vector<std::pair<Entity, int>> pending;
    std::vector<std::pair<Entity, int>> spawned;
    Entity last = PLACEHOLDER;
    int value = 0;
    auto same_ids = [&](const char* step) {
      SCOPED_TRACE(step);
      std::vector<Entity> probe;
      for (Entity e : seen) {
        probe.push_back(e);
        probe.push_back(Entity{e.index, e.generation + 1});
      }
      for (std::uint32_t i = 0; i < seen.size() + 3; ++i) probe.push_back(Entity{i, 0});
      for (Entity e : probe) {
        EXPECT_EQ(w.is_reserved(e), ref.is_reserved(e)) << fmt::format("{}", e);
        EXPECT_EQ(w.is_alive(e), ref.is_alive(e)) << fmt::format("{}", e);
      }
      EXPECT_EQ(w.entity_count(), ref.entity_count());
    };
    for (const char* s = k.steps; *s; ++s) {
      const std::string step(1, *s);
      switch (*s) {
        case 'q':
        case 'b':
        case 'l': {
          Commands c(w, *s == 'b' ? qb : *qa);
          const Entity e = *s == 'l' ? c.spawn(Mass{float(value), value}, Label{std::to_string(value)}).id()
                                     : c.spawn(Mass{float(value), value}).id();
          ASSERT_EQ(e, ref.reserve_entity()) << step;
          pending.emplace_back(e, value++);
          seen.push_back(last = e);
          break;
        }
        case 'r': {
          const Entity e = w.reserve_entity();
          ASSERT_EQ(e, ref.reserve_entity()) << step;
          seen.push_back(last = e);
          break;
        }
        case 'f':
          ASSERT_TRUE(w.despawn(last));
          ASSERT_TRUE(ref.despawn(last));
          break;
        case 'a':
          qa->apply(w);
          qb.apply(w);
          for (auto& [e, v] : pending) {
            if (ref.is_reserved(e)) {
              ASSERT_TRUE(ref.insert(e, Mass{float(v), v}));
              spawned.emplace_back(e, v);
            }
          }
          pending.clear();
          break;
        case 'x':
          qa = std::make_unique<CommandQueue>();
          pending.clear();  // never placed: they stay reserved in both
          break;
        case 'D': {
          Commands c(w, *qa);
          for (auto& [e, v] : spawned) {
            c.despawn(e);
            ASSERT_TRUE(ref.despawn(e));
          }
          qa->apply(w);
          spawned.clear();
          break;
        }
      }
      same_ids(step.c_str());
    }
    for (const auto& [e, v] : spawned) {
      ASSERT_TRUE(w.is_alive(e)) << v;
      EXPECT_EQ(w.get<Mass>(e)->part, v);
    }
  }
}

// A queue may outlive its world, or the world its queue, with a block of ids
// still open: neither hands ids back to what is gone.
TEST(World, IdBlockOutlivesItsWorldOrQueue) {
  {
    auto q = std::make_unique<CommandQueue>();
    {
      World w;
      Commands c(w, *q);
      for (int i = 0; i < 3; ++i) c.spawn(Mass{});
    }
    q.reset();
  }
  World w;
  std::vector<Entity> freed;
  for (int i = 0; i < 4; ++i) freed.push_back(w.spawn(Vel{}));
  for (Entity e : freed) w.despawn(e);
  Entity handed;
  {
    CommandQueue q;
    Commands c(w, q);
    handed = c.spawn(Mass{}).id();
  }
  EXPECT_TRUE(w.is_reserved(handed));
  // The three it did not hand out are free again, next in line as before.
  for (int i = 2; i >= 0; --i) EXPECT_EQ(w.reserve_entity(), (Entity{freed[static_cast<std::size_t>(i)].index, 1}));
  EXPECT_EQ(w.reserve_entity().index, 4u);
}

}  // namespace
