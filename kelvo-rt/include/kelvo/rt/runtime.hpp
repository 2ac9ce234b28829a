#pragma once
// The async runtime of the server (and of the client's network thread): an
// asio io_context run by a fixed set of worker threads, a separate pool of
// threads for blocking work, timers and tasks as C++20 coroutines.
//
// Every handle that lives on the runtime (endpoints, connections, timers,
// channels' waiters) must be dropped before the Runtime itself; dropping the
// Runtime stops the workers and destroys every task that is still suspended.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "kelvo/base/error.hpp"
#include "kelvo/rt/async.hpp"

namespace rt {

// Worker threads for a machine that reports `processors` logical processors:
// 2 when it reports none, else the count clamped to 2..8.
std::size_t worker_count(unsigned processors);

// The jobs a blocking pool holds waiting for a thread, by default.
inline constexpr std::size_t DEFAULT_BLOCKING_QUEUE = 4096;

// Threads for work that blocks (world steps, saves, path searches). Threads
// are started on demand up to a limit and leave after a while without work, so
// an idle server keeps none. Every thread the pool starts is joined: one that
// left is joined by the next one to leave or by shutdown(). At most
// `max_queued` jobs wait for a thread: past it a submit is refused, so work
// that comes faster than it runs costs a refusal rather than memory and a
// backlog that outlives its senders.
class BlockingPool {
 public:
  explicit BlockingPool(std::size_t max_threads = 64, std::string thread_name = "kelvo-blocking",
                        std::size_t max_queued = DEFAULT_BLOCKING_QUEUE);
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // Queues `job`; it runs on a pool thread. Never blocks the caller. False
  // when the job was dropped unrun: the queue is full or the pool stopping.
  bool submit(std::move_only_function<void()> job);
  // Waits for queued jobs to finish and joins every thread; later submits are
  // dropped. Called from a pool thread, it cannot join that thread, which
  // ends after its job.
  void shutdown();
  std::size_t thread_count() const;
  // Jobs waiting for a thread.
  std::size_t queued() const;

 private:
  using Threads = std::list<std::thread>;
  void worker_main(Threads::iterator self);
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::move_only_function<void()>> jobs_;
  Threads threads_;
  // The last thread that left for lack of work, not yet joined.
  std::optional<std::thread> left_;
  std::size_t max_threads_;
  std::size_t max_queued_;
  // The queue's refusals were logged (until it drains below half).
  bool full_logged_ = false;
  std::size_t idle_ = 0;
  bool stopping_ = false;
  std::string name_;
};

struct RuntimeOptions {
  // 0 picks worker_count(std::thread::hardware_concurrency()).
  std::size_t workers = 0;
  std::string worker_name = "kelvo-rt-worker";
  std::size_t max_blocking_threads = 64;
  std::size_t max_blocking_queue = DEFAULT_BLOCKING_QUEUE;
};

class Runtime {
 public:
  // Builds the runtime and starts its workers.
  static kelvo::Result<std::unique_ptr<Runtime>> create(RuntimeOptions options = {});
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::io_context& context() { return io_; }
  asio::any_io_executor executor() { return io_.get_executor(); }
  BlockingPool& blocking() { return pool_; }
  std::size_t workers() const { return threads_.size(); }

  // Starts a detached task; nothing waits for it, and an exception escaping
  // it is logged and dropped.
  template <class T>
  void spawn(asio::awaitable<T> task) {
    asio::co_spawn(io_, std::move(task), [](std::exception_ptr e, auto&&...) { log_task_exception(e); });
  }

  // Runs `task` on the runtime and waits for it from a thread that is not one
  // of the runtime's workers.
  template <class T>
  T block_on(asio::awaitable<T> task) {
    std::promise<T> promise;
    auto fut = promise.get_future();
    if constexpr (std::is_void_v<T>) {
      asio::co_spawn(io_, std::move(task), [&promise](std::exception_ptr e) {
        if (e) promise.set_exception(e); else promise.set_value();
      });
    } else {
      asio::co_spawn(io_, std::move(task), [&promise](std::exception_ptr e, T v) {
        if (e) promise.set_exception(e); else promise.set_value(std::move(v));
      });
    }
    return fut.get();
  }

  // Stops the workers and the blocking pool; tasks still suspended are
  // destroyed. Idempotent; the destructor calls it.
  void shutdown();

  // The runtime whose worker is running the calling thread, or null.
  static Runtime* current();

  static void log_task_exception(std::exception_ptr e);

 private:
  explicit Runtime(const RuntimeOptions& options);
  asio::io_context io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard_;
  std::vector<std::thread> threads_;
  BlockingPool pool_;
  std::mutex shutdown_mu_;
  bool shut_down_ = false;
};

// Runs `f` on the blocking pool and resumes the awaiting coroutine on its own
// executor with f's result. An exception thrown by `f` becomes an error.
template <class F, class R = std::invoke_result_t<F&>>
asio::awaitable<kelvo::Result<R>> spawn_blocking(BlockingPool& pool, F f) {
  auto ex = co_await asio::this_coro::executor;
  // Named first: g++ 12 mishandles lambdas made inside a co_await expression.
  auto start = [&pool, f = std::move(f)](const OpTokenPtr&, Completion<kelvo::Result<R>> done) mutable {
    auto finish = std::make_shared<Completion<kelvo::Result<R>>>(std::move(done));
    const bool taken = pool.submit([f = std::move(f), finish]() mutable {
      kelvo::Result<R> result = [&]() -> kelvo::Result<R> {
        try {
          if constexpr (std::is_void_v<R>) {
            f();
            return {};
          } else {
            return f();
          }
        } catch (const std::exception& e) {
          return kelvo::failf("lavoro bloccante fallito: {}", e.what());
        } catch (...) {
          return kelvo::fail("lavoro bloccante fallito");
        }
      }();
      (*finish)(std::move(result));
    });
    // A job the pool dropped never ran: its waiter hears why.
    if (!taken) (*finish)(kelvo::fail("lavoro bloccante rifiutato: pool pieno o in chiusura"));
  };
  co_return co_await async_op<kelvo::Result<R>>(ex, std::move(start));
}

// Suspends the calling coroutine for `d`.
asio::awaitable<void> sleep(std::chrono::steady_clock::duration d);
// Suspends the calling coroutine until `t`.
asio::awaitable<void> sleep_until(std::chrono::steady_clock::time_point t);

// A fixed-period ticker: the first tick completes at once, tick k is due at
// start + k × period, and ticks missed while the caller was busy are delivered
// at once, one per call, until the schedule is met again (nothing is skipped
// and the schedule never shifts).
class Interval {
 public:
  explicit Interval(std::chrono::steady_clock::duration period,
                    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now())
      : period_(period), next_(start) {}
  // Waits for the next tick and returns the instant it was due.
  asio::awaitable<std::chrono::steady_clock::time_point> tick();
  std::chrono::steady_clock::duration period() const { return period_; }

 private:
  std::chrono::steady_clock::duration period_;
  std::chrono::steady_clock::time_point next_;
};

}  // namespace rt
