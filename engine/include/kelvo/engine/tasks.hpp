#pragma once
// Task pools: a fixed set of named threads running closures. `spawn` returns
// a handle that systems poll each frame without blocking. Dropping the handle
// cancels a task that has not started; one already running finishes and its
// result is dropped. An exception thrown by a task becomes its outcome.

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "kelvo/base/error.hpp"

namespace engine {

namespace detail {

enum TaskStatus : int { Queued = 0, Running = 1, Done = 2, Cancelled = 3 };

template <class T>
struct TaskState {
  std::atomic<int> status{Queued};
  std::optional<kelvo::Result<T>> result;
  std::mutex m;
  std::condition_variable cv;

  void finish(kelvo::Result<T> r) {
    {
      std::lock_guard lock(m);
      result.emplace(std::move(r));
      status.store(Done, std::memory_order_release);
    }
    cv.notify_all();
  }
  void cancel() {
    int expected = Queued;
    if (status.compare_exchange_strong(expected, Cancelled)) {
      std::lock_guard lock(m);
      cv.notify_all();
    }
  }
};

kelvo::Error task_exception_error(std::exception_ptr e);

}  // namespace detail

template <class T>
class Task {
 public:
  Task() = default;
  explicit Task(std::shared_ptr<detail::TaskState<T>> s) : state_(std::move(s)) {}
  Task(Task&&) noexcept = default;
  Task& operator=(Task&& o) noexcept {
    if (this != &o) {
      drop();
      state_ = std::move(o.state_);
    }
    return *this;
  }
  ~Task() { drop(); }

  bool valid() const { return state_ != nullptr; }
  bool is_finished() const { return state_ && state_->status.load(std::memory_order_acquire) >= detail::Done; }
  // The outcome once, when finished; nothing while pending (never blocks).
  std::optional<kelvo::Result<T>> poll() {
    if (!state_) return std::nullopt;
    int s = state_->status.load(std::memory_order_acquire);
    if (s == detail::Cancelled) {
      state_.reset();
      return kelvo::Result<T>(kelvo::fail("task cancelled"));
    }
    if (s != detail::Done) return std::nullopt;
    auto keep = std::move(state_);
    std::optional<kelvo::Result<T>> out;
    {
      std::lock_guard lock(keep->m);
      out = std::move(keep->result);
    }
    return out;
  }
  // Blocks until the outcome is there (tests, shutdown).
  kelvo::Result<T> wait() {
    if (!state_) return kelvo::fail("task already taken");
    {
      std::unique_lock lock(state_->m);
      state_->cv.wait(lock, [&] { return state_->status.load() >= detail::Done; });
    }
    return *poll();
  }
  // Lets the task run to the end with nobody waiting for it.
  void detach() { state_.reset(); }

 private:
  void drop() {
    if (state_) state_->cancel();
    state_.reset();
  }
  std::shared_ptr<detail::TaskState<T>> state_;
};

class TaskPool {
 public:
  // `threads` named "<name>-<n>".
  TaskPool(std::string name, std::size_t threads);
  // A pool that runs each task on the spawning thread before `spawn`
  // returns: its handles are finished at once, so a test sees the whole
  // spawn-and-poll road without threads or waits.
  struct RunInline {};
  explicit TaskPool(RunInline);
  TaskPool() = default;

  template <class F>
  auto spawn(F f) const -> Task<std::invoke_result_t<F>> {
    using T = std::invoke_result_t<F>;
    auto state = std::make_shared<detail::TaskState<T>>();
    push([state, f = std::move(f)](bool run) mutable {
      if (!run) {
        state->cancel();
        return;
      }
      int expected = detail::Queued;
      if (!state->status.compare_exchange_strong(expected, detail::Running)) return;
      try {
        if constexpr (std::is_void_v<T>) {
          f();
          state->finish(kelvo::Result<void>{});
        } else {
          state->finish(kelvo::Result<T>(f()));
        }
      } catch (...) {
        state->finish(kelvo::Result<T>(std::unexpected(detail::task_exception_error(std::current_exception()))));
      }
    });
    return Task<T>(std::move(state));
  }
  std::size_t thread_count() const;

 private:
  struct Impl;
  void push(std::function<void(bool)> job) const;
  std::shared_ptr<Impl> impl_;
};

// Long computations that span frames (meshing, layouts).
class AsyncComputeTaskPool : public TaskPool {
 public:
  using TaskPool::TaskPool;
};
// Blocking reads: asset loads, files.
class IoTaskPool : public TaskPool {
 public:
  using TaskPool::TaskPool;
};

class App;

// Inserts the two pools; 0 threads means a quarter of the processors, 1 to 4.
struct TaskPoolPlugin {
  std::size_t async_compute_threads = 0;
  std::size_t io_threads = 0;
  void build(App& app);
};

}  // namespace engine
