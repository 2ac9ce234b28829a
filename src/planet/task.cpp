/*
 * Computes the season's value and runs chunk builds as pool tasks, each counted as running while
 * it lasts.
 */
#include "planet/task.hpp"

#include <cmath>

#include "kelvo/core/calendar.hpp"

namespace planet {

float season_value(double t) {
  return static_cast<float>(
      std::cos((calendar::day_of_year(t) - 15.0) * 2.0 * 3.141592653589793 / calendar::DAYS_PER_YEAR));
}

BuildCounters& build_counters() {
  static BuildCounters c;
  return c;
}

engine::Task<std::optional<ChunkBuild>> chunk_task(const engine::TaskPool& pool, BuildInputs inputs,
                                                         BuildWorld world) {
  return pool.spawn([inputs, world = std::move(world)]() mutable -> std::optional<ChunkBuild> {
    // Fetched when the build starts, not when it is queued.
    if (world.rivers_from_process) world.rivers = rivers::river_index();
    BuildCounters& c = build_counters();
    const int now = c.running.fetch_add(1, std::memory_order_relaxed) + 1;
    int peak = c.peak.load(std::memory_order_relaxed);
    // A failed exchange reloads peak, so this ends once now is stored or another thread's peak is
    // as high.
    while (now > peak && !c.peak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
    // Lowers the count on every way out, an exception included.
    struct Done {
      ~Done() { build_counters().running.fetch_sub(1, std::memory_order_relaxed); }
    } done;
    return build_chunk(inputs, world);
  });
}

}  // namespace planet
