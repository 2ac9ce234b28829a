#pragma once
// The building-site order and the re-routing of walkers around what it
// builds. The order checks the site (territory under the World lock, terrain
// without it, clearance under the lock again), creates the building, blocks
// its ground for path finding, shows it, refreshes the territories, puts the
// listed builders to work and finally re-routes the units whose stored
// routes cross the new footprint. A refusal is one English reason.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "kelvo/protocol/client_msg.hpp"
#include "kelvo/server/nav/data.hpp"
#include "kelvo/server/orders/paths.hpp"
#include "kelvo/server/state.hpp"

namespace server {

// The most outline points an order may give its building. The outline is
// kept with the building, saved with it and sent with it to every client at
// each change of the site, so it must stay small; the game's client sends
// none, the bound leaves room for a shape.
inline constexpr std::size_t MAX_OUTLINE_POINTS = 64;
inline constexpr std::string_view OUTLINE_TOO_LONG = "Building outline too long";

// The whole order, run on the blocking pool; nothing before the start of play.
void place_building_task(SharedWorld& world, nav::NavData& nav, const PlayerId& sender,
                         protocol::ClientMsg::PlaceBuilding order);

// The trees felled within `radius` game units of a point that are still down
// at the World's clock (tree cell keys). World lock held.
std::unordered_set<std::uint64_t> felled_trees_near(const World& world, const Vec3& point, double radius);

// Gives every unit whose stored route crosses one of the just-blocked fine
// `cells` around `site` a new route from where it stands to where it was
// going, or stops it where no route is found; job holders get their job
// event again. Takes the World lock itself, never with the search. A unit
// that got another order while its detour was searched keeps that order.
// `search` replaces the navigation data's path query (tests).
void reroute_blocked_units(SharedWorld& world, const nav::NavData& nav, const Vec3& site,
                           const std::vector<std::uint64_t>& cells, const PathSearch& search = {});

}  // namespace server
