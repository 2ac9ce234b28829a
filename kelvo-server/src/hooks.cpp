// The simulation step's hooks as the game runs them.

#include "kelvo/server/fatal.hpp"
#include "kelvo/server/settlement.hpp"
#include "kelvo/server/sim.hpp"

namespace sim {

namespace {

// The drivers query trees without the lock: a failure there leaves a
// settlement half-updated, so it ends the process like one under the lock.
template <class F>
auto guarded(F f) {
  return [f](auto&&... args) {
    server::fatal_on_throw("kelvo_server::settlement", "insediamenti", [&] { f(args...); });
  };
}

}  // namespace

Hooks standard_hooks() {
  Hooks h;
  h.tick = [](server::World& w) { w.tick(); };
  h.send_panels = guarded([](server::SharedWorld& w) { settlement::send_panels(w); });
  h.update_liveness = guarded([](server::SharedWorld& w, nav::NavData& nav) { settlement::update_liveness(w, nav); });
  h.run_daily_steps = guarded([](server::SharedWorld& w, nav::NavData& nav) { settlement::run_daily_steps(w, nav); });
  h.finish_arrived_paths = [](server::World& w) { w.finish_arrived_paths(); };
  h.regrow_trees = [](server::World& w, double now, nav::NavData& nav) { return w.regrow_trees(now, nav); };
  h.send_regrown_trees = [](server::World& w, const std::vector<server::TreeId>& trees) { w.send_regrown_trees(trees); };
  return h;
}

}  // namespace sim
