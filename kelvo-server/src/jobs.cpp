/*
 * Runs the units' due job events. A step takes a batch from the queue under the world lock, lets
 * one or more threads draw events from it through a shared counter, and marks the results for
 * saving once the whole batch is done. For each event advance_unit either runs a planner, which
 * takes the lock itself, or a transition under the lock that may name a planner to follow.
 * StepThreads keeps its threads waiting between rounds, and the calling thread works along with
 * them.
 */
#include "kelvo/server/jobs.hpp"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "kelvo/base/log.hpp"
#include "kelvo/base/thread.hpp"
#include "kelvo/server/fatal.hpp"

namespace jobs {

using server::JobPhase;

void advance_unit(server::SharedWorld& shared, nav::NavData& nav, server::UnitId unit, std::uint64_t generation,
                  const Handlers& h) {
  // The phase and, for a transition, the transition itself in one section:
  // the job step's threads take the world lock several times an event.
  const Planner* planner = nullptr;
  const auto next = shared.with([&](server::World& w) -> std::optional<Next> {
    const server::JobState* js = w.job_states.find(unit);
    if (js == nullptr) return std::nullopt;
    const JobPhase phase = js->phase;
    switch (phase) {
      // The planner is only noted here and called after the section ends, since it takes the world
      // lock itself and searches paths without it.
      case JobPhase::PlanWork: planner = &h.go_to_work; return std::nullopt;
      case JobPhase::PlanWarehouse: planner = &h.go_to_warehouse; return std::nullopt;
      case JobPhase::PlanSupply: planner = &h.find_supply; return std::nullopt;
      case JobPhase::PlanSite: planner = &h.go_to_site; return std::nullopt;
      default: break;
    }
    const auto index = static_cast<std::size_t>(phase);
    if (index >= h.transitions.size() || !h.transitions[index]) return std::nullopt;
    // The unit's generation has moved on since this event was scheduled, so the transition no
    // longer applies.
    if (w.generation(unit) != generation) return Next::none();
    return h.transitions[index](w, nav, unit);
  });
  if (planner != nullptr) {
    if (*planner) (*planner)(shared, nav, unit);
    return;
  }
  if (!next) return;
  const Planner* then = nullptr;
  switch (next->step) {
    case Next::Step::None: return;
    case Next::Step::GoToWork: then = &h.go_to_work; break;
    case Next::Step::GoToWarehouse: then = &h.go_to_warehouse; break;
    case Next::Step::FindSupply: then = &h.find_supply; break;
    case Next::Step::GoToSite: then = &h.go_to_site; break;
    case Next::Step::ReassignBuilders:
      // Unlike the planners this one expects the lock to be held; it is a new section, so the
      // world may have changed since the transition.
      if (h.reassign_builders) shared.with([&](server::World& w) { h.reassign_builders(w, next->site); });
      return;
  }
  if (*then) (*then)(shared, nav, unit);
}

struct StepThreads::State {
  std::mutex mu;
  std::condition_variable_any wake;
  std::condition_variable idle;
  const std::function<void()>* work = nullptr;
  std::uint64_t round = 0;
  bool open = false;      // the calling thread's own run has not returned yet
  unsigned places = 0;    // kept threads that may still join this round
  unsigned running = 0;   // kept threads inside `work`
  std::vector<std::jthread> threads;

