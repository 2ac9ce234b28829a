#pragma once
// The save files of a world. A save directory holds world.ksave (settings,
// clock, players, counters, the buildings of no settlement, guilds),
// overlays.ksave (vein amounts and felled trees), settlements/<id>.ksave (one
// settlement with its buildings, units and their jobs) and travelers/<face>.ksave
// (the units of no settlement standing on that cube face). Splitting the world
// lets a save rewrite only what changed.
//
// Every file is "KSAVE", a zero byte, the little-endian u16 version 1, then
// one record in the compact binary encoding, starting with its layout index;
// bytes after the record are ignored. Three layouts of world.ksave exist (the
// second adds guilds, the third the world's owner); the oldest saves are one
// headerless file holding WorldFileV1. The lists are written in the order they are given: the saver
// sorts them by id, so two saves of the same state are byte-identical.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "kelvo/base/codec.hpp"
#include "kelvo/base/error.hpp"
#include "kelvo/protocol/job_target.hpp"
#include "kelvo/protocol/records.hpp"
#include "kelvo/protocol/resource.hpp"
#include "kelvo/protocol/session.hpp"
#include "kelvo/server/config.hpp"

namespace persist {

using protocol::PlayerId;
using protocol::Vec3;

inline constexpr std::array<std::uint8_t, 6> SAVE_MAGIC = {'K', 'S', 'A', 'V', 'E', 0};
inline constexpr std::uint16_t SAVE_VERSION = 1;
inline constexpr std::size_t SAVE_HEADER_LEN = 8;

// Where the world lets a player found the capital.
struct FoundingArea {
  Vec3 centre{};
  double radius = 0;
  KELVO_CODEC_FIELDS(centre, radius)
  friend bool operator==(const FoundingArea&, const FoundingArea&) = default;
};

struct PlayerEntry {
  PlayerId id{};
  std::string name;
  std::optional<FoundingArea> founding_area;
  std::optional<Vec3> position;
  KELVO_CODEC_FIELDS(id, name, founding_area, position)
  friend bool operator==(const PlayerEntry&, const PlayerEntry&) = default;
};

struct GuildRecord {
  std::uint64_t id = 0;
  std::string name;
  PlayerId founder{};
  std::vector<PlayerId> members;
  std::vector<PlayerId> invites;
  KELVO_CODEC_FIELDS(id, name, founder, members, invites)
  friend bool operator==(const GuildRecord&, const GuildRecord&) = default;
};

using VeinAmountPair = std::pair<std::uint64_t, std::uint32_t>;
using FelledTreePair = std::pair<std::uint64_t, double>;
using IdCount = std::pair<std::uint64_t, std::uint32_t>;
using ResourceCount = std::pair<protocol::Resource, std::uint32_t>;
using ResourceValue = std::pair<protocol::Resource, double>;

// The world record without guilds (layout 0, read only).
struct WorldFileV2 {
  server::WorldConfig config;
  double clock = 0;
  protocol::GamePhase phase = protocol::GamePhase::Lobby;
  std::vector<PlayerEntry> players;
  std::uint64_t next_unit_id = 1;
  std::uint64_t next_building_id = 1;
  std::vector<protocol::BuildingRecord> buildings;
  KELVO_CODEC_FIELDS(config, clock, phase, players, next_unit_id, next_building_id, buildings)
  friend bool operator==(const WorldFileV2&, const WorldFileV2&) = default;
};

// The world record with guilds (layout 1, read only): layout 0 and the guilds.
struct WorldFileV3 : WorldFileV2 {
  std::vector<GuildRecord> guilds;
  std::uint64_t next_guild_id = 1;
  KELVO_CODEC_FIELDS(config, clock, phase, players, next_unit_id, next_building_id, buildings, guilds, next_guild_id)
  friend bool operator==(const WorldFileV3&, const WorldFileV3&) = default;
};

// The world record (layout 2, the one written): layout 1 and the world's
// owner, the first player admitted, who ranks as superadmin on a server
// without an account registry. Absent until somebody has joined; an older
// layout has none, and its first join after the load claims the world.
struct WorldFileV4 : WorldFileV3 {
  std::optional<PlayerId> owner;
  KELVO_CODEC_FIELDS(config, clock, phase, players, next_unit_id, next_building_id, buildings, guilds, next_guild_id,
                     owner)
  friend bool operator==(const WorldFileV4&, const WorldFileV4&) = default;
};

// The layout index is the alternative's index.
using WorldFile = std::variant<WorldFileV2, WorldFileV3, WorldFileV4>;

struct OverlayFile {
  std::vector<VeinAmountPair> vein_amounts;
  std::vector<FelledTreePair> felled_trees;
  KELVO_CODEC_FIELDS(vein_amounts, felled_trees)
  friend bool operator==(const OverlayFile&, const OverlayFile&) = default;
};

// One unit's job as saved: the job state's fields in save order and the time
// of the unit's earliest live event (minus infinity when it has none).
struct JobRecord {
  static constexpr std::uint32_t PHASES = 13;

