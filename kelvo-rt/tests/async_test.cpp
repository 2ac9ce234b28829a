#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "kelvo/rt/async.hpp"
#include "kelvo/rt/test_fixture.hpp"

namespace {

// An owner guarding its state with a lock, as the transport's endpoints do.
struct Owner {
  std::mutex mu;
  rt::Pending<int> pending;
  bool in_start = false;

  // Waits for fire().
  asio::awaitable<int> wait(asio::any_io_executor ex) {
    auto start = [this](rt::OpTokenPtr t, rt::Completion<int> d) {
      std::lock_guard lock(mu);
      pending.set(std::move(t), std::move(d));
    };
    auto cancel = [this](const rt::OpTokenPtr& t) {
      std::lock_guard lock(mu);
      if (pending.is(t)) pending.complete(-1);
    };
    return rt::async_op<int>(std::move(ex), start, cancel);
  }
  // Completes inside its own start.
  asio::awaitable<int> ready(asio::any_io_executor ex) {
    auto start = [this](rt::OpTokenPtr, rt::Completion<int> d) {
      std::lock_guard lock(mu);
      in_start = true;
      d(5);
      in_start = false;
    };
    return rt::async_op<int>(std::move(ex), start);
  }
  // The owner's I/O handler: completes the pending operation under its lock.
  // Returns false while nothing waits yet.
  bool fire(int v, std::thread::id* handler_thread) {
    rt::CompletionScope resume_after;
    std::lock_guard lock(mu);
    if (!pending) return false;
    *handler_thread = std::this_thread::get_id();
    pending.complete(v);
    return true;
  }
};

class RuntimeAsync : public rt::testing::RuntimeTest {};

TEST_F(RuntimeAsync, CompletionsOfAnIoHandlerResumeOnItsThreadAfterItsLockAndNeverInsideAStart) {
  Owner owner;
  struct Seen {
    int first = 0, second = 0;
    std::thread::id handler, first_thread, second_thread;
    bool lock_free_at_resume = false;
    bool resumed_inside_start = true;
  };
  auto seen = run([&owner]() -> asio::awaitable<Seen> {
    Seen s;
    auto ex = co_await asio::this_coro::executor;
    // Fires once this coroutine waits; until then it tries again.
    std::function<void()> fire = [&] {
      if (!owner.fire(7, &s.handler)) asio::post(ex, fire);
    };
    asio::post(ex, fire);
    s.first = co_await owner.wait(ex);
    s.first_thread = std::this_thread::get_id();
    s.lock_free_at_resume = owner.mu.try_lock();
    if (s.lock_free_at_resume) owner.mu.unlock();
    // Still inside the handler's scope: this completion joins it and must
    // wait until the start that made it has returned.
    s.second = co_await owner.ready(ex);
    s.resumed_inside_start = owner.in_start;
    s.second_thread = std::this_thread::get_id();
    co_return s;
  }());
  EXPECT_EQ(seen.first, 7);
  EXPECT_EQ(seen.second, 5);
  EXPECT_EQ(seen.first_thread, seen.handler);
  EXPECT_EQ(seen.second_thread, seen.handler);
  EXPECT_TRUE(seen.lock_free_at_resume);
  EXPECT_FALSE(seen.resumed_inside_start);
}

TEST_F(RuntimeAsync, CoroutinesThatOneHandlerCompletedDoNotWaitForEachOther) {
  // One receive completes the reads of two connections. The first resumes
  // on the handler's thread and then waits for the second to have resumed:
  // were the second to run only after the first, on that same thread, it
  // would wait in vain.
  Owner first, second;
  std::promise<void> second_resumed;
  std::shared_future<void> second_seen = second_resumed.get_future().share();
  std::promise<bool> first_saw_second;
  auto wait_first = [](Owner& o, std::shared_future<void> seen) -> asio::awaitable<bool> {
    co_await o.wait(co_await asio::this_coro::executor);
    co_return seen.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  };
  auto wait_second = [](Owner& o, std::promise<void>& resumed) -> asio::awaitable<void> {
    co_await o.wait(co_await asio::this_coro::executor);
    resumed.set_value();
  };
  asio::co_spawn(ex(), wait_first(first, second_seen),
                 [&first_saw_second](std::exception_ptr e, bool saw) { first_saw_second.set_value(!e && saw); });
  asio::co_spawn(ex(), wait_second(second, second_resumed), asio::detached);
  const auto both_wait = [&] {
    std::scoped_lock lock(first.mu, second.mu);
    return first.pending && second.pending;
  };
  for (auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
       !both_wait() && std::chrono::steady_clock::now() < limit;) {
    std::this_thread::yield();
  }
  ASSERT_TRUE(both_wait());
  // The handler runs on a worker, as the transport's receive does.
  asio::post(ex(), [&] {
    rt::CompletionScope resume_after;
    std::scoped_lock lock(first.mu, second.mu);
    first.pending.complete(1);
    second.pending.complete(2);
  });
  auto saw = first_saw_second.get_future();
  ASSERT_EQ(saw.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_TRUE(saw.get()) << "the second coroutine resumed only after the first had gone on";
  second_seen.wait();
}

TEST_F(RuntimeAsync, AnOperationCompletedInsideItsStartResumesAfterTheStartReturned) {
  Owner owner;
  auto inside = run([&owner]() -> asio::awaitable<bool> {
    auto ex = co_await asio::this_coro::executor;
    co_await owner.ready(ex);
    co_return owner.in_start;
  }());
  EXPECT_FALSE(inside);
}

TEST_F(RuntimeAsync, AnOperationCompletedInsideItsStartResumesOnItsStrandAheadOfWorkQueuedMeanwhile) {
  // A write the transport takes at once, on a connection's strand: its
  // coroutine goes on at once, not behind whatever the strand and the
  // executor have queued since it began.
  struct Seen {
    int value = 0;
    bool queued_work_ran_first = true;
    bool on_strand = false;
    bool inside_start = true;
    bool lock_free = false;
  };
  Owner owner;
  auto strand = asio::make_strand(ex());
  auto task = [](Owner& o, asio::strand<asio::any_io_executor> s) -> asio::awaitable<Seen> {
    Seen seen;
    bool queued_ran = false;
    asio::post(s, [&queued_ran] { queued_ran = true; });
    seen.value = co_await o.ready(s);
    seen.queued_work_ran_first = queued_ran;
    seen.on_strand = s.running_in_this_thread();
    seen.inside_start = o.in_start;
    seen.lock_free = o.mu.try_lock();
    if (seen.lock_free) o.mu.unlock();
    // The queued handler runs before this frame, which it refers to, goes.
    co_await asio::post(s, asio::use_awaitable);
    co_return seen;
  };
  const Seen seen = run(asio::co_spawn(strand, task(owner, strand), asio::use_awaitable));
  EXPECT_EQ(seen.value, 5);
  EXPECT_FALSE(seen.queued_work_ran_first);
  EXPECT_TRUE(seen.on_strand);
  EXPECT_FALSE(seen.inside_start);
  EXPECT_TRUE(seen.lock_free);
}

TEST_F(RuntimeAsync, ALongRunOfOperationsCompletedInsideTheirStartsEndsWithoutExhaustingTheStack) {
  // Each resumption after a start runs inside the call that awaited; without
  // a bound on how deep they nest, a loop of ready operations would recurse
  // once per operation.
  Owner owner;
  constexpr int kOps = 200'000;
  const long long sum = run([&owner]() -> asio::awaitable<long long> {
    auto ex = co_await asio::this_coro::executor;
    long long s = 0;
    for (int i = 0; i < kOps; ++i) s += co_await owner.ready(ex);
    co_return s;
  }());
  EXPECT_EQ(sum, 5LL * kOps);
}

TEST_F(RuntimeAsync, ACancellationThatReachesTheOwnerBeforeTheStartStillCancels) {
  // The owner's start is held back until the owner has heard the
  // cancellation (and found nothing to cancel).
  struct SlowOwner {
    std::mutex mu;
    rt::Pending<int> pending;
    std::atomic<int> cancels{0};
    std::promise<void> in_start;
    asio::awaitable<int> wait(asio::any_io_executor ex) {
      auto start = [this](rt::OpTokenPtr t, rt::Completion<int> d) {
        in_start.set_value();
        auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (cancels.load() == 0 && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
        std::lock_guard lock(mu);
        pending.set(std::move(t), std::move(d));
      };
      auto cancel = [this](const rt::OpTokenPtr& t) {
        std::lock_guard lock(mu);
        ++cancels;
        if (pending.is(t)) pending.complete(-1);
      };
      return rt::async_op<int>(std::move(ex), start, cancel);
    }
  };
  SlowOwner owner;
  auto started = owner.in_start.get_future();
  asio::cancellation_signal signal;
  std::promise<int> result;
  auto task = [](SlowOwner* o, asio::any_io_executor ex) -> asio::awaitable<int> { co_return co_await o->wait(ex); };
  asio::co_spawn(ex(), task(&owner, ex()),
                 asio::bind_cancellation_slot(signal.slot(), [&result](std::exception_ptr, int v) { result.set_value(v); }));
  ASSERT_EQ(started.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  signal.emit(asio::cancellation_type::terminal);
  auto got = result.get_future();
  ASSERT_EQ(got.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the operation was never cancelled";
  EXPECT_EQ(got.get(), -1);
  EXPECT_EQ(owner.cancels.load(), 2);
}

}  // namespace