  void serve(std::stop_token stop) {
    std::unique_lock lock(mu);
    std::uint64_t seen = 0;
    for (;;) {
      // The round test keeps a thread from joining the same round twice, and open and places keep
      // it from joining one that is closed or full. The wait gives false only on a stop request
      // with no round to join.
      if (!wake.wait(lock, stop, [&] { return round != seen && open && places > 0; })) return;
      seen = round;
      --places;
      ++running;
      const std::function<void()>* w = work;
      lock.unlock();
      (*w)();
      lock.lock();
      if (--running == 0) idle.notify_all();
    }
  }
};

StepThreads::StepThreads() : st_(std::make_unique<State>()) {}

StepThreads::~StepThreads() {
  // Each jthread asks its own stop, which the wait above hears, and joins.
  std::vector<std::jthread> threads;
  {
    std::lock_guard lock(st_->mu);
    // The threads are joined when the local vector goes, after the lock is released: a waiting
    // thread needs mu to leave its wait, so joining under the lock would never end.
    threads.swap(st_->threads);
  }
}

std::size_t StepThreads::size() const {
  std::lock_guard lock(st_->mu);
  return st_->threads.size();
}

void StepThreads::run(unsigned count, const std::function<void()>& work) {
  State& st = *st_;
  {
    std::lock_guard lock(st.mu);
    // The caller is one of the count: 4 asks for 3 kept threads.
    const std::size_t others = count > 0 ? count - 1 : 0;
    while (st.threads.size() < others) {
      try {
        st.threads.push_back(kelvo::spawn_named_jthread("kelvo-jobs", [&st](std::stop_token stop) { st.serve(stop); }));
      } catch (const std::system_error& e) {
        kelvo::log::get("kelvo_server::jobs")->warn("thread dei lavori non avviato: {}", e.what());
        break;
      }
    }
    st.work = &work;
    ++st.round;
    st.open = true;
    // Threads kept from a larger round stay out: with 3 wanted and 7 kept, 3 may join. If starting
    // threads failed, the round runs with those there are.
    st.places = static_cast<unsigned>(std::min(others, st.threads.size()));
  }
  st.wake.notify_all();
  work();
  std::unique_lock lock(st.mu);
  // Closing the round before waiting stops late wakers from picking up work, which points at the
  // caller's function and may be gone once run returns.
  st.open = false;
  st.places = 0;
  st.idle.wait(lock, [&] { return st.running == 0; });
  st.work = nullptr;
}

void job_worker(std::atomic<std::size_t>& next, std::span<const server::ScheduledEvent> events,
                server::SharedWorld& world, nav::NavData& nav, const Handlers& handlers) {
  // fetch_add gives each index to one thread only; a thread stops at its first index past the end.
  for (std::size_t i = next.fetch_add(1); i < events.size(); i = next.fetch_add(1)) {
    advance_unit(world, nav, events[i].id, events[i].generation, handlers);
  }
}

unsigned threads_for(std::size_t events, unsigned processors) {
  if (events < 8) return 0;
  // A processor count of 0 is taken as unknown and treated as 2. With 20 events and 4 processors
  // the result is at most 4, while 7 events give 0 and stay on the calling thread.
  const unsigned cpus = processors == 0 ? 2 : processors;
  return static_cast<unsigned>(std::min<std::size_t>({events, cpus, MAX_THREADS}));
}

std::size_t step(server::SharedWorld& shared, nav::NavData& nav, const Handlers& h, unsigned processors,
                 StepThreads* threads) {
  std::vector<server::ScheduledEvent> batch;
  shared.with([&](server::World& w) {
    // The time is read once and the batch is complete before any event runs, so an event scheduled
    // during this step waits for a later one.
    const double now = w.clock;
    while (batch.size() < MAX_EVENTS_PER_STEP) {
      auto e = w.pop_due_event(now);
      if (!e) break;
      batch.push_back(*e);
    }
  });
  if (batch.empty()) return 0;

  const unsigned n = threads_for(batch.size(), processors);
  std::atomic<std::size_t> next{0};
  // Planners search paths without the lock: a failure there leaves the job
  // state half-planned, so it ends the process, on this thread as on the others.
  const std::function<void()> work = [&] {
    server::fatal_on_throw("kelvo_server::jobs", "passo dei lavori",
                           [&] { job_worker(next, batch, shared, nav, h); });
  };
  if (n <= 1) {
    work();
  } else if (threads != nullptr) {
    threads->run(n, work);
  } else {
    StepThreads once;
    once.run(n, work);
  }

  shared.with([&](server::World& w) {
    for (const auto& e : batch) {
      if (!w.settlement_links.mark_unit_dirty(e.id)) w.save_marks.mark_travellers();
    }
    w.save_marks.mark_overlays();
  });
  return batch.size();
}

}  // namespace jobs