  std::uint64_t unit_id = 0;
  protocol::JobTarget target{};
  std::uint8_t phase = 0;
  std::array<std::optional<std::uint64_t>, 5> refs{};
  std::optional<protocol::Resource> resource;
  std::uint32_t counter = 0;
  double value = 0;
  double next_event_at = 0;

  void encode(codec::Writer& w) const;
  bool codec_decode(codec::Reader& r);
  friend bool operator==(const JobRecord&, const JobRecord&) = default;
};

struct SettlementFile {
  std::uint64_t id = 0;
  PlayerId owner{};
  Vec3 centre{};
  std::vector<IdCount> counts_a;
  std::vector<IdCount> counts_b;
  std::vector<ResourceCount> resource_counts;  // by resource name
  std::uint32_t value_a = 0;
  std::uint32_t value_b = 0;
  double time_a = 0;
  std::vector<ResourceValue> resource_values;  // by resource name
  bool flag = false;
  double next_step_at = 0;
  std::uint32_t inhabitants = 0;
  std::uint32_t value_c = 0;
  std::uint32_t value_d = 0;
  float factor = 1.0f;
  std::vector<protocol::BuildingRecord> buildings;
  std::vector<protocol::UnitRecord> units;
  std::vector<JobRecord> jobs;
  KELVO_CODEC_FIELDS(id, owner, centre, counts_a, counts_b, resource_counts, value_a, value_b, time_a, resource_values,
                     flag, next_step_at, inhabitants, value_c, value_d, factor, buildings, units, jobs)
  friend bool operator==(const SettlementFile&, const SettlementFile&) = default;
};

struct TravelerFile {
  std::vector<protocol::UnitRecord> units;
  std::vector<JobRecord> jobs;
  KELVO_CODEC_FIELDS(units, jobs)
  friend bool operator==(const TravelerFile&, const TravelerFile&) = default;
};

// The oldest save: the whole save location, no header, no layout index.
struct WorldFileV1 {
  server::WorldConfig config;
  double clock = 0;
  protocol::GamePhase phase = protocol::GamePhase::Lobby;
  std::vector<PlayerEntry> players;
  std::vector<protocol::UnitRecord> units;
  std::uint64_t next_unit_id = 1;
  std::vector<VeinAmountPair> vein_amounts;
  std::vector<protocol::BuildingRecord> buildings;
  std::uint64_t next_building_id = 1;
  std::vector<FelledTreePair> felled_trees;
  KELVO_CODEC_FIELDS(config, clock, phase, players, units, next_unit_id, vein_amounts, buildings, next_building_id,
                     felled_trees)
  friend bool operator==(const WorldFileV1&, const WorldFileV1&) = default;
};

// ---- whole files -------------------------------------------------------------

// The header and body of each file. The error path of the compact encoding
// is kept for its callers, though an in-memory buffer never fails.
kelvo::Result<codec::Bytes> encode_world(const WorldFile& file);
kelvo::Result<codec::Bytes> encode_overlays(const OverlayFile& file);
kelvo::Result<codec::Bytes> encode_settlement(const SettlementFile& file);
kelvo::Result<codec::Bytes> encode_travelers(const TravelerFile& file);

// "{}: intestazione non riconosciuta" naming the file.
kelvo::Error header_error(const std::filesystem::path& path);
// Whether the bytes begin with a current header.
bool has_save_header(std::span<const std::uint8_t> bytes);

// Readers of a file's bytes (`path` names it in the header error). A file
// shorter than the header, with another magic or version, is refused with the
// header error; a body that does not decode with the codec's error. The world
// file takes layouts 0 to 2, the others only 0.
kelvo::Result<WorldFile> decode_world(std::span<const std::uint8_t> bytes, const std::filesystem::path& path);
kelvo::Result<OverlayFile> decode_overlays(std::span<const std::uint8_t> bytes, const std::filesystem::path& path);
kelvo::Result<SettlementFile> decode_settlement(std::span<const std::uint8_t> bytes,
                                                const std::filesystem::path& path);
kelvo::Result<TravelerFile> decode_travelers(std::span<const std::uint8_t> bytes, const std::filesystem::path& path);
// A whole headerless oldest save.
kelvo::Result<WorldFileV1> decode_world_v1(std::span<const std::uint8_t> bytes);

// The file names: settlements/<id>.ksave and travelers/<face>.ksave.
std::filesystem::path settlement_path(const std::filesystem::path& dir, std::uint64_t id);
std::filesystem::path traveler_path(const std::filesystem::path& dir, int face);

}  // namespace persist
