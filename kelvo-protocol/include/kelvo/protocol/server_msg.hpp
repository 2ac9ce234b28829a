#pragma once
// Everything a game server tells one connected client after the join
// handshake; one message per frame. World objects come in families: a reset
// (sent only at the start of the join sequence), update lists that add or
// replace by id, and removal lists.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kelvo/base/codec.hpp"
#include "kelvo/base/error.hpp"
#include "kelvo/protocol/records.hpp"
#include "kelvo/protocol/session.hpp"
#include "kelvo/protocol/wire.hpp"

namespace protocol {

// The alternatives carry no default member initialisers (see JobTarget);
// value-initialise them ({}).
struct ServerMsg {
#define KELVO_MSG_EQ(Name) friend bool operator==(const Name&, const Name&) = default;
#define KELVO_EMPTY_MSG(Name) \
  struct Name {               \
    KELVO_CODEC_EMPTY()       \
    KELVO_MSG_EQ(Name)        \
  };
#define KELVO_IDS_MSG(Name, field)           \
  struct Name {                              \
    std::vector<std::uint64_t> field;        \
    KELVO_CODEC_FIELDS(field)                \
    KELVO_MSG_EQ(Name)                       \
  };
#define KELVO_TEXT_MSG(Name, field) \
  struct Name {                     \
    std::string field;              \
    KELVO_CODEC_FIELDS(field)       \
    KELVO_MSG_EQ(Name)              \
  };

