/*
 * Checks two things frame by frame: components that plugins derive down the entity tree, and
 * background tasks on thread pools. The tree tests spawn entities, write a component through
 * `get_mut`, run `app.update` and then read the derived component, which follows the write only
 * after that update. The task tests spawn closures and take the outcome from the returned handle
 * with `wait` or `poll`; an exception comes back as an error value. The last test joins the two,
 * with one system starting a task and another polling it every frame. Each test builds its own App
 * or pool, so they share no state.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "kelvo/engine/app.hpp"
#include "kelvo/engine/tasks.hpp"
#include "kelvo/engine/transform.hpp"

using namespace engine;
using namespace std::chrono_literals;

namespace {

// Gives the position as of the last update, not of a Transform written since. The pointer is used
// unchecked, so the entity must have a GlobalTransform.
glm::vec3 global_of(World& w, Entity e) { return w.get<GlobalTransform>(e)->translation(); }

TEST(Transform, PropagatesDownAndFollowsChanges) {
  App app;
  app.add_plugins(TransformPlugin{});
  World& w = app.world();
  Entity root = w.spawn(Transform::from_xyz(1, 0, 0));
  Entity mid = w.spawn(Transform::from_xyz(0, 2, 0), Parent{root});
  // The leaf's own scale must not touch its own position: the sum stays (1, 2, 3).
  Entity leaf = w.spawn(Transform::from_xyz(0, 0, 3).with_scale({2, 2, 2}), Parent{mid});
  app.update(16ms);
  EXPECT_EQ(global_of(w, leaf), glm::vec3(1, 2, 3));

  // Moving the root moves the whole subtree.
  w.get_mut<Transform>(root)->translation = {10, 0, 0};
  app.update(16ms);
  EXPECT_EQ(global_of(w, leaf), glm::vec3(10, 2, 3));

  // A parent's scale and rotation apply to the child's offset.
  w.get_mut<Transform>(mid)->scale = {2, 2, 2};
  // The offset (0, 0, 3) doubles to (0, 0, 6), and a quarter turn about y carries +z to +x, giving
  // (6, 0, 0). Adding mid (0, 2, 0) and root (10, 0, 0) gives (16, 2, 0).
  w.get_mut<Transform>(mid)->rotation = glm::angleAxis(glm::radians(90.0f), glm::vec3(0, 1, 0));
  app.update(16ms);
  glm::vec3 g = global_of(w, leaf);
  // The turn goes through float sines, so an exact comparison would be too strict here.
  EXPECT_NEAR(g.x, 16, 1e-4);
  EXPECT_NEAR(g.y, 2, 1e-4);
  EXPECT_NEAR(g.z, 0, 1e-4);

  // Detached, the leaf is a root again.
  w.remove_parent(leaf);
  app.update(16ms);
  EXPECT_EQ(global_of(w, leaf), glm::vec3(0, 0, 3));

  // Reparented under the root.
  w.set_parent(leaf, root);
  app.update(16ms);
  EXPECT_EQ(global_of(w, leaf), glm::vec3(10, 0, 3));
}

TEST(Transform, UnchangedSubtreesAreNotRewritten) {
  App app;
  app.add_plugins(TransformPlugin{});
  World& w = app.world();
  Entity a = w.spawn(Transform::from_xyz(1, 0, 0));
  Entity b = w.spawn(Transform::from_xyz(2, 0, 0));
  app.update(16ms);
  // Taken after the first update, so the initial computation does not count as a change.
  Tick before = w.component_ticks<GlobalTransform>(b)->changed;
  w.get_mut<Transform>(a)->translation.x = 5;
  app.update(16ms);
  EXPECT_EQ(w.component_ticks<GlobalTransform>(b)->changed, before);
  // Shows that propagation did run in this update; without it, the unchanged tick of b would prove
  // nothing.
  EXPECT_GT(w.component_ticks<GlobalTransform>(a)->changed, before);
}

// Below an entity without a Transform (a plain grouping entity) a tree starts
// afresh, and it follows its own changes and those of its children.
TEST(Transform, TreesBelowEntitiesWithoutTransformStartThere) {
  App app;
  app.add_plugins(TransformPlugin{});
  World& w = app.world();
  Entity group = w.spawn(Name("group"));
  Entity top = w.spawn(Transform::from_xyz(1, 0, 0), Parent{group});
  Entity leaf = w.spawn(Transform::from_xyz(0, 1, 0), Parent{top});
  app.update(16ms);
  EXPECT_EQ(global_of(w, top), glm::vec3(1, 0, 0));
  EXPECT_EQ(global_of(w, leaf), glm::vec3(1, 1, 0));
  w.get_mut<Transform>(top)->translation = {3, 0, 0};
  app.update(16ms);
  EXPECT_EQ(global_of(w, leaf), glm::vec3(3, 1, 0));
}

TEST(Visibility, InheritsDownTheTree) {
  App app;
  app.add_plugins(VisibilityPlugin{});
  World& w = app.world();
  Entity root = w.spawn(Visibility::Inherited);
  Entity child = w.spawn(Visibility::Inherited, Parent{root});
  Entity forced = w.spawn(Visibility::Visible, Parent{root});
  Entity grandchild = w.spawn(Visibility::Inherited, Parent{child});
  auto vis = [&](Entity e) { return w.get<InheritedVisibility>(e)->get(); };
  // The values written to root and child, then the visibility expected for the three nodes below
  // the root.
  struct Case {
    Visibility root, child;
    bool child_v, forced_v, grandchild_v;
  };
  // The rows run in order on one world, so each also tests the step from the row before. In the
  // third, a Visible child overrides the Hidden root and the grandchild inherits from that child.
  // The last repeats the first, so earlier hiding must leave no trace.
  std::vector<Case> cases = {
      {Visibility::Inherited, Visibility::Inherited, true, true, true},
      {Visibility::Hidden, Visibility::Inherited, false, true, false},
      {Visibility::Hidden, Visibility::Visible, true, true, true},
      {Visibility::Visible, Visibility::Hidden, false, true, false},
      {Visibility::Inherited, Visibility::Inherited, true, true, true},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    *w.get_mut<Visibility>(root) = cases[i].root;
    *w.get_mut<Visibility>(child) = cases[i].child;
    app.update(16ms);
    EXPECT_EQ(vis(child), cases[i].child_v) << i;
    EXPECT_EQ(vis(forced), cases[i].forced_v) << i;
    EXPECT_EQ(vis(grandchild), cases[i].grandchild_v) << i;
  }
}

TEST(Tasks, OutcomesPollAndExceptions) {
  TaskPool pool("test-pool", 2);
  Task<int> ok = pool.spawn([] { return 42; });
  Task<int> bad = pool.spawn([]() -> int { throw std::runtime_error("boom"); });
  Task<void> nothing = pool.spawn([] {});
  auto r = ok.wait();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, 42);
  auto e = bad.wait();
  ASSERT_FALSE(e.has_value());
  // The message is a fixed prefix followed by the exception's `what()`.
  EXPECT_EQ(e.error().message(), "task failed: boom");
  EXPECT_TRUE(nothing.wait().has_value());
  EXPECT_FALSE(ok.poll()) << "the outcome is handed out once";
}

// The inline pool runs each task inside `spawn`, on the caller's thread, so
// the handle is finished (and its failure kept) before any poll.
TEST(Tasks, AnInlinePoolFinishesEachTaskBeforeSpawnReturns) {
  const AsyncComputeTaskPool pool(TaskPool::RunInline{});
  EXPECT_EQ(pool.thread_count(), 0u);
  // Written by the task without a lock, which works because the closure runs on this same thread.
  std::thread::id ran_on;
  Task<int> ok = pool.spawn([&] {
    ran_on = std::this_thread::get_id();
    return 5;
  });
  EXPECT_EQ(ran_on, std::this_thread::get_id());
  EXPECT_TRUE(ok.is_finished());
  auto r = ok.poll();
  ASSERT_TRUE(r && r->has_value());
  // Two layers to unwrap: the optional says whether the task is finished, the value inside whether
  // it succeeded.
  EXPECT_EQ(**r, 5);
  Task<int> bad = pool.spawn([]() -> int { throw std::runtime_error("inline"); });
  auto e = bad.poll();
  ASSERT_TRUE(e && !e->has_value());
  EXPECT_EQ(e->error().message(), "task failed: inline");
}

TEST(Tasks, DroppingTheHandleCancelsAQueuedTask) {
  // One thread, so a single blocked task holds up those spawned after it.
  TaskPool pool("test-pool", 1);
  std::mutex gate;
  std::unique_lock hold(gate);
  std::atomic<bool> started{false};
  // Occupies the only thread until the gate opens.
  Task<void> blocker = pool.spawn([&] {
    started = true;
    std::lock_guard l(gate);
  });
  // The dropped task would add 1 and the kept one adds 10, so the final value tells which of them
  // ran: 11 would mean both.
  std::atomic<int> ran{0};
  {
    Task<void> dropped = pool.spawn([&] { ++ran; });
    // Still queued behind the blocker, so there is no outcome yet. The handle then goes out of
    // scope, which is the cancellation under test.
    EXPECT_FALSE(dropped.poll());
  }
  Task<void> kept = pool.spawn([&] { ran += 10; });
  while (!started) std::this_thread::yield();
  EXPECT_FALSE(kept.is_finished());
  // Must come before the waits: the blocker needs the gate, and `kept` needs the blocker's thread.
  hold.unlock();
  ASSERT_TRUE(kept.wait().has_value());
  ASSERT_TRUE(blocker.wait().has_value());
  EXPECT_EQ(ran.load(), 10);
}

TEST(Tasks, PollsFromASystemWithoutBlocking) {
  App app;
  app.add_plugins(TaskPoolPlugin{1, 1});
  // Empty until Startup has run, hence the check in the Update system.
  std::optional<Task<int>> task;
  std::optional<int> got;
  app.add_systems(Startup, [&](Res<AsyncComputeTaskPool> pool) { task = pool->spawn([] { return 7; }); });
  app.add_systems(Update, [&] {
    if (task) {
      // The outcome is handed out once; later polls return nothing and leave `got` as it is.
      if (auto r = task->poll()) got = **r;
    }
  });
  // The pool thread may be slow to get scheduled on a loaded machine: bound the
  // wait by wall-clock time, not by a count of frames.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!got && std::chrono::steady_clock::now() < deadline) {
    app.update(1ms);
    std::this_thread::yield();
  }
  // An empty optional does not equal 7, so running into the deadline fails here too.
  EXPECT_EQ(got, 7);
}

}  // namespace
