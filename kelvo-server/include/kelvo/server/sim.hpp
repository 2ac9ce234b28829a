#pragma once
// The one-second heartbeat of the world: the clock, timed tunings, the clock
// broadcast, the per-player refresh, the settlement drivers and, every 30th
// step, arrival tidying and tree regrowth.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kelvo/server/nav/data.hpp"
#include "kelvo/server/state.hpp"

namespace sim {

// The latest game time the clock reaches (about 320,000 game years), where
// it stops; far below the number's range, and still finer than a
// millisecond. A clock that is no finite number starts again from 0.
inline constexpr double MAX_GAME_TIME = 1e13;
// The clock dt real seconds later at a speed of `scale` game seconds per
// second: within 0 and MAX_GAME_TIME whatever the numbers.
double advance_clock(double clock, double dt, double scale);

// The work of later parts of the server that the step calls at fixed places.
// An empty hook does nothing; the two balance hooks default to the process's
// timed tunings and current record.
struct Hooks {
  // Ends the timed tunings due at `now`; true when one ran out.
  std::function<bool(double now)> expire_tuning;
  // The current balance record as pretty JSON.
  std::function<std::string()> balance_json;
  // The per-player refresh, under the World lock.
  std::function<void(server::World&)> tick;
  // Settlement drivers; each takes the World lock itself.
  std::function<void(server::SharedWorld&)> send_panels;
  std::function<void(server::SharedWorld&, nav::NavData&)> update_liveness;
  std::function<void(server::SharedWorld&, nav::NavData&)> run_daily_steps;
  // Under the World lock on every 30th step.
  std::function<void(server::World&)> finish_arrived_paths;
  std::function<std::vector<server::TreeId>(server::World&, double now, nav::NavData&)> regrow_trees;
  std::function<void(server::World&, const std::vector<server::TreeId>&)> send_regrown_trees;
};

// The hooks of the game: the per-player refresh, the settlement drivers,
// arrival tidying and tree regrowth (the balance hooks left to the process).
Hooks standard_hooks();

// One step: dt real seconds since the previous one, n the step number.
// True when, at the end of a 30th step, the World has unsaved changes.
bool step(server::SharedWorld& world, nav::NavData& nav, double dt, std::uint64_t n, const Hooks& hooks = {});

}  // namespace sim
