/*
 * Answers the calls declared in pending.hpp without doing their work: most void calls change
 * nothing, admin_execute only logs the issuer, and the two queries return empty lists. Saving and
 * loading end in an error, so a caller that checks the result does not take the world for stored
 * or restored.
 */
#include "pending.hpp"

#include "kelvo/base/log.hpp"
#include "kelvo/server/persist.hpp"

namespace server::pending {

namespace {

constinit kelvo::log::Logger logger("kelvo_server");

}  // namespace

void roster_touch(World&, const PlayerId&, std::string_view, double) {}
void roster_mark_seen(World&, const PlayerId&) {}

std::vector<protocol::ChatRecord> chat_history_for(const World&, const PlayerId&) { return {}; }

std::vector<protocol::WeatherZone> weather_zones(const World&) { return {}; }

void countdown_tick(SharedWorld&) {}

void admin_execute(SharedWorld&, const PlayerId& issuer, protocol::AdminCommand) {
  logger->info("comando amministrativo di {} ignorato: non ancora disponibile", protocol::player_id_text(issuer));
}

kelvo::Result<void> save_world(World&, const std::filesystem::path&) {
  return kelvo::fail("salvataggio non ancora disponibile");
}

void roster_save(World&, const std::filesystem::path&) {}

kelvo::Result<void> load_world(World&, const std::filesystem::path& location) {
  auto header = persist::check_header(persist::world_file_of(location));
  // A bad header is reported with its own error; a good one still ends in the failure below.
  if (!header) return header;
  return kelvo::fail("lettura dei salvataggi non ancora disponibile");
}

void roster_load(World&, const std::filesystem::path&) {}
void chat_set_log_dir(World&, const std::filesystem::path&) {}

}  // namespace server::pending
