#pragma once
// Records about the session and the people in it: the lobby's player list and
// phase, the server's loading rows, chat lines, guilds, the social list and
// the weather zones.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvo/base/codec.hpp"
#include "kelvo/protocol/chat.hpp"
#include "kelvo/protocol/wire.hpp"

namespace protocol {

enum class GamePhase : std::uint8_t { Lobby, Started };
constexpr std::uint32_t codec_variants(GamePhase) { return 2; }

// A start territory: centre (unit vector) and radius in game units.
struct Territory {
  Vec3 centre{};
  double radius = 0;
  KELVO_CODEC_FIELDS(centre, radius)
  friend bool operator==(const Territory&, const Territory&) = default;
};

// One connected player in the lobby's list.
struct PlayerEntry {
  PlayerId id{};
  std::string name;
  // Set exactly when `capital` is present.
  bool ready = false;
  std::optional<Territory> territory;
  std::optional<Vec3> capital;
  // World-loading progress in percent, 0 to 100.
  std::uint8_t loading = 0;
  KELVO_CODEC_FIELDS(id, name, ready, territory, capital, loading)
  friend bool operator==(const PlayerEntry&, const PlayerEntry&) = default;
};

// Orders a player list by name, comparing the UTF-8 bytes (a prefix first).
void sort_player_entries(std::vector<PlayerEntry>& players);

// "Giocatori {}/{} — pronti {}/{}": entries, max players, ready entries, players needed.
std::string lobby_line(const std::vector<PlayerEntry>& players, std::uint32_t max_players, std::uint32_t players_needed);

// One row of the server's loading progress.
struct LoadRow {
  bool done = false;
  std::uint64_t current = 0;
  // The count that means complete, or 0 when the row has no fixed total.
  std::uint64_t total = 0;
  KELVO_CODEC_FIELDS(done, current, total)
  friend bool operator==(const LoadRow&, const LoadRow&) = default;
};

// One chat line.
struct ChatRecord {
  std::uint64_t seq = 0;
  double game_time = 0;
  // Seconds since 1970, 0 when the clock reads earlier.
  std::uint64_t unix = 0;
  ChatChannel channel = ChatChannel::Global;
  PlayerId from{};
  std::string from_name;
  // The addressee of a whisper.
  std::optional<std::string> to_name;
  std::string text;
  KELVO_CODEC_FIELDS(seq, game_time, unix, channel, from, from_name, to_name, text)
  friend bool operator==(const ChatRecord&, const ChatRecord&) = default;
};

struct GuildMember {
  PlayerId id{};
  std::string name;
  KELVO_CODEC_FIELDS(id, name)
  friend bool operator==(const GuildMember&, const GuildMember&) = default;
};

// A guild never holds more members than this: invitations and acceptances
// into a full guild are refused.
inline constexpr std::size_t MAX_GUILD_MEMBERS = 24;

struct GuildInfo {
  std::uint64_t id = 0;
  std::string name;
  PlayerId founder{};
  // Every member, the founder included.
  std::vector<GuildMember> members;
  // Names with a pending invitation, in the order they were invited.
  std::vector<std::string> invited;
  KELVO_CODEC_FIELDS(id, name, founder, members, invited)
  friend bool operator==(const GuildInfo&, const GuildInfo&) = default;
};

// How recently a player was seen, for the social list. The values are the
// wire's bytes 0 to 6, in this order.
enum class LastSeen : std::uint8_t {
  Online,
  Within24Hours,
  Within7Days,
  Within14Days,
  WithinMonth,  // 30 days
  WithinYear,   // 365 days
  OverYear,     // or never seen
};
constexpr std::uint32_t codec_variants(LastSeen) { return 7; }

// Connected players are Online; otherwise the age (now minus the roster's
// last-seen time, 0 when negative) picks the bucket; a player without a
// roster entry is OverYear.
LastSeen last_seen(bool online, std::optional<std::uint64_t> last_seen_unix, std::uint64_t now_unix);

// The client's label: "" for Online, "ultime 24h" … "più di un anno".
std::string_view last_seen_label(LastSeen s);

struct VillageEntry {
  std::string name;
  Vec3 position{};
  std::uint32_t population = 0;
  // The level of its town hall; 1 when it has none.
  std::uint8_t level = 1;
  bool capital = false;
  KELVO_CODEC_FIELDS(name, position, population, level, capital)
  friend bool operator==(const VillageEntry&, const VillageEntry&) = default;
};

// The capital's village is the player's name followed by "ia"; any other
// settlement is "Colonia " and its id modulo 1000.
std::string village_name(std::string_view player_name, bool capital, std::uint64_t settlement_id);

struct SocialEntry {
  PlayerId id{};
  // The session's name, else the roster's, else "?".
  std::string name;
  bool online = false;
  LastSeen seen = LastSeen::OverYear;
  std::optional<std::string> guild;
  std::vector<VillageEntry> villages;
  std::uint32_t population = 0;
  // Game years since the player's first game.
  double years = 0;
  KELVO_CODEC_FIELDS(id, name, online, seen, guild, villages, population, years)
  friend bool operator==(const SocialEntry&, const SocialEntry&) = default;
};

// Game years between a first game time and now: max(0, (now - first) / 31,104,000);
// 0 without a first game.
double social_years(double game_time_now, std::optional<double> first_game_time);

// Connected players first, then the larger population, then the name compared
// in lower case.
void sort_social_entries(std::vector<SocialEntry>& entries);

// One weather zone: 16 raw bytes on the wire.
struct WeatherZone {
  float x = 0, y = 0, z = 0;
  float level = 0;
  KELVO_CODEC_FIELDS(x, y, z, level)
  friend bool operator==(const WeatherZone&, const WeatherZone&) = default;
};

inline constexpr std::size_t MAX_WEATHER_ZONES = 4;

// A zone centred on the direction of a position (normalised, then narrowed to f32).
WeatherZone weather_zone_at(const Vec3& position, float level);

// Appends a zone; with four already, the oldest goes.
void push_weather_zone(std::vector<WeatherZone>& zones, const WeatherZone& zone);

}  // namespace protocol
