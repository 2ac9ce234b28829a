#pragma once
// The orders the dispatcher handles on the connection's own task: job
// assignment and release, the mine order, demolition, the loading report
// that can start the game, the view report and the region request. Each
// takes the World lock itself, makes its changes with the broadcasts they
// need and sets the save marks; only the mine order has a refusal text, every
// other refusal is silent.

#include <cstdint>
#include <string_view>
#include <vector>

#include "kelvo/protocol/job_target.hpp"
#include "kelvo/server/nav/data.hpp"
#include "kelvo/server/state.hpp"

namespace server {

// cos(30 / 12742): a unit within 30 game units of a vein may mine it.
inline constexpr double NEAR_VEIN_COS = 0.9999972283581411;
// The most one mine order takes from a vein.
inline constexpr std::uint32_t MINE_ORDER_MAX = 20;
// The cell budget of a region answer.
inline constexpr std::uint64_t REGION_CELL_BUDGET = 9000;

inline constexpr std::string_view MINE_REFUSAL = "non hai nessuno vicino a quel giacimento";

// Ignored before the start of play; then each listed unit of the sender that
// can take the job gets it.
void handle_assign_units(SharedWorld& world, const PlayerId& sender, const std::vector<std::uint64_t>& unit_ids,
                         const protocol::JobTarget& target);
// Each listed unit of the sender drops its job.
void handle_release_units(SharedWorld& world, const PlayerId& sender, const std::vector<std::uint64_t>& unit_ids);
// Lowers the vein by min(amount, MINE_ORDER_MAX) when one of the sender's
// units stands near it; the amount is credited to nobody.
void handle_mine_vein(SharedWorld& world, const PlayerId& sender, std::uint64_t vein, std::uint32_t amount);
// Removes one of the sender's buildings and frees its ground for paths.
void handle_demolish(SharedWorld& world, nav::NavData& nav, const PlayerId& sender, std::uint64_t building);
// Stores the sender's loading percent (at most 100); a change is told to
// everybody and may start the game.
void handle_loading_progress(SharedWorld& world, const nav::NavData& nav, const PlayerId& sender,
                             std::uint8_t percent);
// Stores where the sender's camera looks from.
void handle_view_center(SharedWorld& world, const PlayerId& sender, const Vec3& centre, float altitude);
// Answers the walkability of a window of cells, computed without the World lock.
void handle_request_region(SharedWorld& world, const nav::NavData& nav, const PlayerId& sender, const Vec3& centre,
                           float radius, bool fine);

}  // namespace server
