#pragma once
// Start territories: the circle of 140 game units in which a new player
// founds the capital, sought outward from the world's spawn centre on a
// search thread ("zone-assign") for every joining player who has none.
// One search runs at a time, so each sees the territories before it.

#include <chrono>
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

// What the searches over one world data remember between them. The atlas
// and a published river index never change, so every test of a site but its
// spacing from the other territories answers the same at every search. The
// memo keeps, in search order, the candidates tried so far that passed those
// tests, and where the search stopped: a later search tests only those
// against its territories, then goes on from there. Most searches of a full
// world thus cost a few thousand distance tests instead of a walk over every
// ring. Callers serialise their use of one memo.
class StartSiteMemo {
 public:
  // Candidates tried so far that passed every test but the spacing.
  const std::vector<Vec3>& ground_ok() const { return ground_ok_; }
  // Whether every candidate of every ring was tried.
  bool exhausted() const;

 private:
  friend std::optional<Vec3> find_start_site(const nav::NavData& nav, const SiteRules& rules,
                                             const std::vector<Vec3>& centres, StartSiteMemo& memo,
                                             std::stop_token stop);
  // What the answers hold for: the rules but the spacing, and the river index.
  SiteRules rules_;
  const rivers::RiverIndex* rivers_ = nullptr;
  // The next candidate: ring 0 is the spawn centre, then ring d (from 1) and
  // its candidate `index_`.
  int ring_ = 0;
  std::uint32_t index_ = 0;
  std::vector<Vec3> ground_ok_;
};

// find_start_site's answer for the same world data, rules and centres,
// through the memo. While the river index is not published the answers could
// change under the search, so it runs in full and the memo is left alone; a
// memo made for other rules starts over.
std::optional<Vec3> find_start_site(const nav::NavData& nav, const SiteRules& rules, const std::vector<Vec3>& centres,
                                    StartSiteMemo& memo, std::stop_token stop = {});

// The body of "zone-assign": waits up to 120 s for the river data, searches
// without the world lock, records the territory, tells the player and
// everybody else. `while_connected` (a search for a join): a player who left
// before the search, or during it without having founded, gets none now, as
// World::release_unused_home_zone would take it back.
void assign_start_territory(nav::NavData& nav, SharedWorld& world, const PlayerId& player, std::stop_token stop = {},
                            bool while_connected = false);

// The player's start territory (takes the world lock for the lookup only).
std::optional<HomeZone> lookup_start_territory(SharedWorld& world, const PlayerId& player);

// The players waiting for their start-territory search. The searches run
// one after the other, in the order asked, on a "zone-assign" thread of the
// server's group that waits a while for the next before it ends: players
// joining in a burst share one thread instead of starting and ending one
// each, which costs the whole process more than a search that finds the
// world full.
class ZoneAssignQueue {
 public:
  // How long the thread waits for another player before it ends.
  static constexpr auto LINGER = std::chrono::seconds(1);

  ZoneAssignQueue();
  // Queues the search for `player`, starting the thread in `threads` when
  // none runs. A stop asked through the group drops the searches not begun.
  // `while_connected`: as assign_start_territory's.
  void push(ThreadGroup& threads, std::shared_ptr<SharedWorld> world, std::shared_ptr<nav::NavData> nav,
            const PlayerId& player, bool while_connected = false);
  // No search waits or runs, and the thread has ended (or is ending).
  bool idle() const;

 private:
  struct State;
  std::shared_ptr<State> st_;
};

// Starts the search for a joining player on the "zone-assign" thread of
// `threads` that `queue` keeps; a player gone before it ends gets none.
void spawn_zone_assign(ZoneAssignQueue& queue, ThreadGroup& threads, std::shared_ptr<SharedWorld> world,
                       std::shared_ptr<nav::NavData> nav, const PlayerId& player);

// Latitude and longitude (degrees) of a direction, and back.
Vec3 lat_lon_dir(double lat_deg, double lon_deg);
std::pair<double, double> dir_lat_lon(const Vec3& d);

}  // namespace server
