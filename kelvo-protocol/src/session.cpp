/*
 * Holds the rules for what players see around a session: the order of player lists, the lobby
 * line, how long ago someone was online, settlement names and the weather zones. The functions
 * keep no state and take the current time as an argument, so the same input gives the same result.
 * Last-seen ages count real seconds, while social years count game time.
 */
#include "kelvo/protocol/session.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "kelvo/base/unicode.hpp"
#include "kelvo/core/calendar.hpp"

namespace protocol {

// The comparison is by bytes, so upper case sorts before lower case, and players with equal names
// keep their order.
void sort_player_entries(std::vector<PlayerEntry>& players) {
  // std::string compares as unsigned bytes through char_traits.
  std::stable_sort(players.begin(), players.end(),
                   [](const PlayerEntry& a, const PlayerEntry& b) { return a.name < b.name; });
}

std::string lobby_line(const std::vector<PlayerEntry>& players, std::uint32_t max_players,
                       std::uint32_t players_needed) {
  auto ready = std::count_if(players.begin(), players.end(), [](const PlayerEntry& p) { return p.ready; });
  return fmt::format("Giocatori {}/{} — pronti {}/{}", players.size(), max_players, ready, players_needed);
}

// Each limit is exclusive: an age of exactly 7 days already falls into the 14-day class. A player
// with no recorded time is put in the oldest class.
LastSeen last_seen(bool online, std::optional<std::uint64_t> last_seen_unix, std::uint64_t now_unix) {
  if (online) return LastSeen::Online;
  if (!last_seen_unix) return LastSeen::OverYear;
  // Real days: the ages are of Unix times.
  constexpr std::uint64_t DAY = calendar::CIVIL_DAY_SECS;
  // A time stamp ahead of the clock counts as age 0, where the unsigned subtraction would wrap to
  // a huge age.
  std::uint64_t age = now_unix > *last_seen_unix ? now_unix - *last_seen_unix : 0;
  if (age < DAY) return LastSeen::Within24Hours;
  if (age < 7 * DAY) return LastSeen::Within7Days;
  if (age < 14 * DAY) return LastSeen::Within14Days;
  if (age < 30 * DAY) return LastSeen::WithinMonth;
  if (age < 365 * DAY) return LastSeen::WithinYear;
  return LastSeen::OverYear;
}

std::string_view last_seen_label(LastSeen s) {
  switch (s) {
    case LastSeen::Online: return "";
    case LastSeen::Within24Hours: return "ultime 24h";
    case LastSeen::Within7Days: return "ultimi 7 giorni";
    case LastSeen::Within14Days: return "ultimi 14 giorni";
    case LastSeen::WithinMonth: return "ultimo mese";
    case LastSeen::WithinYear: return "ultimo anno";
    case LastSeen::OverYear: return "più di un anno";
  }
  // Reached only by a value outside the enum, which gets the same empty label as Online.
  return "";
}

// A capital of player "Rom" is called "Romia", and settlement 12345 becomes "Colonia 345". Ids a
// thousand apart share a name, so the name cannot serve as a key.
std::string village_name(std::string_view player_name, bool capital, std::uint64_t settlement_id) {
  if (capital) return fmt::format("{}ia", player_name);
  return fmt::format("Colonia {}", settlement_id % 1000);
}

double social_years(double game_time_now, std::optional<double> first_game_time) {
  if (!first_game_time) return 0.0;
  double years = (game_time_now - *first_game_time) / calendar::YEAR_SECS;
  // A first time later than now gives 0 and not a negative age.
  return years > 0.0 ? years : 0.0;
}

// Puts online players first, then larger populations, then names without regard to case. The
// lower-case names are made once up front, as the comparison runs many times for each entry.
void sort_social_entries(std::vector<SocialEntry>& entries) {
  struct Keyed {
    std::string lower_name;
    SocialEntry entry;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(entries.size());
  // Braced initialisers are evaluated from left to right, so the name is read before the entry is
  // moved away.
  for (auto& e : entries) keyed.push_back({kelvo::to_lower(e.name), std::move(e)});
  std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    if (a.entry.online != b.entry.online) return a.entry.online;
    if (a.entry.population != b.entry.population) return a.entry.population > b.entry.population;
    return a.lower_name < b.lower_name;
  });
  entries.clear();
  for (auto& k : keyed) entries.push_back(std::move(k.entry));
}

WeatherZone weather_zone_at(const Vec3& position, float level) {
  double len = std::sqrt(position.x * position.x + position.y * position.y + position.z * position.z);
  // A zero vector has no direction and is passed on as it is, which avoids dividing by zero.
  Vec3 d = len > 0.0 ? position / len : position;
  return WeatherZone{static_cast<float>(d.x), static_cast<float>(d.y), static_cast<float>(d.z), level};
}

// Zones leave from the front, so the one added earliest goes first. The loop also brings a list
// that is already over the limit back under it.
void push_weather_zone(std::vector<WeatherZone>& zones, const WeatherZone& zone) {
  while (zones.size() >= MAX_WEATHER_ZONES) zones.erase(zones.begin());
  zones.push_back(zone);
}

}  // namespace protocol
