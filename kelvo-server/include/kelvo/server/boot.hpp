#pragma once
// The boot threads: the ore-vein table ("kelvo-veins-gen") and the navigation
// grids ("nav-cache"), started beside the runtime so that the server serves
// players while the data is prepared (joined clients see the progress). Both
// run in the server's thread group and end early when it stops.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <stop_token>

#include "kelvo/server/nav/data.hpp"
#include "kelvo/server/state.hpp"
#include "kelvo/server/threads.hpp"

namespace server {

// The body of "kelvo-veins-gen": the vein list from the derived-data cache
// ("veins", keyed by the seed and the world-data fingerprint) or generated
// and stored, then the vein index of the navigation data and the World's
// veins. A list generated while the system refused part of the world data
// serves the run but is not stored, and marks the navigation data
// (NavData::world_data_refused). Stopped before its end, it publishes nothing.
void generate_vein_table(const std::filesystem::path& atlas_dir, nav::NavData& nav, SharedWorld& world,
                         std::uint64_t seed, std::stop_token stop = {});

// Starts "kelvo-veins-gen" (over the navigation data's atlas directory) and
// "nav-cache" in `threads`; a thread the system refuses is left out.
void start_boot_threads(ThreadGroup& threads, std::shared_ptr<SharedWorld> world, std::shared_ptr<nav::NavData> nav);

}  // namespace server
