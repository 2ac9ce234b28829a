// A connection's expensive orders on their way to the blocking pool: one at
// a time in arrival order, a bounded number waiting, a move of the same units
// taking a waiting move's place, and each lane giving way to the others
// between two of its orders.

#include <gtest/gtest.h>

#include <chrono>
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

// Without a pool (tests of the routing) an order runs on the caller at once.
TEST(OrderLane, WithoutAPoolOrdersRunAtOnce) {
  Journal j;
  OrderLane lane(nullptr, 0);
  EXPECT_EQ(lane.submit(j.order("now")), OrderLane::Queued::Queued);
  EXPECT_EQ(j.done, Names{"now"});
}

}  // namespace
