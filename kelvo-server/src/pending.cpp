#include "pending.hpp"

#include <fmt/format.h>

#include "kelvo/base/log.hpp"
#include "kelvo/server/nav/cell.hpp"
#include "kelvo/server/persist.hpp"

namespace server::pending {

namespace {

constinit kelvo::log::Logger logger("kelvo_server");

}  // namespace

protocol::ServerMsg::PlayerList player_list(const World& w) {
  protocol::ServerMsg::PlayerList list{};
  list.phase = w.started ? protocol::GamePhase::Started : protocol::GamePhase::Lobby;
  for (const auto& [pid, s] : w.sessions) {
    protocol::PlayerEntry e;
    e.id = pid;
    e.name = s.name;
    e.ready = s.capital.has_value();
    if (s.home) e.territory = protocol::Territory{s.home->centre, s.home->radius};
    e.capital = s.capital;
    e.loading = s.load_progress;
    list.players.push_back(std::move(e));
  }
  protocol::sort_player_entries(list.players);
  list.players_needed = w.settings.min_players;
  list.max_players = w.settings.max_players;
  return list;
}

void join_player(World& w, const PlayerId& player, bool takeover) {
  auto it = w.sessions.find(player);
  if (it == w.sessions.end()) return;
  PlayerSession& s = it->second;
  w.broadcast(protocol::ServerMsg{player_list(w)});
  if (w.started) s.send(protocol::ServerMsg::GameStarted{w.clock});
  std::vector<protocol::TerritoryEntry> zones;
  for (const auto& [pid, z] : w.home_zones) zones.push_back(protocol::make_territory_entry(pid, z.centre, z.radius));
  if (!zones.empty()) s.send(protocol::ServerMsg::Territories{std::move(zones)});
  if (s.home) s.send(protocol::ServerMsg::TerritoryAssigned{s.home->centre, s.home->radius});

  const std::optional<Vec3> c = s.view_center();
  s.send(protocol::ServerMsg::UnitsReset{});
  std::vector<protocol::UnitRecord> units;
  for (const auto& [id, u] : w.units) {
    if (u.owner == player ||
        (c && nav::dot(*c, u.path.position_at(w.clock, nav::PLANET_RADIUS_GU).position) >= VIEW_COS)) {
      units.push_back(u);
    }
  }
  s.known_units.clear();
  for (const auto& u : units) s.known_units.insert(UnitId{u.id});
  for (auto& m : protocol::batch_units(std::move(units))) s.send(std::move(m));
  s.send(protocol::ServerMsg::VeinsReset{});
  s.send(protocol::ServerMsg::TreesReset{});
  if (s.spectator) s.vision = {VisionCircle{{1, 0, 0}, -2.0}};
  s.send(protocol::ServerMsg::BuildingsReset{});
  std::vector<protocol::BuildingRecord> buildings;
  for (const auto& [id, b] : w.buildings) {
    if (b.owner == player || (c && nav::dot(*c, nav::normalise(b.position)) >= VIEW_COS)) buildings.push_back(b);
  }
  s.known_buildings.clear();
  for (const auto& b : buildings) s.known_buildings.insert(BuildingId{b.id});
  for (auto& m : protocol::batch_buildings(std::move(buildings))) s.send(std::move(m));
  w.world_dirty = true;
  if (!takeover) w.broadcast(protocol::ServerMsg::Notice{fmt::format("{} è entrato nel mondo", s.name)});
}

void roster_touch(World&, const PlayerId&, std::string_view, double) {}
void roster_mark_seen(World&, const PlayerId&) {}

std::vector<protocol::ChatRecord> chat_history_for(const World&, const PlayerId&) { return {}; }

std::vector<protocol::WeatherZone> weather_zones(const World&) { return {}; }

bool tree_index_ready(const nav::NavData&) { return true; }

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
  if (!header) return header;
  return kelvo::fail("lettura dei salvataggi non ancora disponibile");
}

void roster_load(World&, const std::filesystem::path&) {}
void chat_set_log_dir(World&, const std::filesystem::path&) {}

}  // namespace server::pending
