#pragma once
// The 100 ms job step and the phase dispatch of a unit's job: each due event
// advances one unit's job by one transition.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <thread>

#include "kelvo/server/nav/data.hpp"
#include "kelvo/server/state.hpp"

namespace jobs {

inline constexpr std::size_t MAX_EVENTS_PER_STEP = 8192;
inline constexpr unsigned MAX_THREADS = 8;

using Planner = std::function<void(server::SharedWorld&, nav::NavData&, server::UnitId unit)>;

// What a transition hands on once the World lock is released: a planner, or
// the re-assignment of a finished site's builders (under a new hold of the lock).
struct Next {
  enum class Step : std::uint8_t { None, GoToWork, GoToWarehouse, FindSupply, GoToSite, ReassignBuilders };
  Step step = Step::None;
  server::BuildingId site{};  // the finished site, for ReassignBuilders

  static Next none() { return {}; }
  static Next then(Step s) { return Next{s, {}}; }
};

// A timed transition, run under the World lock once the event is known to be current.
using Transition = std::function<Next(server::World&, nav::NavData&, server::UnitId unit)>;

// The planners and transitions of the job cycle; an empty one leaves the unit as it is.
struct Handlers {
  Planner go_to_work, go_to_warehouse, find_supply, go_to_site;
  // Indexed by the phase value (0 to 12); the planning phases use the planners.
  std::array<Transition, 13> transitions;
  // Under the World lock, after a delivery finished a site.
  std::function<void(server::World&, server::BuildingId site)> reassign_builders;
};

// Advances one unit's job by its due event (takes the lock itself; never
// holds it across a planner).
void advance_unit(server::SharedWorld& world, nav::NavData& nav, server::UnitId unit, std::uint64_t generation,
                  const Handlers& handlers);

// One worker of a job step: takes the next index from `next` until the
// events run out and advances that event's unit. Every thread of a step runs
// it over the same counter, so each event is advanced once; alone, it takes
// them in list order.
void job_worker(std::atomic<std::size_t>& next, std::span<const server::ScheduledEvent> events,
                server::SharedWorld& world, nav::NavData& nav, const Handlers& handlers);

// The threads a batch of due events is spread over: none below 8 events,
// else min(events, processors or 2, 8).
unsigned threads_for(std::size_t events, unsigned processors);

// The threads that advance a step's events beside the calling one, started
// by the first step that needs them and kept for the next: a step every
// 100 ms would otherwise start and join them each time, and each keeps the
// search tables it has grown. Dropping it stops and joins them.
class StepThreads {
 public:
  StepThreads();
  ~StepThreads();
  StepThreads(const StepThreads&) = delete;
  StepThreads& operator=(const StepThreads&) = delete;

  // Runs `work` on up to `count` threads at once, the calling thread one of
  // them, and returns once the calling thread's run has returned and every
  // other that began has too. A kept thread still busy elsewhere, or slow to
  // wake, is not waited for: `work` shares its items out itself. Fewer
  // threads when the system refuses some.
  void run(unsigned count, const std::function<void()>& work);

  // Threads kept so far.
  std::size_t size() const;

 private:
  struct State;
  std::unique_ptr<State> st_;
};

// One job step: pops at most 8,192 due events under the lock, advances them
// without it (on several threads when there are many), then marks what
// changed for the next save. Returns the number of events advanced.
// `processors` stands for the machine's processor count (0: unknown); with 1
// every event is advanced on the calling thread in pop order, which makes a
// step's result independent of thread timing. The threads are `threads`'s,
// or started for this step alone when none is given.
std::size_t step(server::SharedWorld& world, nav::NavData& nav, const Handlers& handlers = {},
                 unsigned processors = std::thread::hardware_concurrency(), StepThreads* threads = nullptr);

}  // namespace jobs
