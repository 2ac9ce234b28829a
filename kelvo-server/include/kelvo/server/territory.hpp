#pragma once
// Start territories: the circle of 140 game units in which a new player
// founds the capital, sought outward from the world's spawn centre on a
// thread of its own ("zone-assign") for every joining player who has none.
// One search runs at a time, so each sees the territories before it.

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

#include "kelvo/server/config.hpp"
#include "kelvo/server/nav/data.hpp"
#include "kelvo/server/state.hpp"
#include "kelvo/server/threads.hpp"

namespace server {

inline constexpr double START_TERRITORY_RADIUS = 140.0;
// Territory centres lie at least this far apart (game units).
inline constexpr double START_TERRITORY_SPACING = 560.0;
// A site passes the check.
inline constexpr std::uint8_t SITE_SUITABLE = 255;

// What a search checks sites against.
struct SiteRules {
  SpawnRegion spawn;
  double radius = START_TERRITORY_RADIUS;
  double min_distance = START_TERRITORY_SPACING;
};

// The first failed test at a direction (0 water, 1 river, 2 unusable biome,
// 3 too high, 4 too far from the equator, 7 too near another territory, 5 too
// little land, 6 too steep), or SITE_SUITABLE.
std::uint8_t start_site_check(const nav::NavData& nav, const SiteRules& rules, const std::vector<Vec3>& centres,
                              const Vec3& p);

// Ring d (from 1) of the search: its radius in game units, (d - 1) x 260 plus
// the spawn radius capped at 260, and its number of candidates, one per 280
// units of circumference, at least 8 and at most 512.
struct SearchRing {
  double radius;
  std::uint32_t candidates;
};
SearchRing search_ring(int d, double spawn_radius);

// The first suitable site on the rings around the spawn centre, or none after
// the last ring (or once `stop` is asked).
std::optional<Vec3> find_start_site(const nav::NavData& nav, const SiteRules& rules, const std::vector<Vec3>& centres,
                                    std::stop_token stop = {});

// The body of "zone-assign": waits up to 120 s for the river data, searches
// without the world lock, records the territory, tells the player and
// everybody else.
void assign_start_territory(nav::NavData& nav, SharedWorld& world, const PlayerId& player, std::stop_token stop = {});

// The player's start territory (takes the world lock for the lookup only).
std::optional<HomeZone> lookup_start_territory(SharedWorld& world, const PlayerId& player);

// Starts the search for a player on a "zone-assign" thread of `threads`.
void spawn_zone_assign(ThreadGroup& threads, std::shared_ptr<SharedWorld> world, std::shared_ptr<nav::NavData> nav,
                       const PlayerId& player);

// Latitude and longitude (degrees) of a direction, and back.
Vec3 lat_lon_dir(double lat_deg, double lon_deg);
std::pair<double, double> dir_lat_lon(const Vec3& d);

}  // namespace server
