#pragma once
// The chunk build as a task of the async compute pool: it owns copies of all
// its inputs, so the frame goes on while it runs. The pool runs a fixed number
// of threads, and a queued build holds nothing but its inputs: however many
// chunks a view asks for at once, only as many builds hold their buffers as
// there are threads.

#include <atomic>
#include <cstdint>
#include <optional>

#include "kelvo/engine/tasks.hpp"
#include "planet/build.hpp"

namespace planet {

// cos((day of the year with its fraction - 15) x 2 pi / 360): 1 on day 15 of
// the 360-day year, -1 half a year later.
float season_value(double game_seconds);

engine::Task<std::optional<ChunkBuild>> chunk_task(const engine::TaskPool& pool, BuildInputs inputs,
                                                         BuildWorld world);

// Builds running now and the most that ever ran at once in this process.
struct BuildCounters {
  std::atomic<int> running{0};
  std::atomic<int> peak{0};
};
BuildCounters& build_counters();

}  // namespace planet