  struct Clock {
    double time;
    double time_scale;  // game seconds per real second
    KELVO_CODEC_FIELDS(time, time_scale)
    KELVO_MSG_EQ(Clock)
  };
  struct PlayerList {
    GamePhase phase;
    std::vector<PlayerEntry> players;  // sorted by name
    std::uint32_t players_needed;
    std::uint32_t max_players;
    KELVO_CODEC_FIELDS(phase, players, players_needed, max_players)
    KELVO_MSG_EQ(PlayerList)
  };
  struct GameStarted {
    double time;
    KELVO_CODEC_FIELDS(time)
    KELVO_MSG_EQ(GameStarted)
  };
  struct Pong {
    std::uint64_t nonce;
    KELVO_CODEC_FIELDS(nonce)
    KELVO_MSG_EQ(Pong)
  };
  KELVO_EMPTY_MSG(UnitsReset)
  struct Units {
    std::vector<UnitRecord> units;
    KELVO_CODEC_FIELDS(units)
    KELVO_MSG_EQ(Units)
  };
  KELVO_IDS_MSG(UnitsGone, ids)
  KELVO_EMPTY_MSG(VeinsReset)
  struct VeinAmounts {
    std::vector<VeinAmount> veins;
    KELVO_CODEC_FIELDS(veins)
    KELVO_MSG_EQ(VeinAmounts)
  };
  KELVO_IDS_MSG(VeinsDepleted, ids)
  KELVO_EMPTY_MSG(BuildingsReset)
  struct Buildings {
    std::vector<BuildingRecord> buildings;
    KELVO_CODEC_FIELDS(buildings)
    KELVO_MSG_EQ(Buildings)
  };
  KELVO_IDS_MSG(BuildingsGone, ids)
  KELVO_EMPTY_MSG(TreesReset)
  KELVO_IDS_MSG(TreesFelled, ids)   // tree cell keys
  KELVO_IDS_MSG(TreesRegrown, ids)  // tree cell keys
  KELVO_TEXT_MSG(OrderRefused, reason)
  struct TerritoryAssigned {
    Vec3 centre;    // unit vector
    double radius;  // game units
    KELVO_CODEC_FIELDS(centre, radius)
    KELVO_MSG_EQ(TerritoryAssigned)
  };
  struct Territories {
    std::vector<TerritoryEntry> entries;
    KELVO_CODEC_FIELDS(entries)
    KELVO_MSG_EQ(Territories)
  };
  struct TerritoriesGone {
    std::vector<PlayerId> players;
    KELVO_CODEC_FIELDS(players)
    KELVO_MSG_EQ(TerritoriesGone)
  };
  struct Settlements {
    std::vector<SettlementView> settlements;  // ascending settlement id
    KELVO_CODEC_FIELDS(settlements)
    KELVO_MSG_EQ(Settlements)
  };
  KELVO_IDS_MSG(SettlementsGone, ids)
  struct NavRegion {
    std::vector<NavCell> cells;
    KELVO_CODEC_FIELDS(cells)
    KELVO_MSG_EQ(NavRegion)
  };
  struct ServerLoading {
    LoadRow rivers;
    LoadRow veins;
    LoadRow nav_fine;  // cube faces of the fine grid, out of 6
    LoadRow nav_coarse;
    bool all_done() const { return rivers.done && veins.done && nav_fine.done && nav_coarse.done; }
    KELVO_CODEC_FIELDS(rivers, veins, nav_fine, nav_coarse)
    KELVO_MSG_EQ(ServerLoading)
  };
  KELVO_TEXT_MSG(Kicked, reason)
  struct GuildStatus {
    std::optional<GuildInfo> guild;  // absent: in no guild
    KELVO_CODEC_FIELDS(guild)
    KELVO_MSG_EQ(GuildStatus)
  };
  struct GuildInvite {
    std::string guild;
    std::string from;
    KELVO_CODEC_FIELDS(guild, from)
    KELVO_MSG_EQ(GuildInvite)
  };
  KELVO_TEXT_MSG(GuildFeedback, text)
  // One chat line, its fields directly after the tag.
  struct Chat {
    ChatRecord line;
    KELVO_CODEC_FIELDS(line)
    KELVO_MSG_EQ(Chat)
  };
  struct ChatHistory {
    std::vector<ChatRecord> lines;  // oldest first, at most 60
    KELVO_CODEC_FIELDS(lines)
    KELVO_MSG_EQ(ChatHistory)
  };
  struct SocialList {
    std::vector<SocialEntry> players;
    KELVO_CODEC_FIELDS(players)
    KELVO_MSG_EQ(SocialList)
  };
  KELVO_TEXT_MSG(Notice, text)
  // The balance record as pretty-printed JSON.
  KELVO_TEXT_MSG(Balance, json)
  // May hold several lines.
  KELVO_TEXT_MSG(ConsoleReply, text)
  struct CameraTo {
    std::string name;
    Vec3 position;
    KELVO_CODEC_FIELDS(name, position)
    KELVO_MSG_EQ(CameraTo)
  };
  struct Weather {
    std::vector<WeatherZone> zones;  // at most four
    KELVO_CODEC_FIELDS(zones)
    KELVO_MSG_EQ(Weather)
  };
#undef KELVO_MSG_EQ
#undef KELVO_EMPTY_MSG
#undef KELVO_IDS_MSG
#undef KELVO_TEXT_MSG

  using Variant =
      std::variant<Clock, PlayerList, GameStarted, Pong, UnitsReset, Units, UnitsGone, VeinsReset, VeinAmounts,
                   VeinsDepleted, BuildingsReset, Buildings, BuildingsGone, TreesReset, TreesFelled, TreesRegrown,
                   OrderRefused, TerritoryAssigned, Territories, TerritoriesGone, Settlements, SettlementsGone,
                   NavRegion, ServerLoading, Kicked, GuildStatus, GuildInvite, GuildFeedback, Chat, ChatHistory,
                   SocialList, Notice, Balance, ConsoleReply, CameraTo, Weather>;
  Variant msg;

  ServerMsg() = default;
  template <class T>
    requires std::is_constructible_v<Variant, T&&> && (!std::is_same_v<std::remove_cvref_t<T>, ServerMsg>)
  ServerMsg(T&& alt) : msg(std::forward<T>(alt)) {}

  std::uint32_t tag() const { return static_cast<std::uint32_t>(msg.index()); }
  // The variant's name ("Units"), for log lines about one message.
  std::string_view kind_name() const;

