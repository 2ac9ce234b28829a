#pragma once
// The job event queue: a binary min-heap of scheduled events by due time,
// then insertion sequence. Cancelling is done by raising an object's
// generation, never by searching the heap.

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "kelvo/base/heap.hpp"
#include "kelvo/server/ids.hpp"

namespace server {

struct ScheduledEvent {
  double time = 0.0;
  std::uint64_t seq = 0;
  UnitId id{};
  std::uint64_t generation = 0;
  bool operator==(const ScheduledEvent&) const = default;
};

// Due time first, then the order of scheduling.
struct EventBefore {
  bool operator()(const ScheduledEvent& a, const ScheduledEvent& b) const {
    return a.time < b.time || (a.time == b.time && a.seq < b.seq);
  }
};

using EventHeap = kelvo::MinHeap<ScheduledEvent, EventBefore>;

// The queue state of a world: the heap, the sequence counter and the
// generations of the units events are for (absent = 0; only ever looked up).
struct EventQueue {
  EventHeap events;
  std::uint64_t event_seq = 0;
  std::unordered_map<UnitId, std::uint64_t> generations;

  std::uint64_t generation(UnitId id) const {
    auto it = generations.find(id);
    return it == generations.end() ? 0 : it->second;
  }
  void schedule(UnitId id, double time) {
    ++event_seq;
    events.push({time, event_seq, id, generation(id)});
  }
  void bump_generation(UnitId id) { ++generations[id]; }

  // The next due, live event: stale entries (older generation) and those whose
  // object is not `live` are dropped on the way. None when nothing is due.
  template <class Live>
  std::optional<ScheduledEvent> pop_due(double now, Live&& live) {
    while (!events.empty() && !(now < events.top().time)) {
      const ScheduledEvent e = events.pop();
      if (generation(e.id) != e.generation) continue;
      if (!live(e.id)) continue;
      return e;
    }
    return std::nullopt;
  }
};

}  // namespace server
