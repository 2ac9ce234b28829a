/*
 * Exercises the engine's entity-component framework: worlds, queries, change ticks, messages,
 * deferred commands, scheduling, run conditions, states and plugins. Most tests build a fresh App,
 * register lambdas that record into locals captured by reference, step frames with a fixed delta
 * through update, and compare the record with what those frames should have seen. Tests that need
 * no schedule drive a World directly, and two expect a child process to end. The number and
 * position of the update calls matter, because the expected values depend on which run sees which
 * data.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "kelvo/engine/app.hpp"
#include "kelvo/engine/window/window.hpp"

using namespace engine;
using namespace std::chrono_literals;

namespace {

// x doubles as a label: tests give entities distinct values so that a result shows which entity it
// came from.
struct Pos {
  float x = 0;
  bool operator==(const Pos&) const = default;
};
struct Vel {
  float x = 0;
};
// Empty tags: the query tests use them in With and Without filters, where presence alone decides
// the match.
struct Selected {};
struct Hidden {};
// Equality lets set_if_neq tell a real change from a write of the same value.
struct Counter {
  int value = 0;
  bool operator==(const Counter&) const = default;
};
struct Log {
  std::vector<std::string> lines;
};
struct Msg {
  int n;
};

// What an inspector reads: component and resource type names, and the sizes
// of the resources that are stores.
TEST(World, NamesItsTypesAndTheSizesOfItsStores) {
  struct Store {
    // Counter has no len() and is left out of store_sizes, so the single entry expected there is
    // this type with size 2.
    std::size_t len() const { return 2; }
  };
  World w;
  const Entity e = w.spawn(Pos{}, Selected{});
  const auto components = w.component_names(e);
  ASSERT_EQ(components.size(), 2u);
  // Compares the tail of the name alone, since compilers spell the unnamed namespace in front of
  // it differently.
  EXPECT_TRUE(components[0].ends_with("::Pos")) << components[0];
  EXPECT_TRUE(components[1].ends_with("::Selected")) << components[1];
  w.despawn(e);
  EXPECT_TRUE(w.component_names(e).empty()) << "a dead entity has none";
  EXPECT_TRUE(w.component_names(w.spawn_empty()).empty());
  w.insert_resource(Counter{});
  w.insert_resource(Store{});
  const auto names = w.resource_names();
  ASSERT_EQ(names.size(), 2u);
  EXPECT_TRUE(names[0].ends_with("::Counter")) << names[0];
  EXPECT_TRUE(names[1].ends_with("Store"));
  const auto stores = w.store_sizes();
  ASSERT_EQ(stores.size(), 1u);
  EXPECT_TRUE(stores[0].first.ends_with("Store"));
  EXPECT_EQ(stores[0].second, 2u);
}

TEST(World, GenerationalIdsAndReservation) {
  World w;
  Entity a = w.spawn(Pos{1});
  ASSERT_TRUE(w.is_alive(a));
  ASSERT_TRUE(w.despawn(a));
  Entity b = w.spawn(Pos{2});
  // The freed index is handed out again, yet the ids differ. That is why the stale handle a is
  // turned away by is_alive, get and insert instead of reaching b's Pos.
  EXPECT_EQ(a.index, b.index);
  EXPECT_NE(a, b);
  EXPECT_FALSE(w.is_alive(a));
  EXPECT_EQ(w.get<Pos>(a), nullptr);
  EXPECT_FALSE(w.insert(a, Vel{}));

  // A reserved id names an entity that is not alive yet; the first insert brings it to life. The
  // count of 2 below is b and r.
  Entity r = w.reserve_entity();
  EXPECT_FALSE(w.is_alive(r));
  EXPECT_TRUE(w.insert(r, Vel{3}));
  EXPECT_TRUE(w.is_alive(r));
  EXPECT_EQ(w.get<Vel>(r)->x, 3);
  EXPECT_EQ(w.entity_count(), 2u);
}

TEST(Query, FiltersTable) {
  World w;
  Entity a = w.spawn(Pos{1}, Vel{1}, Selected{});
  Entity b = w.spawn(Pos{2}, Vel{2});
  Entity c = w.spawn(Pos{3}, Hidden{});
  Entity d = w.spawn(Vel{4}, Selected{});
  // Sorts the matches so that the table does not depend on the order in which a query visits
  // entities.
  auto ids = [](auto q) {
    std::vector<Entity> v = q.entities();
    std::sort(v.begin(), v.end());
    return v;
  };
  struct Case {
    const char* name;
    std::vector<Entity> got, want;
  };
  // a holds Pos, Vel and Selected; b Pos and Vel; c Pos and Hidden; d Vel and Selected. In the
  // "or" row c matches through Hidden, a and d through Selected, and b through neither. Counter is
  // never stored in this world: asking for it matches nothing, and excluding it removes nothing.
  std::vector<Case> cases = {
      {"pos", ids(w.query<const Pos&>()), {a, b, c}},
      {"pos+vel", ids(w.query<const Pos&, const Vel&>()), {a, b}},
      {"with selected", ids(w.query<Entity, With<Selected>>()), {a, d}},
      {"pos without hidden", ids(w.query<const Pos&, Without<Hidden>>()), {a, b}},
      {"or", ids(w.query<Entity, Or<With<Hidden>, With<Selected>>>()), {a, c, d}},
      {"pos with vel or hidden", ids(w.query<const Pos&, Or<With<Vel>, With<Hidden>>>()), {a, b, c}},
      {"never stored type", ids(w.query<const Counter&>()), {}},
      {"without never stored", ids(w.query<const Pos&, Without<Counter>>()), {a, b, c}},
  };
  for (auto& k : cases) EXPECT_EQ(k.got, k.want) << k.name;

  // A pointer term is optional: c (x == 3) has no Vel but is still visited, with a null v, where a
  // reference term would have left it out.
  auto q = w.query<const Pos&, const Vel*>();
  for (auto [p, v] : q) {
    if (p.x == 3) EXPECT_EQ(v, nullptr);
    else EXPECT_NE(v, nullptr);
  }
  // single() yields a value when exactly one entity matches. Hidden narrows the query to c;
  // without the filter three entities hold Pos and the result is empty. get(d) is empty because d
  // has no Pos.
  auto single = w.query<const Pos&, With<Hidden>>().single();
  ASSERT_NE(single, nullptr);
  EXPECT_EQ(single->x, 3);
  EXPECT_FALSE(w.query<const Pos&>().single());
  EXPECT_FALSE(w.query<const Pos&>().get(d));
  EXPECT_EQ(w.query<const Pos&>().get(b)->x, 2);
}

// A probe system records what its Added/Changed queries see on each run.
struct Seen {
  // Gets one inner vector per run, even an empty one, so back() is the result of the latest run.
  std::vector<std::vector<int>> added, changed;
};

void probe(Query<const Pos&, Added<Pos>> added, Query<const Pos&, Changed<Pos>> changed, ResMut<Seen> seen) {
  std::vector<int> a, c;
  for (const Pos& p : added) a.push_back(static_cast<int>(p.x));
  for (const Pos& p : changed) c.push_back(static_cast<int>(p.x));
  std::sort(a.begin(), a.end());
  std::sort(c.begin(), c.end());
  // Records without marking Seen as changed.
  seen.bypass_change_detection().added.push_back(a);
  seen.bypass_change_detection().changed.push_back(c);
}

TEST(ChangeDetection, RelativeToEachSystemsLastRun) {
  App app;
  app.init_resource<Seen>();
  Entity one = app.world().spawn(Pos{1});
  app.world().spawn(Pos{2});
  struct Step {
    int touch;    // 0: nothing, else the Pos value to write through Mut before the probe
    bool bypass;  // write without marking
    std::vector<int> added, changed;
  };
  // Frame 1 is the probe's first run: everything counts as added and changed.
  std::vector<Step> steps = {
      {0, false, {1, 2}, {1, 2}},
      {0, false, {}, {}},
      {1, false, {}, {1}},
      {1, true, {}, {}},
      {0, false, {}, {}},
  };
  std::size_t frame = 0;
  // The writer is chained ahead of the probe so that a touch shows up in the same frame. It stores
  // 1 over an x that is already 1, so the third step shows that marking follows the mutable access
  // and not a difference in value; the fourth repeats the write through the bypass and leaves no
  // mark.
  app.add_systems(Update, chain(
                              [&](Query<Entity, Mut<Pos>> q) {
                                // The size check is needed after the loop: the extra update
                                // further down runs this system with frame == steps.size().
                                if (frame >= steps.size() || !steps[frame].touch) return;
                                for (auto [e, p] : q) {
                                  if (e != one) continue;
                                  if (steps[frame].bypass) p.bypass_change_detection().x = 1;
                                  else p->x = 1;
                                }
                              },
                              system<probe>()));
  for (; frame < steps.size(); ++frame) {
    app.update(16ms);
    const Seen& s = *app.world().resource<Seen>();
    EXPECT_EQ(s.added.back(), steps[frame].added) << "frame " << frame;
    EXPECT_EQ(s.changed.back(), steps[frame].changed) << "frame " << frame;
  }
  // A system registered later sees everything on its own first run.
  app.add_systems(Update, system<probe>());
  // Both probes run in this frame and append to the same Seen. The newly registered one runs last,
  // so back() is its record; the first probe has nothing new to report.
  app.update(16ms);
  const Seen& s = *app.world().resource<Seen>();
  EXPECT_EQ(s.added.back(), (std::vector<int>{1, 2}));
}

TEST(ChangeDetection, QuerySinceATick) {
  World w;
  Entity a = w.spawn(Pos{1});
  // What happens after the mark is newer than it.
  Tick mark = w.change_tick();
  // Moves the world past the marked tick. a was spawned before this step and must not count as
  // added since the mark, so b needs a later tick to be told apart from it.
  w.increment_change_tick();
  Entity b = w.spawn(Pos{2});
  EXPECT_EQ((w.query_since<Entity, Added<Pos>>(mark).entities()), std::vector<Entity>{b});
  // Writing through get_mut marks a as changed. b is in the result as well, since being added
  // counts as a change.
  w.get_mut<Pos>(a)->x = 5;
  auto changed = w.query_since<Entity, Changed<Pos>>(mark).entities();
  std::sort(changed.begin(), changed.end());
  EXPECT_EQ(changed, (std::vector<Entity>{a, b}));
}

TEST(ChangeDetection, SetIfNeqMarksOnlyRealChanges) {
  App app;
  app.insert_resource(Counter{5});
  std::vector<bool> changed;
  int next = 5;
  // The writer runs before the observer in each frame. Frame 1 stores 5 over 5, so its true comes
  // from the insert; frame 3 stores 6 over 5, so its true comes from set_if_neq.
  app.add_systems(Update, chain([&](ResMut<Counter> c) { c.set_if_neq(Counter{next}); },
                                [&](Res<Counter> c) { changed.push_back(c.is_changed()); }));
  app.update(16ms);  // first run sees the insert
  app.update(16ms);  // same value: not marked
  next = 6;
  app.update(16ms);
  EXPECT_EQ(changed, (std::vector<bool>{true, false, true}));
}

TEST(Messages, ReadersHaveOwnCursorsAndStopPartWay) {
  App app;
  app.add_message<Msg>();
  std::vector<int> full, partial;
  int to_send = 0;
  // Messages 0 to 4 go out in frame 1 alone. The first reader drains them at once, while the
  // second takes 0 and 1, then 2 and 3 in frame 2, so neither reader's progress moves the other's
  // cursor.
  app.add_systems(Update, chain(
                              [&](MessageWriter<Msg> w) {
                                for (int i = 0; i < to_send; ++i) w.write(Msg{i});
                              },
                              [&](MessageReader<Msg> r) {
                                for (const Msg& m : r.read()) full.push_back(m.n);
                              },
                              [&](MessageReader<Msg> r) {
                                // Takes at most two per frame.
                                int taken = 0;
                                for (const Msg& m : r.read()) {
                                  partial.push_back(m.n);
                                  // Leaving the loop early must not consume the rest: the cursor
                                  // stops after the second message taken, and the next frame
                                  // resumes there.
                                  if (++taken == 2) break;
                                }
                              }));
  to_send = 5;
  app.update(16ms);
  to_send = 0;
  app.update(16ms);
  EXPECT_EQ(full, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(partial, (std::vector<int>{0, 1, 2, 3}));
  // Frame 3: the messages of frame 1 are gone; the slow reader never sees 4.
  app.update(16ms);
  EXPECT_EQ(partial, (std::vector<int>{0, 1, 2, 3}));
}

TEST(Messages, LiveTwoFramesThenDrop) {
  App app;
  app.add_message<Msg>();
  bool read_now = false;
  std::vector<int> seen;
  // The reader runs before the writer, so it can only see last frame's messages.
  app.add_systems(Update, chain(
                              [&](MessageReader<Msg> r) {
                                if (!read_now) return;
                                for (const Msg& m : r.read()) seen.push_back(m.n);
                              },
                              [&, sent = false](MessageWriter<Msg> w) mutable {
                                // sent lives in the closure, which the app keeps between frames,
                                // so the message is written in frame 1 and not again.
                                if (!sent) w.write(Msg{7});
                                sent = true;
                              }));
  struct Case {
    int frames_before_reading;
    std::vector<int> want;
  };
  app.update(16ms);  // sends
  app.update(16ms);  // frame 2: still there, but nobody reads yet
  read_now = true;
  app.update(16ms);  // frame 3: dropped
  EXPECT_TRUE(seen.empty());

  // The counterpart with a reader that is active from the start. In frame 1 it runs ahead of the
  // writer and finds nothing; in frame 2 it finds 7.
  App app2;
  app2.add_message<Msg>();
  std::vector<int> seen2;
  app2.add_systems(Update, chain([&](MessageReader<Msg> r) {
                                   for (const Msg& m : r.read()) seen2.push_back(m.n);
                                 },
                                 [&, sent = false](MessageWriter<Msg> w) mutable {
                                   if (!sent) w.write(Msg{7});
                                   sent = true;
                                 }));
  app2.update(16ms);
  app2.update(16ms);  // the next frame's reader still sees it
  EXPECT_EQ(seen2, std::vector<int>{7});
}

TEST(Messages, RegisteringTwiceKeepsOneStoreRotatedOnceAFrame) {
  // Two plugins reading one message each register it.
  App app;
  app.add_message<Msg>();
  app.world().resource_mut<Messages<Msg>>()->write(Msg{1});
  // The write sits between the two registrations, so a second call that replaced the store would
  // lose the message, and one that added a second rotation would drop it before the first frame's
  // reader ran.
  app.add_message<Msg>();
  std::vector<int> seen;
  app.add_systems(Update, [&](MessageReader<Msg> r) {
    for (const Msg& m : r.read()) seen.push_back(m.n);
  });
  app.update(16ms);  // rotated once: the message lives on into this frame
  EXPECT_EQ(seen, std::vector<int>{1});
  EXPECT_EQ(app.world().resource<Messages<Msg>>()->size(), 1u);
  app.update(16ms);
  EXPECT_EQ(app.world().resource<Messages<Msg>>()->size(), 0u);
}

TEST(Commands, FlushedBetweenChainMembersAndAtScheduleEnd) {
  App app;
  std::vector<std::size_t> seen_in_chain, seen_unchained;
  // Frame 1 counts 1 and frame 2 counts 2: the spawn made earlier in the same frame is already
  // included.
  app.add_systems(Update,
                  chain([](Commands c) { c.spawn(Pos{1}); },
                        [&](Query<const Pos&> q) { seen_in_chain.push_back(q.count()); }));
  app.add_systems(Update, [](Commands c) { c.spawn(Vel{1}); });
  app.add_systems(Update, [&](Query<const Vel&> q) { seen_unchained.push_back(q.count()); });
  app.update(16ms);
  app.update(16ms);
  EXPECT_EQ(seen_in_chain, (std::vector<std::size_t>{1, 2}));
  // Without a chain the spawn lands at the schedule's end.
  EXPECT_EQ(seen_unchained, (std::vector<std::size_t>{0, 1}));
}

TEST(Commands, ReservedIdsMissingEntitiesAndHierarchy) {
  App app;
  Entity parent{}, child{};
  app.add_systems(Startup, [&](Commands c) {
    // id() is usable before the spawn has been applied, so later commands of the same run can
    // refer to the entity. Both ids are checked after the update, when the commands have landed.
    parent = c.spawn(Name("root")).id();
    c.entity(parent).with_children([&](ChildSpawner& s) { child = s.spawn(Name("leaf")).id(); });
    c.entity(Entity{999, 3}).insert(Pos{1});  // logged and ignored
    c.despawn(Entity{998, 0});
  });
  app.update(16ms);
  World& w = app.world();
  ASSERT_TRUE(w.is_alive(parent));
  ASSERT_TRUE(w.is_alive(child));
  EXPECT_EQ(w.parent_of(child), parent);
  ASSERT_EQ(w.children_of(parent).size(), 1u);
  EXPECT_EQ(w.get<Name>(child)->as_str(), "leaf");
}

TEST(Hierarchy, RecursiveDespawnAndRemovedComponents) {
  App app;
  World& w = app.world();
  Entity root = w.spawn(Pos{0});
  // A Parent component given at spawn is enough to link both directions: descendants walks down
  // from root, lists root itself first, and then mid and leaf.
  Entity mid = w.spawn(Pos{1}, Parent{root});
  Entity leaf = w.spawn(Pos{2}, Parent{mid});
  Entity other = w.spawn(Pos{3});
  ASSERT_EQ(w.descendants(root), (std::vector<Entity>{root, mid, leaf}));
  // leaf already hangs below root through mid, so putting root under leaf would close a loop. The
  // call returns false.
  EXPECT_FALSE(w.set_parent(root, leaf)) << "cycle refused";

  std::vector<Entity> removed;
  // Runs in Update, while the despawn below is issued in PostUpdate, so a removal is picked up one
  // frame after it happens.
  app.add_systems(Update, [&](RemovedComponents<Pos> r) {
    for (Entity e : r.read()) removed.push_back(e);
  });
  app.update(16ms);
  // Despawn the middle: it and its subtree go, the root loses its child.
  app.add_systems(PostUpdate, [&, done = false](Commands c) mutable {
    if (!done) c.entity(mid).despawn();
    done = true;
  });
  app.update(16ms);
  EXPECT_FALSE(w.is_alive(mid));
  EXPECT_FALSE(w.is_alive(leaf));
  EXPECT_TRUE(w.is_alive(root));
  EXPECT_TRUE(w.children_of(root).empty());
  // Gives the reader its first Update after the despawn; without this frame removed would still be
  // empty.
  app.update(16ms);
  std::sort(removed.begin(), removed.end());
  EXPECT_EQ(removed, (std::vector<Entity>{mid, leaf}));
  // Taking the component off a living entity is reported in the same way as losing it by despawn.
  w.remove<Pos>(other);
  app.update(16ms);
  EXPECT_EQ(removed.back(), other);
}

TEST(Resources, InitKeepsExistingAndMissingSkipsWithOneError) {
  App app;
  app.insert_resource(Counter{3});
  // Leaves the inserted 3 in place; a default Counter would read 0.
  app.init_resource<Counter>();
  EXPECT_EQ(app.world().resource<Counter>()->value, 3);

  int ran = 0, optional_ran = 0;
  app.add_systems(Update, [&](Res<Log>) { ++ran; });
  // Adds 1 for a run without Log and 10 for a run with it, so one total tells both apart: 1 + 1 +
  // 10 = 12. An optional parameter keeps the system running where the plain Res above makes it
  // skip.
  app.add_systems(Update, [&](std::optional<Res<Log>> l) { optional_ran += l ? 10 : 1; });
  app.update(16ms);
  app.update(16ms);
  EXPECT_EQ(ran, 0);
  EXPECT_EQ(optional_ran, 2);
  app.insert_resource(Log{});
  app.update(16ms);
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(optional_ran, 12);
}

TEST(Systems, LocalIsPerRegistration) {
  App app;
  std::vector<int> out;
  auto counting = [&](Local<int> n) { out.push_back(++*n); };
  // The same lambda is registered twice and each registration gets its own int starting at 0. A
  // shared one would give 1, 2, 3, 4.
  app.add_systems(Update, counting, counting);
  app.update(16ms);
  app.update(16ms);
  EXPECT_EQ(out, (std::vector<int>{1, 1, 2, 2}));
}

// Parameters taken as one: members of every kind, one bundle inside another.
struct Reads {
  using param_bundle = void;
  // Required, even though it sits inside a nested bundle: without a Counter the whole system is
  // skipped.
  Res<Counter> counter;
  std::optional<Res<Pos>> pos;  // never inserted
};
// Each member is fetched as if it were a parameter of the system itself. A missing Log or Counter
// skips the system, whereas the optional members come out empty and let it run.
struct Frame {
  using param_bundle = void;
  Reads reads;
  ResMut<Log> log;
  std::optional<ResMut<Vel>> vel;
  std::optional<MessageWriter<Msg>> msgs;  // once someone registers Msg
  Local<int> runs;
  Commands commands;
  Query<const Selected&> selected;
};

TEST(Systems, ABundleFetchesItsMembersAsOne) {
  App app;
  app.insert_resource(Counter{3});
  app.insert_resource(Log{});
  std::vector<std::string> seen;
  app.add_systems(Update, chain(
                              [&](Frame f) {
                                EXPECT_FALSE(f.reads.pos);
                                EXPECT_FALSE(f.vel);
                                // A Local inside a bundle keeps its value between frames, so runs
                                // counts from 1 on the first run.
                                ++*f.runs;
                                // Written only on odd runs: the change marks follow the writes.
                                if (*f.runs % 2 == 1) f.log->lines.push_back(std::to_string(f.reads.counter->value));
                                // Sends the run number, which lets the reader's line show that the
                                // message arrived within the same frame.
                                if (f.msgs) f.msgs->write(Msg{*f.runs});
                                seen.push_back(fmt::format("run {} sees {} selected", *f.runs, f.selected.count()));
                                // Deferred, and issued after the count above, so run n sees n - 1
                                // selected entities.
                                f.commands.spawn(Selected{});
                              },
                              [&](Res<Log> log, MessageReader<Msg> msgs) {
                                std::string line = log.is_changed() ? "log changed" : "log unchanged";
                                for (const Msg& m : msgs.read()) line += fmt::format(", message {}", m.n);
                                seen.push_back(line);
                              }));
  app.update(16ms);  // the reader is skipped: nobody registered Msg yet
  app.add_message<Msg>();
  for (int i = 0; i < 3; ++i) app.update(16ms);
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "run 1 sees 0 selected",
                      "run 2 sees 1 selected",            // the commands of run 1 were applied
                      "log changed, message 2",           // by run 1, before the reader's first run
                      "run 3 sees 2 selected",
                      "log changed, message 3",
                      "run 4 sees 3 selected",
                      "log unchanged, message 4",         // run 4 only read the log
                  }));
  // The counter's 3 is appended on runs 1 and 3; runs 2 and 4 append nothing.
  EXPECT_EQ(app.world().resource<Log>()->lines, (std::vector<std::string>{"3", "3"}));
}

TEST(Systems, ABundleWithAMissingMemberSkipsItsSystem) {
  App app;
  app.insert_resource(Counter{1});
  int ran = 0;
  app.add_systems(Update, [&](Frame) { ++ran; });
  app.update(16ms);
  EXPECT_EQ(ran, 0);  // no Log
  app.insert_resource(Log{});
  app.update(16ms);
  EXPECT_EQ(ran, 1);
  // Outside a schedule too.
  World w;
  // This world has neither Counter nor Log, so run_once returns false without calling the body and
  // ran stays at 1.
  EXPECT_FALSE(run_once(w, [&](Frame) { ++ran; }));
  w.insert_resource(Counter{});
  w.insert_resource(Log{});
  // With both resources present the body runs once, and its commands are applied by the time
  // run_once returns: the count below already finds the spawned entity.
  EXPECT_TRUE(run_once(w, [&](Frame f) {
    ++ran;
    f.commands.spawn(Selected{});
  }));
  EXPECT_EQ(ran, 2);
  EXPECT_EQ(w.query<const Selected&>().count(), 1u);  // its commands applied
}

enum class Phase { Input, Logic, Output };

TEST(Schedule, SetsOrderAndRegistrationOrderOtherwise) {
  App app;
  std::vector<std::string> order;
  // n is captured by value because the parameter is gone once rec returns, while the system runs
  // later; order outlives the updates and is taken by reference.
  auto rec = [&](std::string n) { return system([&order, n]() { order.push_back(n); }); };
  app.add_systems(Update, rec("output").in_set(Phase::Output));
  app.add_systems(Update, rec("free1"));
  app.add_systems(Update, rec("logic").in_set(Phase::Logic).after(Phase::Input).before(Phase::Output));
  app.add_systems(Update, rec("input").in_set(Phase::Input));
  app.add_systems(Update, rec("free2"));
  app.update(16ms);
  // The result matches picking, at each step, the earliest registered system whose predecessors
  // are done. "output" comes first in registration but waits for "logic", which waits for "input",
  // so "free1" leads; "input" then releases "logic" and "logic" releases "output", both registered
  // ahead of "free2".
  EXPECT_EQ(order, (std::vector<std::string>{"free1", "input", "logic", "output", "free2"}));

  App app2;
  std::vector<std::string> order2;
  auto rec2 = [&](std::string n) { return system([&order2, n]() { order2.push_back(n); }); };
  // The Logic set is switched off by its condition, yet Output, ordered after it, still runs: an
  // ordering does not require the earlier set to have run.
  app2.configure_sets(Update, configure(Phase::Output).after(Phase::Logic), configure(Phase::Logic).run_if([] { return false; }));
  app2.add_systems(Update, rec2("out").in_set(Phase::Output), rec2("logic").in_set(Phase::Logic));
  app2.update(16ms);
  EXPECT_EQ(order2, (std::vector<std::string>{"out"}));
}

void spawn_pos(Commands c) { c.spawn(Pos{1}); }
void count_pos(Query<const Pos&> q, ResMut<Log> log) { log->lines.push_back(std::to_string(q.count())); }

TEST(Schedule, SystemsAreNamedAfterTheirFunctions) {
  App app;
  app.init_resource<Log>();
  app.add_systems(Update, chain<spawn_pos, count_pos>(), [](Res<Log>) {});
  // The functions appear without their namespace. The lambda has no name of its own and is listed
  // under the class and TestBody() that gtest generates, so renaming this suite or test changes
  // the expected string. The names can be read before any frame has run.
  EXPECT_EQ(app.schedule(Update).ordered_names(),
            (std::vector<std::string>{"spawn_pos", "count_pos", "Schedule_SystemsAreNamedAfterTheirFunctions_Test::TestBody()::<lambda>"}));
  app.update(16ms);
  // Chained: the spawn is applied before the count.
  EXPECT_EQ(app.world().resource<Log>()->lines, std::vector<std::string>{"1"});
}

// A system ordered after another sees what that one recorded, without a chain.
TEST(Schedule, CommandsApplyBeforeSystemsOrderedAfter) {
  App app;
  app.init_resource<Log>();
  // Registered first but ordered after the Input set, so spawn_pos runs ahead of it and its
  // commands are applied in between. The unordered system registered last also sees the entity,
  // because that flush has already happened.
  app.add_systems(Update, system<count_pos>().after(Phase::Input));
  app.add_systems(Update, system<spawn_pos>().in_set(Phase::Input));
  app.add_systems(Update, [&](Query<const Pos&> q, ResMut<Log> log) { log->lines.push_back("free " + std::to_string(q.count())); });
  app.update(16ms);
  EXPECT_EQ(app.world().resource<Log>()->lines, (std::vector<std::string>{"1", "free 1"}));
}

struct Modal {
  bool open = false;
};
bool no_modal(Res<Modal> m) { return !m->open; }

TEST(RunConditions, TimerTicksWhileOtherConditionFalse) {
  App app;
  app.insert_resource(Modal{true});
  std::vector<int> fired;
  int frame = 0;
  // Period 1 s, frames of 0.25 s: the timer is due on frames 4, 8 and 12.
  app.add_systems(Update, system([&] { fired.push_back(frame); }).run_if(no_modal).run_if(on_timer(1s)));
  // PreUpdate comes before Update, so the modal is open in frames 1 to 5 and closed from frame 6
  // when the conditions are tested. Stacked run_if calls keep testing the timer although no_modal
  // is false; if it had started ticking in frame 6, it would have been due in frame 9 instead of
  // 8.
  app.add_systems(PreUpdate, system([&](ResMut<Modal> m) { m->open = frame <= 5; }));
  for (frame = 1; frame <= 12; ++frame) app.update(250ms);
  // Frame 4 comes while the modal is open (skipped); the timer kept ticking.
  EXPECT_EQ(fired, (std::vector<int>{8, 12}));

  App big;
  int count = 0;
  big.add_systems(Update, system([&] { ++count; }).run_if(on_timer(250ms)));
  big.update(1s);  // four periods in one frame: fires once
  EXPECT_EQ(count, 1);
  // Surplus periods are not saved up: after the 1 s frame this is half a period into the next one,
  // so nothing fires.
  big.update(125ms);
  EXPECT_EQ(count, 1);
}

TEST(RunConditions, CombinatorsShortCircuitAndGroupsTestOnce) {
  App app;
  int a_evals = 0, b_evals = 0, runs = 0;
  bool a_val = false;
  Condition a([&] { ++a_evals; return a_val; });
  Condition b([&] { ++b_evals; return true; });
  // The combined condition still short-circuits: while a is false, b is not evaluated. This
  // differs from calling run_if twice, where a timer goes on ticking behind a false condition.
  app.add_systems(Update, system([&] { ++runs; }).run_if(std::move(a) && std::move(b)));
  app.update(16ms);
  EXPECT_EQ(a_evals, 1);
  EXPECT_EQ(b_evals, 0);
  a_val = true;
  app.update(16ms);
  EXPECT_EQ(b_evals, 1);
  EXPECT_EQ(runs, 1);

  App g;
  int group_evals = 0, ran = 0;
  // The group's condition is evaluated once for its two systems, not once per system. The first
  // chain member lies outside the group, which makes three runs in total.
  g.add_systems(Update, chain([&] { ++ran; }, group([&] { ++ran; }, [&] { ++ran; }).run_if([&] {
                                ++group_evals;
                                return true;
                              })));
  g.update(16ms);
  EXPECT_EQ(group_evals, 1);
  EXPECT_EQ(ran, 3);

  App o;
  int ors = 0;
  // The or_ condition lets its system run and the negated one blocks the other, so the shared
  // counter ends at 1.
  o.add_systems(Update, system([&] { ++ors; }).run_if(or_(Condition([] { return true; }), Condition([] { return false; }))));
  o.add_systems(Update, system([&] { ++ors; }).run_if(!Condition([] { return true; })));
  o.update(16ms);
  EXPECT_EQ(ors, 1);
}

// The order of the enumerators matters: a system below compares states with >=.
enum class AppState { Login, MainMenu, InGame };

TEST(States, TransitionRunsExitThenEnterOnceAndDropsScoped) {
  App app;
  app.init_state(AppState::Login);
  std::vector<std::string> log;
  Entity scoped{}, scoped_child{}, kept{};
  app.add_systems(OnEnter(AppState::Login), [&](Commands c) {
    log.push_back("enter login");
    // Bound to Login, so leaving that state despawns it. The child carries no scope of its own and
    // goes with its parent, while kept is bound to InGame and survives leaving Login.
    scoped = c.spawn(StateScoped{AppState::Login}).id();
    scoped_child = c.spawn(Pos{1}).set_parent(scoped).id();
    kept = c.spawn(StateScoped{AppState::InGame}).id();
  });
  app.add_systems(OnExit(AppState::Login), [&](Query<Entity, With<StateScoped<AppState>>> q) {
    // Counts 2, scoped and kept, because exit systems run before the scoped entities are dropped.
    log.push_back("exit login, scoped alive " + std::to_string(q.count()));
  });
  app.add_systems(OnEnter(AppState::MainMenu), [&] { log.push_back("enter menu"); });
  app.add_systems(OnEnter(AppState::InGame), [&] { log.push_back("enter game"); });
  app.add_systems(Update, [&](Res<State<AppState>> s) {
    if (s->get() >= AppState::MainMenu) log.push_back("update past login");
  });
  app.update(16ms);
  EXPECT_EQ(log, (std::vector<std::string>{"enter login"}));
  // Two requests in one frame: the last wins.
  app.world().resource_mut<NextState<AppState>>()->set(AppState::InGame);
  app.world().resource_mut<NextState<AppState>>()->set(AppState::MainMenu);
  app.update(16ms);
  // The transition completes ahead of Update in the same frame, which is why the Update line comes
  // last. "enter game" is absent since the first request was overwritten.
  EXPECT_EQ(log, (std::vector<std::string>{"enter login", "exit login, scoped alive 2", "enter menu", "update past login"}));
  EXPECT_FALSE(app.world().is_alive(scoped));
  EXPECT_FALSE(app.world().is_alive(scoped_child));
  EXPECT_TRUE(app.world().is_alive(kept));
  // A request for the current state does nothing.
  log.clear();
  app.world().resource_mut<NextState<AppState>>()->set(AppState::MainMenu);
  app.update(16ms);
  EXPECT_EQ(log, (std::vector<std::string>{"update past login"}));
}

TEST(States, InStateCondition) {
  App app;
  app.init_state(AppState::MainMenu);
  int runs = 0;
  app.add_systems(Update, system([&] { ++runs; }).run_if(in_state(AppState::InGame)));
  app.update(16ms);
  app.world().resource_mut<NextState<AppState>>()->set(AppState::InGame);
  app.update(16ms);
  app.update(16ms);
  // The request takes effect before Update of the next frame, so both frames after it count.
  EXPECT_EQ(runs, 2);
}

struct ChildPlugin {
  void build(App& app) { app.init_resource<Counter>(); }
};
struct ParentPlugin {
  int start = 0;
  void build(App& app) {
    // Adding a plugin from inside build is allowed; the nested one is then reported by
    // is_plugin_added like one added directly.
    app.insert_resource(Log{{"parent"}}).add_plugins(ChildPlugin{});
  }
};
struct FinishPlugin {
  // Not owned: it points at a local of the test and has to stay valid until finish has run.
  bool* finished;
  void build(App&) {}
  void finish(App&) { *finished = true; }
};

TEST(Plugins, NestedGroupsAndFinish) {
  App app;
  bool finished = false;
  PluginGroup group;
  group.add(ParentPlugin{}).add(FinishPlugin{&finished});
  app.add_plugins(group);
  EXPECT_TRUE(app.is_plugin_added<ChildPlugin>());
  EXPECT_TRUE(app.world().contains_resource<Counter>());
  // finish is not part of adding the plugin; it has run by the end of the first update.
  EXPECT_FALSE(finished);
  app.update(16ms);
  EXPECT_TRUE(finished);

  PluginGroup without;
  // disable takes the plugin back out of the group by type, even though it was added just before.
  without.add(ParentPlugin{}).add(FinishPlugin{&finished}).disable<FinishPlugin>();
  App app2;
  app2.add_plugins(without);
  EXPECT_FALSE(app2.is_plugin_added<FinishPlugin>());
}

struct BrokenPlugin {
  void build(App& app) {
    app.insert_resource(Counter{1});
    app.fail("no device to work with\nsecond line");
  }
};

TEST(Plugins, AFailedBuildEndsTheAppBeforeAnyFrame) {
  App app;
  int frames = 0;
  app.add_systems(Update, [&] { ++frames; });
  // The failing plugin still counts as added, but ParentPlugin, next in the same call, is not
  // built.
  app.add_plugins(BrokenPlugin{}, ParentPlugin{});
  EXPECT_TRUE(app.failed());
  EXPECT_TRUE(app.is_plugin_added<BrokenPlugin>());
  EXPECT_FALSE(app.is_plugin_added<ParentPlugin>()) << "no plugin is built after a failure";
  app.update(16ms);
  EXPECT_EQ(frames, 0);
  // run returns the failure's code, and the exit is still there for take_exit afterwards.
  EXPECT_EQ(app.run().code, 1);
  EXPECT_EQ(app.take_exit()->code, 1);
}

TEST(PluginsDeathTest, AWindowThatCannotOpenEndsTheProcessWithAMessage) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The driver name is one SDL does not have, so opening the window fails even on a machine with a
  // display. The block runs in a child process, so the changed environment does not reach other
  // tests.
  EXPECT_EXIT(
      {
        setenv("SDL_VIDEODRIVER", "kelvo-no-such-driver", 1);
        App app;
        app.add_plugins(window::WindowPlugin{});
        std::exit(app.run().code);
      },
      testing::ExitedWithCode(1), "cannot open the game window: [^\n]*\n");
}

TEST(PluginsDeathTest, DuplicatePluginIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        App app;
        app.add_plugins(ChildPlugin{}, ChildPlugin{});
      },
      "added twice");
}

TEST(App, RunUntilExitAndStartupOrder) {
  App app;
  std::vector<std::string> order;
  // Registered ahead of the PreStartup system but runs after it. It needs Counter, so it would be
  // skipped if the insert queued in PreStartup had not been applied before Startup began.
  app.add_systems(Startup, [&](Res<Counter> c) { order.push_back("startup sees " + std::to_string(c->value)); });
  app.add_systems(PreStartup, [&](Commands c) {
    order.push_back("prestartup");
    c.insert_resource(Counter{9});
  });
  app.add_systems(Update, [&](Res<Time> t, MessageWriter<AppExit> exit) {
    // frame_count already includes the running frame, so the exit is written in the third. It
    // still reads 3 after run returns, which shows that no further frame was started.
    if (t->frame_count() == 3) exit.write(AppExit{2});
  });
  AppExit e = app.run();
  EXPECT_EQ(e.code, 2);
  EXPECT_EQ(order, (std::vector<std::string>{"prestartup", "startup sees 9"}));
  EXPECT_EQ(app.world().resource<Time>()->frame_count(), 3u);
}

TEST(App, InjectedDeltaDrivesTime) {
  App app;
  // The deltas come from the caller, not from a clock: delta_secs reports the last step, 0.25, and
  // elapsed_secs the sum, 0.25 + 0.25 = 0.5.
  app.update(250ms);
  app.update(250ms);
  const Time& t = *app.world().resource<Time>();
  EXPECT_FLOAT_EQ(t.delta_secs(), 0.25f);
  EXPECT_DOUBLE_EQ(t.elapsed_secs(), 0.5);
}

}  // namespace
