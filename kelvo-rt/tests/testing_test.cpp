// The test support's waits (a task with a limit, two tasks side by side)
// inside a test's own task, on the runtime's workers with no strand: tasks
// that end while the wait is still starting, a limit that passes, an error.

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/system_error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "kelvo/rt/async.hpp"
#include "kelvo/rt/test_fixture.hpp"
#include "kelvo/rt/testing.hpp"

namespace {

using namespace std::chrono_literals;
using TestWaits = rt::testing::RuntimeTest;

// An operation that completes inside its own start, as a read of bytes
// already received or the wait for the close of a closed connection does.
asio::awaitable<int> done_in_its_start(int value) {
  auto ex = co_await asio::this_coro::executor;
  auto start = [value](const rt::OpTokenPtr&, rt::Completion<int> done) { done(value); };
  co_return co_await rt::async_op<int>(ex, std::move(start));
}

asio::awaitable<int> done_at_once(int value) { co_return value; }

asio::awaitable<void> fails_in_its_start() {
  const int got = co_await done_in_its_start(1);
  throw std::runtime_error("guasto " + std::to_string(got));
}

asio::awaitable<int> never() {
  co_await rt::sleep(1h);
  co_return 0;
}

asio::awaitable<int> throwing() {
  co_await rt::sleep(1ms);
  throw std::runtime_error("guasto");
}

// Ends only when cancelled. Its cancellation hands the completion to
// another worker and then holds the cancelling thread until `gone_on` is
// ready and a while after, as a thread that the system preempted right
// there would be held.
asio::awaitable<void> slow_to_give_up(std::shared_future<void> gone_on) {
  auto init = [gone_on](auto handler) {
    auto slot = asio::get_associated_cancellation_slot(handler);
    auto ex = asio::get_associated_executor(handler);
    auto waiting = std::make_shared<std::optional<decltype(handler)>>(std::move(handler));
    slot.assign([waiting, ex, gone_on](asio::cancellation_type) {
      // Locals only: the completion clears the slot, and with it this
      // function object, while the thread is still held here.
      const auto keep = waiting;
      const auto until = gone_on;
      asio::post(ex, [keep] {
        auto h = std::move(**keep);
        keep->reset();
        std::move(h)();
      });
      until.wait_for(10s);
      std::this_thread::sleep_for(100ms);
    });
  };
  co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(std::move(init), asio::use_awaitable);
}

asio::awaitable<std::optional<int>> limited(asio::awaitable<int> task, rt::testing::Duration limit) {
  co_return co_await rt::testing::within(std::move(task), limit);
}

asio::awaitable<std::pair<int, int>> side_by_side(asio::awaitable<int> a, asio::awaitable<int> b) {
  co_return co_await rt::testing::both(std::move(a), std::move(b));
}

// Two tasks side by side, the first failing at once, before the second has
// started waiting: the second's cancellation lets the wait end on another
// worker while the thread that started it is held. This task then goes on
// to a sleep that only a cancellation ends. Returns whether it saw the
// failure.
asio::awaitable<bool> sleep_after_a_failed_pair(std::shared_ptr<std::promise<void>> gone_on,
                                                std::shared_future<void> went_on) {
  bool failed = false;
  try {
    co_await rt::testing::both(fails_in_its_start(), slow_to_give_up(std::move(went_on)));
  } catch (const std::runtime_error&) {
    failed = true;
  }
  gone_on->set_value();
  try {
    co_await rt::sleep(1h);
  } catch (const asio::system_error&) {
    // Cancelled before the sleep began.
  }
  co_return failed;
}

TEST_F(TestWaits, AWaitThatEndsWhileItIsStillStartingLeavesTheWaitingTaskAlone) {
  // A wait that touched the task after it had gone on would take the
  // sleep's place in the task's cancellation slot (or, had the task ended,
  // write to freed memory): the cancellation would find nothing to end.
  auto gone_on = std::make_shared<std::promise<void>>();
  const std::shared_future<void> went_on = gone_on->get_future().share();
  auto ended = std::make_shared<std::promise<bool>>();
  auto result = ended->get_future();
  // The task's cancellation slot lives in the signal: the task keeps it.
  auto cancel = std::make_shared<asio::cancellation_signal>();
  auto done = [cancel, ended](std::exception_ptr e, bool failed) { ended->set_value(!e && failed); };
  asio::co_spawn(ex(), sleep_after_a_failed_pair(gone_on, went_on),
                 asio::bind_cancellation_slot(cancel->slot(), std::move(done)));
  ASSERT_EQ(went_on.wait_for(30s), std::future_status::ready) << "the pair never ended";
  // Past the held thread's release.
  std::this_thread::sleep_for(300ms);
  asio::post(ex(), [cancel] { cancel->emit(asio::cancellation_type::terminal); });
  ASSERT_EQ(result.wait_for(30s), std::future_status::ready) << "the sleep did not hear its cancellation";
  EXPECT_TRUE(result.get()) << "the failure of the first task did not reach the waiter";
}

TEST_F(TestWaits, TasksAlreadyDoneWhenTheWaitStartsEndItWithTheirResults) {
  for (int i = 0; i < 100; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(run(limited(done_in_its_start(i), 20s)), std::optional<int>(i));
    ASSERT_EQ(run(limited(done_at_once(i), 20s)), std::optional<int>(i));
    ASSERT_EQ(run(side_by_side(done_in_its_start(i), done_in_its_start(-i))), std::pair(i, -i));
    ASSERT_EQ(run(side_by_side(done_at_once(i), done_in_its_start(-i))), std::pair(i, -i));
  }
}

TEST_F(TestWaits, ALimitThatPassesCancelsTheTaskAndAnErrorReachesTheWaiterAtOnce) {
  EXPECT_EQ(run(limited(never(), 10ms)), std::nullopt);
  EXPECT_THROW(run(limited(throwing(), 30s)), std::runtime_error);
  EXPECT_THROW(run(side_by_side(throwing(), never())), std::runtime_error);
}

}  // namespace
