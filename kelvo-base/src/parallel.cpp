/*
 * Runs a batch of numbered jobs on a pool of threads that draw indexes from one shared counter,
 * and joins the pool before returning. The first exception recorded is rethrown on the caller's
 * thread.
 */
#include "kelvo/base/parallel.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "kelvo/base/thread.hpp"

namespace kelvo {

void run_jobs(std::size_t jobs, unsigned threads, std::string_view name, const std::function<void(std::size_t)>& job) {
  if (jobs == 0) return;
  // With zero threads the jobs run in order on the caller, and a throw leaves at once.
  if (threads == 0) {
    for (std::size_t i = 0; i < jobs; ++i) job(i);
    return;
  }
  std::atomic<std::size_t> next{0};
  std::mutex failure_lock;
  std::exception_ptr failure;
  auto fail = [&](std::exception_ptr e) {
    std::lock_guard guard(failure_lock);
    if (!failure) failure = std::move(e);
  };
  auto work = [&] {
    if (!name.empty()) set_current_thread_name(name);
    try {
      // A throw ends this worker's loop; other workers go on drawing indexes.
      for (std::size_t i = next.fetch_add(1, std::memory_order_relaxed); i < jobs;
           i = next.fetch_add(1, std::memory_order_relaxed))
        job(i);
    } catch (...) {
      fail(std::current_exception());
    }
  };
  {
    std::vector<std::jthread> pool;
    // Extra threads would find nothing to draw: 8 threads for 3 jobs start 3.
    const auto count = static_cast<unsigned>(std::min<std::size_t>(threads, jobs));
    pool.reserve(count);
    try {
      for (unsigned t = 0; t < count; ++t) pool.emplace_back(work);
    } catch (...) {
      // The started threads finish the batch and are joined as the scope
      // closes.
      fail(std::current_exception());
    }
  }
  if (failure) std::rethrow_exception(failure);
}

}  // namespace kelvo
