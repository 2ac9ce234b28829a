#include "kelvo/server/orders/paths.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>

#include "kelvo/base/thread.hpp"

namespace server {

PathSearch search_or_nav(const PathSearch& search, const nav::NavData& nav) {
  if (search) return search;
  return [&nav](const Vec3& start, const Vec3& goal) { return nav::find_path(nav, start, goal); };
}

unsigned path_threads_for(std::size_t requests, unsigned processors) {
  if (requests < 2) return 0;
  const unsigned cpus = processors == 0 ? 2 : processors;
  return static_cast<unsigned>(std::min<std::size_t>({requests, cpus, MAX_PATH_THREADS}));
}

std::vector<std::optional<nav::PointPath>> find_paths_parallel(const std::vector<PathRequest>& requests,
                                                               const PathSearch& search, unsigned processors) {
  if (requests.empty()) return {};
  if (requests.size() == 1) return {search(requests[0].start, requests[0].goal)};

  struct Slot {
    std::mutex lock;
    std::optional<nav::PointPath> path;
  };
  std::vector<Slot> slots(requests.size());
  std::atomic<std::size_t> next{0};
  std::mutex failure_lock;
  std::exception_ptr failure;
  auto work = [&] {
    try {
      for (;;) {
        const std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
        if (i >= requests.size()) return;
        auto found = search(requests[i].start, requests[i].goal);
        std::lock_guard guard(slots[i].lock);
        slots[i].path = std::move(found);
      }
    } catch (...) {
      // The other threads finish the batch; the call fails after them.
      std::lock_guard guard(failure_lock);
      if (!failure) failure = std::current_exception();
    }
  };
  {
    std::vector<std::jthread> threads;
    const unsigned n = path_threads_for(requests.size(), processors);
    threads.reserve(n);
    try {
      for (unsigned t = 0; t < n; ++t) {
        threads.emplace_back([&work] {
          kelvo::set_current_thread_name("kelvo-paths");
          work();
        });
      }
    } catch (...) {
      // A refused thread: the started ones end (the counter runs out) and
      // are joined as the scope closes.
      std::lock_guard guard(failure_lock);
      if (!failure) failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
  std::vector<std::optional<nav::PointPath>> out;
  out.reserve(slots.size());
  for (auto& s : slots) out.push_back(std::move(s.path));
  return out;
}

std::vector<std::optional<nav::PointPath>> find_paths_parallel(const nav::NavData& nav,
                                                               const std::vector<PathRequest>& requests,
                                                               unsigned processors) {
  return find_paths_parallel(requests, search_or_nav({}, nav), processors);
}

}  // namespace server
