/*
 * Builds a new world from its settings and looks up where a player's capital and home zone are.
 * The start date becomes the clock in seconds.
 */
#include "kelvo/server/state.hpp"

#include <algorithm>
#include <chrono>

#include "kelvo/core/calendar.hpp"

namespace server {

namespace {

// Turns a date counted from 1 into one counted from 0. Both 0 and 1 give 0, and values above max
// count as max: 40 with a max of 30 gives 29.
std::uint64_t clamp_calendar(std::uint32_t value, std::uint32_t max) {
  if (value == 0) return 0;
  return std::min(value, max) - 1;
}

}  // namespace

World::World(WorldSettings s) : settings(std::move(s)) {
  time_scale = settings.time_scale;
  const std::uint64_t d = clamp_calendar(settings.start_day, calendar::DAYS_PER_MONTH);
  const std::uint64_t m = clamp_calendar(settings.start_month, calendar::MONTHS_PER_YEAR);
  clock = static_cast<double>(d + calendar::DAYS_PER_MONTH * m) * calendar::DAY_SECS;
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  created_unix = secs > 0 ? static_cast<std::uint64_t>(secs) : 0;
  unit_interest_cells.assign(INTEREST_CELLS, {});
}

std::optional<Vec3> World::player_position(const PlayerId& player) const {
  // The session's capital wins over the stored position, which also serves players who are
  // offline.
  if (auto* s = sessions.find(player); s != nullptr && s->capital) return s->capital;
  if (auto it = capital_positions.find(player); it != capital_positions.end()) return it->second;
  return std::nullopt;
}

std::optional<HomeZone> World::home_zone(const PlayerId& player) const {
  if (auto it = home_zones.find(player); it != home_zones.end()) return it->second;
  return std::nullopt;
}


}  // namespace server
