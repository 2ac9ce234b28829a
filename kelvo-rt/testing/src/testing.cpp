#include "kelvo/rt/testing.hpp"

#include <array>
#include <cstddef>
#include <exception>

#include <asio/co_spawn.hpp>
#include <asio/experimental/cancellation_condition.hpp>
#include <asio/experimental/deferred.hpp>
#include <asio/experimental/parallel_group.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace rt::testing {

namespace {

namespace ax = asio::experimental;

// How two tasks run side by side ended: which finished first, and what each
// threw.
struct PairEnd {
  std::array<std::size_t, 2> order{};
  std::array<std::exception_ptr, 2> errors;
};

// One of the two, on the strand that settles the pair, with the task itself
// on `ex`. It starts only once the group has finished starting: asio's
// group touches the waiter's cancellation slot after it has started its
// operations, and an operation that ended meanwhile could have resumed the
// waiter, which may have gone on or ended.
asio::awaitable<void> member(asio::any_io_executor ex, asio::awaitable<void> task) {
  co_await asio::post(asio::use_awaitable);
  co_await asio::co_spawn(ex, std::move(task), asio::use_awaitable);
}

// On the strand: every completion of the group, and so the resumption of
// this waiter, queues behind the group's start.
template <class Condition>
asio::awaitable<PairEnd> settle(asio::any_io_executor ex, asio::awaitable<void> a, asio::awaitable<void> b,
                                Condition condition) {
  auto strand = co_await asio::this_coro::executor;
  auto [order, error_a, error_b] =
      co_await ax::make_parallel_group(asio::co_spawn(strand, member(ex, std::move(a)), ax::deferred),
                                       asio::co_spawn(strand, member(ex, std::move(b)), ax::deferred))
          .async_wait(condition, asio::use_awaitable);
  co_return PairEnd{order, {error_a, error_b}};
}

// Runs `a` and `b` on the caller's executor until `condition` cancels the
// other, and waits for both. The pair is settled on a strand of its own, so
// that neither the caller nor the tasks are serialised by it.
template <class Condition>
asio::awaitable<PairEnd> pair(asio::awaitable<void> a, asio::awaitable<void> b, Condition condition) {
  auto ex = co_await asio::this_coro::executor;
  co_return co_await asio::co_spawn(asio::make_strand(ex), settle(ex, std::move(a), std::move(b), condition),
                                    asio::use_awaitable);
}

}  // namespace

asio::awaitable<bool> within(asio::awaitable<void> task, Duration limit) {
  const PairEnd end = co_await pair(std::move(task), rt::sleep(limit), ax::wait_for_one());
  if (end.order[0] != 0) co_return false;
  if (end.errors[0]) std::rethrow_exception(end.errors[0]);
  co_return true;
}

bool run_for(Runtime& runtime, asio::awaitable<void> task, Duration limit) {
  return runtime.block_on(within(std::move(task), limit));
}

asio::awaitable<void> both(asio::awaitable<void> a, asio::awaitable<void> b) {
  const PairEnd end = co_await pair(std::move(a), std::move(b), ax::wait_for_one_error());
  // The first error is the cause; the other's is most likely its cancellation.
  for (const std::size_t i : end.order) {
    if (end.errors[i]) std::rethrow_exception(end.errors[i]);
  }
}

}  // namespace rt::testing
