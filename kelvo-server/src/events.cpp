#include "kelvo/server/events.hpp"

#include "kelvo/server/state.hpp"

namespace server {

// ---- the World's event and job operations ---------------------------------

std::optional<ScheduledEvent> World::pop_due_event(double now) {
  return queue.pop_due(now, [this](UnitId id) { return job_states.contains(id); });
}

void World::release_claim(UnitId unit) {
  const JobState* js = job_states.find(unit);
  if (js == nullptr || !js->reserved_tree) return;
  claims.release(*js->reserved_tree, unit);
}

std::optional<protocol::UnitRecord> World::stop_unit(UnitId unit, const PlayerId& acting) {
  protocol::UnitRecord* u = units.find(unit);
  if (u == nullptr || u->owner != acting) return std::nullopt;
  release_claim(unit);
  bump_generation(unit);
  units.stamp_order(unit);
  job_states.clear(unit);
  units.set_task(unit, std::nullopt);
  u->carried = {};
  u->activity = protocol::UnitActivity{0};
  return *u;
}

void World::restore_schedule(double now) {
  // A loaded world comes with its units' events at their saved times; the
  // fresh plans below replace those jobs, so their events go: no unit may
  // hold two live events.
  queue.events.clear();
  struct Pending {
    protocol::JobTarget target;
    UnitId id;
    bool carrying;
  };
  // Units in id order: the restored events get their sequence numbers, and
  // so their order among equal times, in that order.
  std::vector<Pending> list;
  for (const auto& [id, u] : units) {
    if (u.task) list.push_back({*u.task, id, !u.carried.empty()});
  }
  for (const Pending& p : list) {
    job_states.assign(p.id, JobState::for_order(p.target, p.carrying));
    schedule(p.id, now);
  }
}

void World::set_job_phase(UnitId unit, JobPhase phase, std::uint8_t activity, double due) {
  if (JobState* js = job_states.find(unit)) js->phase = phase;
  protocol::UnitRecord* u = units.find(unit);
  if (u == nullptr) return;
  u->activity = protocol::UnitActivity{activity};
  broadcast_units({*u});
  schedule(unit, due);
}

void World::end_job(UnitId unit) {
  job_states.clear(unit);
  protocol::UnitRecord* u = units.find(unit);
  if (u == nullptr) return;
  u->carried = {};
  units.set_task(unit, std::nullopt);
  u->activity = protocol::UnitActivity{0};
  broadcast_units({*u});
}

void World::set_idle(UnitId unit) {
  protocol::UnitRecord* u = units.find(unit);
  if (u == nullptr) return;
  u->activity = protocol::UnitActivity{0};
  broadcast_units({*u});
}

}  // namespace server