  // Appends the tag and the fields; cannot fail.
  void encode(codec::Writer& w) const { w.write(msg); }
  // Reads the tag (above 35: BadValue) and the variant's fields.
  static codec::Result<ServerMsg> decode(codec::Reader& r);
  // The complete frame of this message, refused (with an error the caller
  // logs) when the body would pass codec::MAX_FRAME_LEN: the client would
  // drop the whole connection on such a frame.
  kelvo::Result<codec::Bytes> encode_frame() const;

  friend bool operator==(const ServerMsg&, const ServerMsg&) = default;
};

inline constexpr std::uint32_t SERVER_MSG_VARIANTS = std::variant_size_v<ServerMsg::Variant>;
static_assert(SERVER_MSG_VARIANTS == 36);

// ---- batching ---------------------------------------------------------------

// Update and removal lists are cut into several messages of one variant so
// that no frame grows large.
inline constexpr std::size_t MAX_UNITS_PER_MSG = 1'500;
inline constexpr std::size_t MAX_UNIT_POINTS_PER_MSG = 20'000;
inline constexpr std::size_t MAX_UNITS_GONE_PER_MSG = 1'500;
inline constexpr std::size_t MAX_VEINS_PER_MSG = 4'000;
inline constexpr std::size_t MAX_BUILDINGS_PER_MSG = 2'000;
inline constexpr std::size_t MAX_BUILDINGS_GONE_PER_MSG = 2'000;
inline constexpr std::size_t MAX_TREES_PER_MSG = 4'000;
inline constexpr std::size_t MAX_CHAT_HISTORY = 60;

// Units: at most 1,500 per message and at most 20,000 path points in all; a
// new message starts when the current one is full or when the next unit's
// points would pass the point limit (a unit with more points goes alone).
// Every batch also stays within the frame limit; a unit too large for any
// frame goes alone, and encoding that message then fails.
std::vector<ServerMsg> batch_units(std::vector<UnitRecord> units);
std::vector<ServerMsg> batch_units_gone(std::vector<std::uint64_t> ids);
std::vector<ServerMsg> batch_vein_amounts(std::vector<VeinAmount> veins);
std::vector<ServerMsg> batch_veins_depleted(std::vector<std::uint64_t> ids);
// Buildings: at most 2,000 per message, and within the frame limit (a
// building's points come from the placing player).
std::vector<ServerMsg> batch_buildings(std::vector<BuildingRecord> buildings);
std::vector<ServerMsg> batch_buildings_gone(std::vector<std::uint64_t> ids);
std::vector<ServerMsg> batch_trees_felled(std::vector<std::uint64_t> ids);
std::vector<ServerMsg> batch_trees_regrown(std::vector<std::uint64_t> ids);

// ---- join sequence ----------------------------------------------------------

// What the server's world holds for a joining player, read under its lock.
struct JoinSnapshot {
  std::vector<ChatRecord> chat_backlog;  // the lines this player may read, oldest first
  std::string balance_json;
  double time = 0;
  double time_scale = 1;
  std::vector<WeatherZone> weather;
  ServerMsg::PlayerList players{};
  bool started = false;
  std::vector<TerritoryEntry> territories;
  std::optional<Territory> own_territory;
  std::vector<UnitRecord> units;
  std::vector<std::uint64_t> depleted_veins;
  std::vector<VeinAmount> vein_amounts;
  std::vector<std::uint64_t> felled_trees;
  std::vector<BuildingRecord> buildings;
};

// The messages of the join sequence, in order, for the joining client: chat
// backlog (the 60 most recent; only when there is one), balance, clock,
// weather (only with zones), player list, game started (only when started),
// territories (only when any), the player's territory (only when it has one),
// then the unit, vein (depleted ids, then amounts), tree and building
// snapshots, each starting with its reset. The caller also sends the player
// list to every other client and, for a player that was not connected, the
// arrival notice to everyone.
std::vector<ServerMsg> join_sequence(JoinSnapshot snapshot);

}  // namespace protocol
