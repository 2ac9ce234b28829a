#include "kelvo/server/chat/roster.hpp"

#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "kelvo/base/file.hpp"
#include "kelvo/base/json_record.hpp"
#include "kelvo/base/log.hpp"
#include "kelvo/server/persist/load.hpp"
#include "kelvo/server/persist/save.hpp"

namespace server {

// A staff rank is written only for staff, so a user's entry reads as before.
// A first game time that is not known is left out rather than written as
// null, and read back (missing or null) as not known.
inline auto json_record(const PlayerMeta*) {
  return ::json::record<PlayerMeta>(
      "PlayerMeta", ::json::field("name", &PlayerMeta::name),
      ::json::field("first_game_time", &PlayerMeta::first_game_time).omit_none(),
      ::json::field("last_seen_unix", &PlayerMeta::last_seen_unix),
      ::json::field("staff_role", &PlayerMeta::staff_role).omit_none());
}

}  // namespace server

namespace roster {

namespace {

constinit kelvo::log::Logger logger("kelvo_server::chat");

using Entry = std::pair<std::array<std::uint8_t, 32>, server::PlayerMeta>;

// A time that is no finite number is not known: JSON has no number for it.
std::optional<double> known_time(std::optional<double> t) {
  if (t && !std::isfinite(*t)) return std::nullopt;
  return t;
}

}  // namespace

std::string to_json(const server::PlayerMap<server::PlayerMeta>& roster) {
  // The map is ordered by the ids' bytes: the file's order.
  std::vector<Entry> entries(roster.begin(), roster.end());
  for (auto& [id, meta] : entries) meta.first_game_time = known_time(meta.first_game_time);
  return json::to_pretty_text(entries);
}

kelvo::Result<server::PlayerMap<server::PlayerMeta>> from_json(std::string_view text) {
  auto entries = json::from_text<std::vector<Entry>>(text);
  if (!entries) return std::unexpected(std::move(entries.error()));
  server::PlayerMap<server::PlayerMeta> out;
  for (auto& [id, meta] : *entries) {
    meta.first_game_time = known_time(meta.first_game_time);
    out.insert_or_assign(id, std::move(meta));
  }
  return out;
}

namespace {

// A roster.json that cannot be read is kept beside it before anything can
// save the new roster over it: every player's join history is in it.
void keep_unreadable(server::World& world, const std::filesystem::path& path, const std::string& why) {
  logger->warn("anagrafica illeggibile ({}): riparto da vuota", why);
  auto aside = persist::move_aside(path, world.wall_clock());
  if (aside) {
    logger->error("anagrafica illeggibile: conservata in {}", aside->string());
    return;
  }
  world.chat_state.roster_file_kept = true;
  logger->error("anagrafica illeggibile e non spostabile ({}): non la salvo, per non scriverci sopra",
                aside.error().message());
}

}  // namespace

kelvo::Result<void> load(server::World& world, const std::filesystem::path& dir) {
  const std::filesystem::path path = dir / persist::ROSTER_FILE;
  auto text = kelvo::read_text_file(path);
  if (!text) {
    // No roster yet: the first save writes one.
    if (text.error().is_not_found()) return {};
    // A file the system refuses is no damaged file: kept aside, or replaced
    // by an empty roster, it would lose every player's history the moment
    // the refusal passed. The start stops, as it does for the world.
    const std::string why = fmt::format("{}: {}", path.string(), text.error().message());
    logger->error("anagrafica non leggibile: {}; il server non parte, per non salvare un'anagrafica vuota al suo "
                  "posto: rendi il file leggibile al server (permessi, disco, file system montato), poi riavvia",
                  why);
    return kelvo::fail(kelvo::Error::io(text.error().code(), fmt::format("anagrafica non leggibile: {}", why)));
  }
  auto roster = from_json(*text);
  if (!roster) {
    keep_unreadable(world, path, roster.error().message());
    return {};
  }
  world.chat_state.roster = std::move(*roster);
  logger->info("anagrafica: {} giocatori da {}", world.chat_state.roster.size(), path.string());
  return {};
}

std::optional<std::string> save_text(const server::World& world, const std::filesystem::path& dir) {
  if (world.chat_state.roster_file_kept) {
    logger->warn("anagrafica non salvata: {} illeggibile resta al suo posto", (dir / persist::ROSTER_FILE).string());
    return std::nullopt;
  }
  return to_json(world.chat_state.roster);
}

kelvo::Result<void> write(const std::filesystem::path& dir, std::string_view text) {
  const std::filesystem::path path = dir / persist::ROSTER_FILE;
  auto written = persist::write_atomic(path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  if (written) written = kelvo::sync_folder(dir);
  if (!written) {
    logger->warn("anagrafica non salvata: {}", written.error().message());
    return kelvo::failf("anagrafica non salvata: {}: {}", path.string(), written.error().message());
  }
  return {};
}

kelvo::Result<void> save(const server::World& world, const std::filesystem::path& dir) {
  auto text = save_text(world, dir);
  if (!text) return {};
  return write(dir, *text);
}

void touch(server::World& world, const server::PlayerId& player, std::string_view name, double game_time) {
  const std::uint64_t now = world.wall_clock();
  auto [it, fresh] = world.chat_state.roster.try_emplace(player);
  if (fresh) it->second.first_game_time = known_time(game_time);
  it->second.name = std::string(name);
  it->second.last_seen_unix = now;
}

void mark_seen(server::World& world, const server::PlayerId& player) {
  if (auto it = world.chat_state.roster.find(player); it != world.chat_state.roster.end()) {
    it->second.last_seen_unix = world.wall_clock();
  }
}

}  // namespace roster
