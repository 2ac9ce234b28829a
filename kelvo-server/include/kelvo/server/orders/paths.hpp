#pragma once
// Many independent path searches at once (a move order's units or groups),
// spread over a few short-lived threads that all end before the call returns.
// The World lock is never held here: the searches read only the navigation
// data, which guards its blocked cells itself.

#include <cstddef>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "kelvo/server/ids.hpp"
#include "kelvo/server/nav/path.hpp"

namespace server {

// At most this many threads search for one call.
inline constexpr unsigned MAX_PATH_THREADS = 8;

struct PathRequest {
  Vec3 start{};
  Vec3 goal{};
};

// One search: the path from start to goal, none when there is no way.
using PathSearch = std::function<std::optional<nav::PointPath>(const Vec3& start, const Vec3& goal)>;

// `search` when it is set, else the navigation data's own path query (which
// holds a reference to `nav`).
PathSearch search_or_nav(const PathSearch& search, const nav::NavData& nav);

// The threads a batch of `requests` searches runs on: none (the calling
// thread) for fewer than two, else min(requests, processors, 8), with a
// processor count of 0 taken as 2.
unsigned path_threads_for(std::size_t requests, unsigned processors);

// One result per request, in request order. Requests are handed out one at a
// time in index order, so one long search does not hold the others back. A
// search that throws, or a thread the system refuses, makes the whole call
// throw once every started thread has ended.
std::vector<std::optional<nav::PointPath>> find_paths_parallel(
    const std::vector<PathRequest>& requests, const PathSearch& search,
    unsigned processors = std::thread::hardware_concurrency());

// The same with the navigation data's own path query.
std::vector<std::optional<nav::PointPath>> find_paths_parallel(
    const nav::NavData& nav, const std::vector<PathRequest>& requests,
    unsigned processors = std::thread::hardware_concurrency());

}  // namespace server
