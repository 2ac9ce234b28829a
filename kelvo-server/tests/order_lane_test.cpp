// A connection's expensive orders on their way to the blocking pool: one at
// a time in arrival order, a bounded number waiting, a move of the same units
// taking a waiting move's place, and each lane giving way to the others
// between two of its orders.

#include <gtest/gtest.h>

#include <chrono>
#include <algorithm>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kelvo/server/orders/lane.hpp"

namespace {

using server::OrderLane;
using namespace std::chrono_literals;

// What the orders of a test did, in the order they did it.
struct Journal {
  std::mutex mu;
  std::vector<std::string> done;
  int running = 0;
  int most_running = 0;

  OrderLane::Job order(std::string name) {
    return [this, name = std::move(name)] {
      {
        std::lock_guard lock(mu);
        most_running = std::max(most_running, ++running);
      }
      std::this_thread::sleep_for(1ms);
      std::lock_guard lock(mu);
      --running;
      done.push_back(name);
    };
  }
  // An order that says it runs, then runs until `release` is set.
  OrderLane::Job blocker(std::shared_future<void> release, std::promise<void>* started = nullptr) {
    return [this, release, started] {
      if (started != nullptr) started->set_value();
      release.wait();
      std::lock_guard lock(mu);
      done.push_back("blocker");
    };
  }
  // The journal once it holds `n` entries (the bound only stops a hang).
  std::vector<std::string> after(std::size_t n) {
    const auto until = std::chrono::steady_clock::now() + 30s;
    for (;;) {
      {
        std::lock_guard lock(mu);
        if (done.size() >= n || std::chrono::steady_clock::now() > until) return done;
      }
      std::this_thread::sleep_for(1ms);
    }
  }
};

using Names = std::vector<std::string>;

bool eventually_idle(const OrderLane& lane) {
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (!lane.idle()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(OrderLane, OneAtATimeInArrivalOrder) {
  rt::BlockingPool pool(8);
  Journal j;
  OrderLane lane(&pool, 100);
  Names expected;
  for (int i = 0; i < 20; ++i) {
    expected.push_back(std::to_string(i));
    EXPECT_EQ(lane.submit(j.order(expected.back())), OrderLane::Queued::Queued);
  }
  EXPECT_EQ(j.after(20), expected);
  EXPECT_EQ(j.most_running, 1);
}

// Behind a running order: each case submits its orders (a name, and the
// units when the order is a move) and gives what the lane answers and what
// then runs.
TEST(OrderLane, BoundedWaitAndMovesOfTheSameUnitsReplaced) {
  using Units = std::optional<std::vector<std::uint64_t>>;
  struct Submit {
    std::string name;
    Units units;
    OrderLane::Queued answer;
  };
  struct Case {
    const char* what;
    std::vector<Submit> submits;
    Names ran;  // after the blocker
  };
  using Q = OrderLane::Queued;
  const std::vector<Case> cases{
      {"up to the limit waits, the next is refused",
       {{"a", {}, Q::Queued}, {"b", {}, Q::Queued}, {"c", {}, Q::Queued}, {"d", {}, Q::Refused}},
       {"a", "b", "c"}},
      {"a move of the same units, in any order, takes the waiting one's place",
       {{"m1", Units{{1, 2, 3}}, Q::Queued}, {"site", {}, Q::Queued}, {"m2", Units{{3, 1, 2}}, Q::Replaced}},
       {"m2", "site"}},
      {"a full lane still takes a move of waiting units",
       {{"m1", Units{{7}}, Q::Queued},
        {"m2", Units{{8}}, Q::Queued},
        {"m3", Units{{9}}, Q::Queued},
        {"m4", Units{{10}}, Q::Refused},
        {"m1 again", Units{{7}}, Q::Replaced}},
       {"m1 again", "m2", "m3"}},
      {"other units are another move",
       {{"m1", Units{{1, 2}}, Q::Queued}, {"m2", Units{{1, 2, 3}}, Q::Queued}, {"m3", Units{{2}}, Q::Queued}},
       {"m1", "m2", "m3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    rt::BlockingPool pool(4);
    Journal j;
    OrderLane lane(&pool, 3);
    std::promise<void> release, started;
    ASSERT_EQ(lane.submit(j.blocker(release.get_future().share(), &started)), Q::Queued);
    // Running, so no longer waiting.
    started.get_future().wait();
    for (const Submit& s : c.submits) EXPECT_EQ(lane.submit(j.order(s.name), s.units), s.answer) << s.name;
    release.set_value();
    Names expected{"blocker"};
    expected.insert(expected.end(), c.ran.begin(), c.ran.end());
    EXPECT_EQ(j.after(expected.size()), expected);
    EXPECT_EQ(lane.waiting(), 0u);
  }
}

// Two lanes on one pool thread: after each order a lane waits behind the
// other's, so a player with a long list does not keep the other waiting.
TEST(OrderLane, LanesTakeTurns) {
  rt::BlockingPool pool(1);
  Journal j;
  OrderLane flood(&pool, 10), other(&pool, 10);
  std::promise<void> release;
  ASSERT_EQ(flood.submit(j.blocker(release.get_future().share())), OrderLane::Queued::Queued);
  for (const char* n : {"f1", "f2", "f3"}) ASSERT_EQ(flood.submit(j.order(n)), OrderLane::Queued::Queued);
  for (const char* n : {"o1", "o2"}) ASSERT_EQ(other.submit(j.order(n)), OrderLane::Queued::Queued);
  release.set_value();
  EXPECT_EQ(j.after(6), (Names{"blocker", "o1", "f1", "o2", "f2", "f3"}));
}

// One-unit moves (a Stop or Hold of a selection) behind a running order
// gather in batches however many come, a newer move of a unit replacing its
// older one wherever it waits; the batches take none of the limit's places,
// each runs once, in the place of its first move, and none searches more
// units than a move of many units does.
TEST(OrderLane, OneUnitMovesGatherInBatches) {
  using Q = OrderLane::Queued;
  rt::BlockingPool pool(4);
  Journal j;
  OrderLane lane(&pool, 2);
  std::promise<void> release, started;
  ASSERT_EQ(lane.submit(j.blocker(release.get_future().share(), &started)), Q::Queued);
  started.get_future().wait();
  std::vector<std::vector<server::UnitMove>> batches;
  const auto batch = [&](std::vector<server::UnitMove> moves) {
    std::lock_guard lock(j.mu);
    batches.push_back(std::move(moves));
    j.done.push_back("batch");
  };
  ASSERT_EQ(lane.submit_unit_move({1, {1, 0, 0}, 10}, batch), Q::Queued);
  ASSERT_EQ(lane.submit(j.order("a")), Q::Queued);
  for (std::uint64_t u = 2; u <= 100; ++u) EXPECT_EQ(lane.submit_unit_move({u, {0, 1, 0}, 10 + u}, batch), Q::Queued);
  EXPECT_EQ(lane.submit_unit_move({1, {0, 0, 1}, 200}, batch), Q::Replaced);
  EXPECT_EQ(lane.submit_unit_move({90, {0, 0, 1}, 300}, batch), Q::Replaced);
  ASSERT_EQ(lane.submit(j.order("b")), Q::Queued);
  EXPECT_EQ(lane.submit(j.order("c")), Q::Refused);
  EXPECT_EQ(lane.waiting(), 4u);
  release.set_value();
  EXPECT_EQ(j.after(5), (Names{"blocker", "batch", "a", "batch", "b"}));
  ASSERT_EQ(batches.size(), 2u);
  ASSERT_EQ(batches[0].size(), server::MAX_BATCH_MOVES);
  ASSERT_EQ(batches[1].size(), 100u - server::MAX_BATCH_MOVES);
  EXPECT_EQ(batches[0][0].order, 200u);
  EXPECT_EQ(batches[0][0].target, (server::Vec3{0, 0, 1}));
  const auto ninety = std::find_if(batches[1].begin(), batches[1].end(), [](const auto& m) { return m.unit == 90; });
  ASSERT_NE(ninety, batches[1].end());
  EXPECT_EQ(ninety->order, 300u);
}

// A replaced or kicked session's waiting orders go, its batch among them;
// the other sessions' stay. A session that ended itself is known as such
// while its orders wait.
TEST(OrderLane, DroppingASessionLeavesTheOthers) {
  using Q = OrderLane::Queued;
  rt::BlockingPool pool(4);
  Journal j;
  OrderLane lane(&pool, 4);
  std::promise<void> release, started;
  ASSERT_EQ(lane.submit(j.blocker(release.get_future().share(), &started), std::nullopt, 1), Q::Queued);
  started.get_future().wait();
  ASSERT_EQ(lane.submit(j.order("old"), std::nullopt, 1), Q::Queued);
  ASSERT_EQ(lane.submit_unit_move({5, {}, 1}, [&](std::vector<server::UnitMove>) { j.done.push_back("old stop"); }, 1),
            Q::Queued);
  ASSERT_EQ(lane.submit(j.order("new"), std::nullopt, 2), Q::Queued);
  ASSERT_EQ(lane.submit(j.order("leaver"), std::nullopt, 3), Q::Queued);
  EXPECT_EQ(lane.drop_session(1), 2u);
  lane.keep_session(3);
  lane.keep_session(4);  // nothing of it waits
  EXPECT_TRUE(lane.kept(3));
  EXPECT_FALSE(lane.kept(4));
  release.set_value();
  EXPECT_EQ(j.after(3), (Names{"blocker", "new", "leaver"}));
  EXPECT_TRUE(eventually_idle(lane));
  EXPECT_FALSE(lane.kept(3)) << "kept past the lane's last order";
}

// A lane whose first order runs until released, and the one-unit moves its
// batches ran, in the order they ran.
struct HeldLane {
  rt::BlockingPool pool{4};
  Journal j;
  OrderLane lane{&pool, server::MAX_PENDING_ORDERS};
  std::promise<void> release;
  std::vector<server::UnitMove> ran;

  HeldLane() {
    std::promise<void> started;
    EXPECT_EQ(lane.submit(j.blocker(release.get_future().share(), &started)), OrderLane::Queued::Queued);
    started.get_future().wait();
  }
  OrderLane::BatchJob batch() {
    return [this](std::vector<server::UnitMove> moves) {
      std::lock_guard lock(j.mu);
      ran.insert(ran.end(), moves.begin(), moves.end());
      j.done.push_back("batch");
    };
  }
  // Releases the first order and waits until `orders` more have run.
  void run(std::size_t orders) {
    release.set_value();
    j.after(1 + orders);
    EXPECT_TRUE(eventually_idle(lane));
  }
};

// The batches are the player's lane's, not a session's: sessions that each
// send one-unit moves and end themselves (their orders still to run) leave
// them in the batches already waiting, so what waits is bounded by the
// player's units however many sessions came and went. Each move keeps its
// session: the newest move of a unit carries the newest sender, and dropping
// a session takes only its own moves away.
TEST(OrderLane, BatchesAreBoundedByTheUnitsNotBySessions) {
  using Q = OrderLane::Queued;
  struct Case {
    const char* what;
    std::uint64_t sessions;
    std::uint64_t units_each;
    bool same_units;  // every session moves the same units
    std::size_t waiting;
  };
  const Case cases[] = {
      {"40 sessions moving the same 12 units", 40, 12, true, 1},
      {"40 sessions moving 12 units of their own", 40, 12, false, (40 * 12 + server::MAX_BATCH_MOVES - 1) /
                                                                     server::MAX_BATCH_MOVES},
      {"one session moving 12 units", 1, 12, true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HeldLane held;
    OrderLane& lane = held.lane;
    for (std::uint64_t session = 1; session <= c.sessions; ++session) {
      for (std::uint64_t k = 1; k <= c.units_each; ++k) {
        const std::uint64_t unit = c.same_units ? k : (session - 1) * c.units_each + k;
        ASSERT_NE(lane.submit_unit_move({unit, {0, 1, 0}, 1000 * session + k}, held.batch(), session), Q::Refused);
      }
      lane.keep_session(session);
      EXPECT_TRUE(lane.kept(session));
    }
    EXPECT_EQ(lane.waiting(), c.waiting);
    held.run(c.waiting);
    std::lock_guard lock(held.j.mu);
    const std::uint64_t units = c.same_units ? c.units_each : c.sessions * c.units_each;
    ASSERT_EQ(held.ran.size(), units);
    for (const server::UnitMove& m : held.ran) {
      // The unit's newest move, with the session that sent it.
      const std::uint64_t sender = c.same_units ? c.sessions : (m.unit - 1) / c.units_each + 1;
      EXPECT_EQ(m.session, sender) << "unit " << m.unit;
      EXPECT_EQ(m.order % 1000, c.same_units ? m.unit : (m.unit - 1) % c.units_each + 1);
      EXPECT_EQ(m.order / 1000, sender);
    }
  }

  // Two sessions' moves in one batch: a dropped session takes its own.
  HeldLane held;
  OrderLane& lane = held.lane;
  for (std::uint64_t u = 1; u <= 4; ++u) ASSERT_EQ(lane.submit_unit_move({u, {}, u}, held.batch(), 1), Q::Queued);
  for (std::uint64_t u = 3; u <= 6; ++u) ASSERT_NE(lane.submit_unit_move({u, {}, 10 + u}, held.batch(), 2), Q::Refused);
  EXPECT_EQ(lane.waiting(), 1u);
  EXPECT_EQ(lane.drop_session(2), 0u) << "session 1's moves keep the batch";
  lane.keep_session(2);
  EXPECT_FALSE(lane.kept(2)) << "nothing of the dropped session waits";
  held.run(1);
  std::lock_guard lock(held.j.mu);
  std::vector<std::uint64_t> units;
  for (const server::UnitMove& m : held.ran) units.push_back(m.unit);
  EXPECT_EQ(units, (std::vector<std::uint64_t>{1, 2}));
}

// A pool that takes no more refuses the order that would start the lane;
// a lane already started runs its next order on its own thread instead of
// stopping with orders waiting.
TEST(OrderLane, AFullPoolRefusesButNeverStrandsALane) {
  using Q = OrderLane::Queued;
  rt::BlockingPool pool(1, "kelvo-test-pool", 1);
  Journal j;
  OrderLane lane(&pool, 4), other(&pool, 4);
  std::promise<void> release, started;
  ASSERT_EQ(lane.submit(j.blocker(release.get_future().share(), &started)), Q::Queued);
  started.get_future().wait();
  ASSERT_EQ(lane.submit(j.order("a")), Q::Queued);
  ASSERT_EQ(other.submit(j.order("o")), Q::Queued);  // the pool's one place
  EXPECT_EQ(OrderLane(&pool, 4).submit(j.order("refused")), Q::Refused);
  release.set_value();
  const Names done = j.after(3);
  EXPECT_EQ(std::count(done.begin(), done.end(), "a"), 1);
  EXPECT_EQ(std::count(done.begin(), done.end(), "o"), 1);
  EXPECT_EQ(std::count(done.begin(), done.end(), "refused"), 0);
}

// Every connection of a player gets his one lane; a lane nobody holds and
// that has nothing to do is let go.
TEST(OrderLanes, OneLanePerPlayerLetGoWhenIdle) {
  rt::BlockingPool pool(2);
  server::OrderLanes lanes(&pool, 4);
  server::PlayerId ada{}, bea{};
  ada[0] = 1;
  bea[0] = 2;
  auto first = lanes.of(ada);
  EXPECT_EQ(lanes.of(ada), first);
  EXPECT_NE(lanes.of(bea), first);
  first.reset();
  (void)lanes.of(bea);
  EXPECT_EQ(lanes.size(), 1u);
}

// Without a pool (tests of the routing) an order runs on the caller at once.
TEST(OrderLane, WithoutAPoolOrdersRunAtOnce) {
  Journal j;
  OrderLane lane(nullptr, 0);
  EXPECT_EQ(lane.submit(j.order("now")), OrderLane::Queued::Queued);
  EXPECT_EQ(j.done, Names{"now"});
}

}  // namespace
