#pragma once
// The timed transitions of the job cycle, each run under the World lock once
// its event is known to be current: starting work on arrival, gathering,
// unloading into storage, loading supplies, building, and the re-assignment
// of a finished site's builders. standard_handlers() wires them and the
// planners into the job step.

#include "kelvo/server/jobs.hpp"

namespace jobs {

// Arrival at the work place: the timer of felling, mining or producing.
Next on_walk_to_work(server::World& w, nav::NavData& nav, server::UnitId unit);
// End of the work timer: the gathering pause.
Next on_work(server::World& w, nav::NavData& nav, server::UnitId unit);
// End of gathering: the product goes onto the unit (a felled tree, ore from
// the vein, the building's outputs at today's rate).
Next on_gather(server::World& w, nav::NavData& nav, server::UnitId unit);
// Arrival at the drop-off: the unloading timer.
Next on_walk_to_warehouse(server::World& w, nav::NavData& nav, server::UnitId unit);
// End of unloading: the goods into the building's stock within its room (the
// rest is lost), and the settlement's delivery rate.
Next on_unload(server::World& w, nav::NavData& nav, server::UnitId unit);
// Arrival at the supply building: the loading timer.
Next on_walk_to_source(server::World& w, nav::NavData& nav, server::UnitId unit);
// End of loading: at most what the site needs (or one cycle's inputs) and
// what one trip carries.
Next on_load(server::World& w, nav::NavData& nav, server::UnitId unit);
// Arrival at the site: the building timer, or the end of the job when the
// site needs nothing more.
Next on_walk_to_site(server::World& w, nav::NavData& nav, server::UnitId unit);
// End of building: the carried goods into the site; a site that completes
// hands its builders on.
Next on_build(server::World& w, nav::NavData& nav, server::UnitId unit);

// Every builder of a finished site goes to its owner's nearest unfinished
// building within reach (walls and towers first), or stops.
void reassign_builders(server::World& w, server::BuildingId site);

// The planners and transitions of the game.
Handlers standard_handlers();

}  // namespace jobs
