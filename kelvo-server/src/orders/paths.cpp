/*
 * Runs a batch of independent path searches, in parallel when there are at least two, and returns
 * the results in request order. The overload taking nav wraps the default search and forwards to
 * the one taking a search function. The threads share one result slot per request, and the slots
 * are emptied after run_jobs returns.
 */
#include "kelvo/server/orders/paths.hpp"

#include <algorithm>
#include <mutex>

#include "kelvo/base/parallel.hpp"

namespace server {

// The fallback captures nav by reference, so the returned search must not outlive nav.
PathSearch search_or_nav(const PathSearch& search, const nav::NavData& nav) {
  if (search) return search;
  return [&nav](const Vec3& start, const Vec3& goal) { return nav::find_path(nav, start, goal); };
}

// Five requests with processors 0, counted as 2, give 2 threads unless MAX_PATH_THREADS is lower.
unsigned path_threads_for(std::size_t requests, unsigned processors) {
  if (requests < 2) return 0;
  const unsigned cpus = processors == 0 ? 2 : processors;
  return static_cast<unsigned>(std::min<std::size_t>({requests, cpus, MAX_PATH_THREADS}));
}

// search may be called from several threads at once and must allow it.
std::vector<std::optional<nav::PointPath>> find_paths_parallel(const std::vector<PathRequest>& requests,
                                                               const PathSearch& search, unsigned processors) {
  if (requests.empty()) return {};
  if (requests.size() == 1) return {search(requests[0].start, requests[0].goal)};

  struct Slot {
    std::mutex lock;
    std::optional<nav::PointPath> path;
  };
  std::vector<Slot> slots(requests.size());
  // The other threads finish the batch; a failed search fails the call after them.
  kelvo::run_jobs(requests.size(), path_threads_for(requests.size(), processors), "kelvo-paths", [&](std::size_t i) {
    auto found = search(requests[i].start, requests[i].goal);
    std::lock_guard guard(slots[i].lock);
    slots[i].path = std::move(found);
  });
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
