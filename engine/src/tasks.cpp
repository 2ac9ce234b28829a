/*
 * Runs queued jobs on named worker threads, or straight in the caller for an inline pool. A job
 * takes a bool: true means run, false means cancelled. push() adds to a deque under a mutex and
 * wakes one worker, which pops from the front; tearing down the shared state stops the workers.
 */
#include "kelvo/engine/tasks.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "kelvo/base/thread.hpp"
#include "kelvo/engine/app.hpp"

namespace engine {

kelvo::Error detail::task_exception_error(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return kelvo::Error(fmt::format("task failed: {}", ex.what()));
  } catch (...) {
    return kelvo::Error("task failed: unknown exception");
  }
}

struct TaskPool::Impl {
  std::mutex m;
  std::condition_variable cv;
  std::deque<std::function<void(bool)>> jobs;
  bool stop = false;
  std::vector<std::thread> threads;
  bool run_inline = false;

  ~Impl() {
    {
      // stop changes under the mutex, so a worker between its check and its wait cannot miss the
      // wake-up.
      std::lock_guard lock(m);
      stop = true;
    }
    cv.notify_all();
    for (auto& t : threads) t.join();
    // Whatever never started is cancelled so that waiters wake up.
    for (auto& j : jobs) j(false);
  }

  void work() {
    for (;;) {
      std::function<void(bool)> job;
      {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return stop || !jobs.empty(); });
        if (stop) return;
        job = std::move(jobs.front());
        jobs.pop_front();
      }
      // The lock is released by now, so a job may push to its own pool.
      job(true);
    }
  }
};

TaskPool::TaskPool(std::string name, std::size_t threads) : impl_(std::make_shared<Impl>()) {
  threads = std::max<std::size_t>(threads, 1);
  for (std::size_t i = 0; i < threads; ++i) {
    // A raw pointer, since a shared_ptr held by the workers would keep the destructor that stops
    // them from running.
    Impl* impl = impl_.get();
    impl_->threads.push_back(kelvo::spawn_named(fmt::format("{}-{}", name, i), [impl] { impl->work(); }));
  }
}

TaskPool::TaskPool(RunInline) : impl_(std::make_shared<Impl>()) { impl_->run_inline = true; }

std::size_t TaskPool::thread_count() const { return impl_ ? impl_->threads.size() : 0; }

void TaskPool::push(std::function<void(bool)> job) const {
  if (!impl_) {
    job(false);
    return;
  }
  if (impl_->run_inline) {
    job(true);
    return;
  }
  {
    std::lock_guard lock(impl_->m);
    impl_->jobs.push_back(std::move(job));
  }
  impl_->cv.notify_one();
}

void TaskPoolPlugin::build(App& app) {
  // 8 hardware threads give 2 and 64 give 4; an unknown count of 0 gives 1.
  std::size_t quarter = std::clamp<std::size_t>(std::thread::hardware_concurrency() / 4, 1, 4);
  app.insert_resource(AsyncComputeTaskPool("kelvo-compute", async_compute_threads ? async_compute_threads : quarter));
  app.insert_resource(IoTaskPool("kelvo-io", io_threads ? io_threads : quarter));
}

}  // namespace engine
