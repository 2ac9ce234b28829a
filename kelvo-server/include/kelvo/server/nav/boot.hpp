#pragma once
// Start-up of the navigation data: loading it, the river thread, the fine
// grid build with its disk cache, and the thread that runs the grid builds
// once rivers and veins are in. The threads run in the caller's ThreadGroup:
// each holds the navigation data until it ends, and a stop asked through the
// group ends a wait or a build early, leaving its slots unset.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>
#include <unordered_set>
#include <vector>

#include "kelvo/server/nav/data.hpp"
#include "kelvo/server/threads.hpp"

namespace nav {

inline constexpr std::size_t FINE_GRID_BYTES = 6 * face_words(FINE_N) * 8;  // 201,326,592

// The assets root beside an atlas directory: its parent ("." for a bare
// name), or "assets" when it has none (a root).
std::filesystem::path assets_root_of(const std::filesystem::path& atlas_dir);

// Creates the navigation data over atlas::dir_from_env() and
// starts the "nav-rivers" thread that fills the river slots in `threads`;
// when the system will not start it, the river slots are filled before
// this returns.
std::shared_ptr<NavData> load_world_data(server::ThreadGroup& threads);
// The same over a given directory, without starting the river thread.
std::shared_ptr<NavData> make_nav_data(std::filesystem::path atlas_dir);

// The body of "nav-rivers": reads the rivers file, builds the river index and
// the river-near set, and publishes the index before the set (readers that see
// the set may rely on the index). On a read failure the set is published
// empty and the index slot stays unset. Stopped, it publishes nothing.
void build_river_proximity(NavData& nav, const std::filesystem::path& rivers_file, std::stop_token stop = {});

// The 2048-per-edge cells on or next to a river: every cell within one cell
// of a point of a river line (sampled a sixteenth of a cell apart). Stopped,
// the set is incomplete.
std::unordered_set<std::uint64_t> river_near_cells(const rivers::RiverIndex& index, std::stop_token stop = {});

// The hash of the vein positions (0 while the vein slot is unset).
std::uint64_t vein_hash(const NavData& nav);

// The biome pass of one face: water pixels block their 4 x 4 fine cells.
// Stopped, the face is incomplete.
FaceBits fine_water_face(const NavData& nav, std::uint8_t face, std::stop_token stop = {});

// Builds (or reads from the cache) and publishes the fine grid; once only.
// Stopped, it publishes and caches nothing.
void build_fine_grid(NavData& nav, std::stop_token stop = {});

// The world's seed, read under the World lock when the tree index is built.
using WorldSeed = std::function<std::uint64_t()>;

// The body of "nav-cache": waits for the river-near and vein slots (checking
// every 100 ms), then runs the fine grid, coarse graph and tree index builds.
// A build that fails (a worker that cannot start or throws) ends them all
// with an error in the log and `builds_failed` set: what was not published
// stays so, and the searches keep their per-cell rule for the run.
void build_nav_cache(NavData& nav, const WorldSeed& world_seed, std::stop_token stop = {});
// Starts build_nav_cache on a thread named "nav-cache" in `threads`; a
// thread the system will not start ends the builds as a failed one does.
void start_nav_cache(std::shared_ptr<NavData> nav, WorldSeed world_seed, server::ThreadGroup& threads);

}  // namespace nav
