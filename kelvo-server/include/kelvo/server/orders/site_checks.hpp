#pragma once
// Whether a building may stand at a site, in three groups of checks split by
// what they read: the territory and the clearance read the World (its lock
// held by the caller), the terrain reads only the world data (no lock). The
// first failing check gives one fixed English reason. A fourth routine rates
// a farm's site: its crop and yield factor, stored with the building.
//
// Sites are unit vectors; distances are great-circle game units.

#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_set>

#include "kelvo/protocol/kinds.hpp"
#include "kelvo/protocol/resource.hpp"
#include "kelvo/server/nav/data.hpp"
#include "kelvo/server/state.hpp"

namespace server {

// Added to the footprint's reach for the terrain and tree checks.
inline constexpr double SITE_MARGIN = 0.6;
// The territory circle around a town hall that is not its owner's capital.
inline constexpr double VILLAGE_RADIUS = 140.0;
// The least distance of a new town hall from another player's start
// territory's centre.
inline constexpr double TOWN_HALL_SPACING = 560.0;

// The refusal reasons, as the players read them.
namespace site_reason {
inline constexpr std::string_view WALLS = "Walls rise with the settlement, not by hand";
inline constexpr std::string_view OUTSIDE = "Outside your territory";
inline constexpr std::string_view OTHER_TERRITORY = "Another player's territory";
inline constexpr std::string_view NEAR_OTHER_TERRITORY = "Too close to another player's territory";
inline constexpr std::string_view WATER = "Cannot build on water";
inline constexpr std::string_view RIVER = "Cannot build on a river";
inline constexpr std::string_view STEEP = "Slope too steep";
inline constexpr std::string_view TREE = "There is a tree here";
inline constexpr std::string_view NO_WATER_NEAR = "Must stand near water";
inline constexpr std::string_view VEIN = "There is a mineral vein here";
inline constexpr std::string_view NEAR_BUILDING = "Too close to another building";
}  // namespace site_reason

using SiteRefusal = std::optional<std::string_view>;

// Walls are never placed by hand; other kinds must stand in the player's
// territory; a town hall must keep away from other players' start
// territories. World lock held.
SiteRefusal check_site_territory(const World& world, const PlayerId& player, protocol::BuildingKind kind,
                                 const Vec3& site);

// Water, river, slope, trees (for the kinds that do not clear them) and, for
// a fishing pier, water nearby. No World lock: the trees felled around the
// site that are still down (`felled`, tree cell keys) are read by the caller
// under its lock; they stand no more and refuse nothing.
SiteRefusal check_site_terrain(const nav::NavData& nav, std::uint64_t world_seed, protocol::BuildingKind kind,
                               const Vec3& site, const std::unordered_set<std::uint64_t>& felled = {});

// Ore veins and other buildings too close. World lock held.
SiteRefusal check_site_clearance(const World& world, const nav::NavData& nav, protocol::BuildingKind kind,
                                 const Vec3& site);

// Water or a river on a ring of 6 game units around the site; true at once
// when not `required`.
bool near_water(const nav::NavData& nav, const Vec3& site, bool required = true);

struct SiteYield {
  std::optional<protocol::Resource> crop;  // none but for a cereal field
  float factor = 1.0f;
};

// The crop and yield factor of a farm at the site (1.0 for other kinds).
SiteYield site_crop_yield(const nav::NavData& nav, protocol::BuildingKind kind, const Vec3& site);

}  // namespace server
