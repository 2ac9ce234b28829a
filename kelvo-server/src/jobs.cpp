#include "kelvo/server/jobs.hpp"

#include <atomic>
#include <thread>
#include <vector>

#include "kelvo/server/fatal.hpp"

namespace jobs {

using server::JobPhase;

void advance_unit(server::SharedWorld& shared, nav::NavData& nav, server::UnitId unit, std::uint64_t generation,
                  const Handlers& h) {
  const auto phase = shared.with([&](server::World& w) -> std::optional<JobPhase> {
    auto js = w.job_states.find(unit);
    if (js == w.job_states.end()) return std::nullopt;
    return js->second.phase;
  });
  if (!phase) return;
  const Planner* planner = nullptr;
  switch (*phase) {
    case JobPhase::PlanWork: planner = &h.go_to_work; break;
    case JobPhase::PlanWarehouse: planner = &h.go_to_warehouse; break;
    case JobPhase::PlanSupply: planner = &h.find_supply; break;
    case JobPhase::PlanSite: planner = &h.go_to_site; break;
    default: break;
  }
  if (planner != nullptr) {
    if (*planner) (*planner)(shared, nav, unit);
    return;
  }
  const auto index = static_cast<std::size_t>(*phase);
  if (index >= h.transitions.size() || !h.transitions[index]) return;
  const Next next = shared.with([&](server::World& w) {
    if (w.generation(unit) != generation) return Next::none();
    return h.transitions[index](w, nav, unit);
  });
  const Planner* then = nullptr;
  switch (next.step) {
    case Next::Step::None: return;
    case Next::Step::GoToWork: then = &h.go_to_work; break;
    case Next::Step::GoToWarehouse: then = &h.go_to_warehouse; break;
    case Next::Step::FindSupply: then = &h.find_supply; break;
    case Next::Step::GoToSite: then = &h.go_to_site; break;
    case Next::Step::ReassignBuilders:
      if (h.reassign_builders) shared.with([&](server::World& w) { h.reassign_builders(w, next.site); });
      return;
  }
  if (*then) (*then)(shared, nav, unit);
}

unsigned threads_for(std::size_t events, unsigned processors) {
  if (events < 8) return 0;
  const unsigned cpus = processors == 0 ? 2 : processors;
  return static_cast<unsigned>(std::min<std::size_t>({events, cpus, MAX_THREADS}));
}

std::size_t step(server::SharedWorld& shared, nav::NavData& nav, const Handlers& h, unsigned processors) {
  std::vector<server::ScheduledEvent> batch;
  shared.with([&](server::World& w) {
    const double now = w.clock;
    while (batch.size() < MAX_EVENTS_PER_STEP) {
      auto e = w.pop_due_event(now);
      if (!e) break;
      batch.push_back(*e);
    }
  });
  if (batch.empty()) return 0;

  const unsigned n = threads_for(batch.size(), processors);
  if (n <= 1) {
    // Planners search paths here without the lock: a failure there leaves
    // the job state half-planned, so it ends the process as in the threads.
    server::fatal_on_throw("kelvo_server::jobs", "passo dei lavori", [&] {
      for (const auto& e : batch) advance_unit(shared, nav, e.id, e.generation, h);
    });
  } else {
    std::atomic<std::size_t> next{0};
    std::vector<std::jthread> workers;
    workers.reserve(n);
    for (unsigned t = 0; t < n; ++t) {
      workers.emplace_back([&] {
        server::fatal_on_throw("kelvo_server::jobs", "passo dei lavori", [&] {
          for (std::size_t i = next.fetch_add(1); i < batch.size(); i = next.fetch_add(1)) {
            advance_unit(shared, nav, batch[i].id, batch[i].generation, h);
          }
        });
      });
    }
  }

  shared.with([&](server::World& w) {
    for (const auto& e : batch) {
      if (auto s = w.unit_settlement.find(e.id); s != w.unit_settlement.end()) {
        w.dirty_settlements.insert(s->second);
      } else {
        w.travellers_dirty = true;
      }
    }
    w.overlays_dirty = true;
  });
  return batch.size();
}

}  // namespace jobs
