#include <dirent.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kelvo/rt/channel.hpp"
#include "kelvo/rt/runtime.hpp"
#include "kelvo/rt/test_fixture.hpp"

namespace {

TEST(RuntimeWorkers, CountIsClampedToTwoToEight) {
  struct Case {
    unsigned processors;
    std::size_t workers;
  };
  for (auto c : {Case{0, 2}, Case{1, 2}, Case{2, 2}, Case{4, 4}, Case{8, 8}, Case{16, 8}, Case{128, 8}}) {
    EXPECT_EQ(rt::worker_count(c.processors), c.workers) << c.processors;
  }
}

// The threads of this process, as the kernel lists them.
std::size_t process_threads() {
  std::size_t n = 0;
  if (DIR* d = ::opendir("/proc/self/task")) {
    while (auto* e = ::readdir(d)) {
      if (e->d_name[0] != '.') ++n;
    }
    ::closedir(d);
  }
  return n;
}

// The thread count once it is back to `n`, or what it still is after a
// generous wait: a joined thread leaves the kernel's list a moment after its
// join returns.
std::size_t threads_back_to(std::size_t n) {
  auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::size_t now = process_threads();
  while (now != n && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    now = process_threads();
  }
  return now;
}

TEST(RuntimeBlockingPool, ShutdownRunsQueuedJobsAndJoinsEveryThread) {
  const std::size_t before = process_threads();
  for (int round = 0; round < 2; ++round) {
    constexpr std::size_t THREADS = 4;
    rt::BlockingPool pool(THREADS, "kelvo-test-pool");
    // Every job waits for all the others, so each one holds a thread of its own.
    std::latch all_running(THREADS);
    std::atomic<int> ran{0};
    for (std::size_t i = 0; i < THREADS; ++i) {
      pool.submit([&] {
        all_running.arrive_and_wait();
        ++ran;
      });
    }
    for (int i = 0; i < 8; ++i) pool.submit([&] { ++ran; });
    all_running.wait();
    EXPECT_EQ(pool.thread_count(), THREADS) << "round " << round;
    pool.shutdown();
    EXPECT_EQ(ran.load(), 12) << "round " << round;
    EXPECT_EQ(pool.thread_count(), 0u) << "round " << round;
    EXPECT_EQ(threads_back_to(before), before) << "round " << round;
    pool.submit([&] { ++ran; });  // dropped: the pool is shut down
    EXPECT_EQ(ran.load(), 12) << "round " << round;
  }
}

// Work that comes faster than the pool runs it is refused past the queue's
// bound instead of piling up; a coroutine waiting on refused work hears so
// rather than waiting for ever, and the queue takes work again once drained.
TEST(BlockingPool, RefusesWorkPastItsQueueBound) {
  auto r = rt::Runtime::create({.workers = 2, .max_blocking_threads = 1, .max_blocking_queue = 3});
  ASSERT_TRUE(r.has_value());
  rt::BlockingPool& pool = (*r)->blocking();
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  std::latch holding(1);
  ASSERT_TRUE(pool.submit([&holding, gate] {
    holding.count_down();
    gate.wait();
  }));
  holding.wait();
  std::atomic<int> ran{0};
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(pool.submit([&] { ++ran; })) << i;
  EXPECT_FALSE(pool.submit([&] { ++ran; }));
  auto refused = (*r)->block_on(rt::spawn_blocking(pool, [] { return 7; }));
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().message().find("rifiutato"), std::string::npos) << refused.error().message();
  release.set_value();
  // The queue takes work again once the pool has drained it, not at the
  // moment the gate opens.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (ran.load() < 3 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  ASSERT_EQ(ran.load(), 3);
  auto later = (*r)->block_on(rt::spawn_blocking(pool, [] { return 7; }));
  ASSERT_TRUE(later.has_value()) << later.error().chain();
  EXPECT_EQ(*later, 7);
}

TEST(RuntimeShutdown, LeavesNoThreadRunning) {
  const std::size_t before = process_threads();
  for (int round = 0; round < 2; ++round) {
    auto runtime = rt::Runtime::create({.workers = 3}).value();
    auto done = runtime->block_on([](rt::Runtime* r) -> asio::awaitable<bool> {
      auto v = co_await rt::spawn_blocking(r->blocking(), [] { return 7; });
      co_return v.value_or(0) == 7;
    }(runtime.get()));
    EXPECT_TRUE(done);
    EXPECT_GT(process_threads(), before);
    runtime.reset();
    EXPECT_EQ(threads_back_to(before), before) << "round " << round;
  }
}

class RuntimeParts : public rt::testing::RuntimeTest {};

TEST_F(RuntimeParts, ChannelDeliversInOrderAndEndsWhenSendersAreGone) {
  auto [tx, rx] = rt::channel<int>();
  std::thread producer([tx = std::move(tx)]() mutable {
    for (int i = 0; i < 1000; ++i) tx.try_send(i);
  });
  auto got = run([&rx]() -> asio::awaitable<std::vector<int>> {
    std::vector<int> out;
    while (auto v = co_await rx.recv()) out.push_back(*v);
    co_return out;
  }());
  producer.join();
  ASSERT_EQ(got.size(), 1000u);
  for (int i = 0; i < 1000; ++i) EXPECT_EQ(got[static_cast<std::size_t>(i)], i);
}

TEST_F(RuntimeParts, BlockingWorkRunsOffTheWorkersAndReportsItsOutcome) {
  auto out = run([this]() -> asio::awaitable<std::pair<bool, std::string>> {
    auto on_worker = co_await rt::spawn_blocking(rt_->blocking(), [] { return rt::Runtime::current() != nullptr; });
    auto thrown = co_await rt::spawn_blocking(rt_->blocking(), []() -> int { throw std::runtime_error("boom"); });
    co_return std::pair(on_worker.value_or(true), thrown ? std::string() : thrown.error().message());
  }());
  EXPECT_FALSE(out.first);
  EXPECT_EQ(out.second, "lavoro bloccante fallito: boom");
}

TEST_F(RuntimeParts, IntervalDeliversMissedTicksWithoutShiftingTheSchedule) {
  auto dues = run([]() -> asio::awaitable<std::vector<std::chrono::steady_clock::time_point>> {
    auto start = std::chrono::steady_clock::now();
    rt::Interval iv(std::chrono::milliseconds(20), start);
    std::vector<std::chrono::steady_clock::time_point> out;
    out.push_back(co_await iv.tick());
    std::this_thread::sleep_for(std::chrono::milliseconds(70));  // a slow tick
    for (int i = 0; i < 4; ++i) out.push_back(co_await iv.tick());
    out.push_back(start);
    co_return out;
  }());
  auto start = dues.back();
  for (std::size_t k = 0; k + 1 < dues.size(); ++k) {
    EXPECT_EQ(dues[k], start + std::chrono::milliseconds(20) * static_cast<int>(k)) << k;
  }
}

}  // namespace
