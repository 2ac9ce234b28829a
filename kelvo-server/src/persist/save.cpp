#include "kelvo/server/persist/save.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>
#include <set>
#include <system_error>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "kelvo/base/file.hpp"
#include "kelvo/base/log.hpp"
#include "kelvo/core/cube.hpp"
#include "kelvo/core/sphere.hpp"
#include "kelvo/server/persist/records.hpp"

namespace persist {

namespace {

namespace fs = std::filesystem;
using server::World;

constinit kelvo::log::Logger logger("kelvo_server::persist");

}  // namespace

kelvo::Result<void> write_atomic(const fs::path& target, std::span<const std::uint8_t> bytes) {
  if (target.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (ec) return kelvo::fail(kelvo::Error::io(ec));
  }
  fs::path tmp = target;
  tmp.replace_extension("tmp");
  return kelvo::write_file_atomic(target, bytes, {.sync = true, .temp_path = std::move(tmp)});
}

std::map<server::UnitId, double> next_event_times(const World& world) { return next_event_times(world, nullptr); }

std::map<server::UnitId, double> next_event_times(const World& world, const std::set<server::UnitId>* only) {
  std::map<server::UnitId, double> out;
  for (const server::ScheduledEvent& e : world.queue.events.entries()) {
    if (only != nullptr && !only->contains(e.id)) continue;
    if (world.queue.generation(e.id) != e.generation) continue;
    auto [it, fresh] = out.emplace(e.id, e.time);
    if (!fresh) it->second = std::min(it->second, e.time);
  }
  return out;
}

WorldFileV4 world_record(const World& world) {
  WorldFileV4 f;
  f.config = world.settings;
  f.clock = world.clock;
  f.phase = world.started ? protocol::GamePhase::Started : protocol::GamePhase::Lobby;

  std::set<PlayerId> ids;
  for (const auto& [pid, name] : world.player_names) ids.insert(pid);
  // A spectator watching now is no player of the world (one that played
  // before is kept by its name).
  for (const auto& [pid, s] : world.sessions) {
    if (!s.spectator) ids.insert(pid);
  }
  f.players.reserve(ids.size());
  for (const PlayerId& pid : ids) {
    PlayerEntry e;
    e.id = pid;
    // A player watching now keeps the name it played under.
    if (auto* s = world.sessions.find(pid); s != nullptr && !s->spectator) {
      e.name = s->name;
    } else if (auto n = world.player_names.find(pid); n != world.player_names.end()) {
      e.name = n->second;
    }
    if (auto z = world.home_zones.find(pid); z != world.home_zones.end()) {
      e.founding_area = FoundingArea{z->second.centre, z->second.radius};
    }
    e.position = world.player_position(pid);
    f.players.push_back(std::move(e));
  }

  f.next_unit_id = world.next_unit_id;
  f.next_building_id = world.next_building_id;
  for (const auto& [id, b] : world.buildings) {
    if (!world.settlement_links.building_linked(id)) f.buildings.push_back(b);
  }
  for (const auto& [id, g] : world.guilds) f.guilds.push_back(guild_record(g));
  f.next_guild_id = world.next_guild_id;
  f.owner = world.first_player;
  return f;
}

OverlayFile overlay_record(const World& world) {
  OverlayFile f;
  f.vein_amounts.reserve(world.veins.changed_amounts().size());
  for (const auto& [id, amount] : world.veins.changed_amounts()) f.vein_amounts.emplace_back(id.value, amount);
  f.felled_trees.reserve(world.felled_trees.size());
  for (const auto& [id, time] : world.felled_trees) f.felled_trees.emplace_back(id.value, time);
  return f;
}

namespace {

void add_job(const World& world, server::UnitId unit, const std::map<server::UnitId, double>& next_events,
             std::vector<JobRecord>& out) {
  const server::JobState* js = world.job_states.find(unit);
  if (js == nullptr) return;
  auto next = next_events.find(unit);
  const double at = next == next_events.end() ? -std::numeric_limits<double>::infinity() : next->second;
  out.push_back(job_record(unit, *js, at));
}

// A settlement's buildings and units, each list in id order.
struct Members {
  std::vector<server::BuildingId> buildings;
  std::vector<server::UnitId> units;
};

// The members of the given settlements.
std::map<server::SettlementId, Members> members_of(const World& world, const std::set<server::SettlementId>& wanted) {
  std::map<server::SettlementId, Members> out;
  for (server::SettlementId id : wanted) {
    const auto& buildings = world.settlement_links.buildings_of(id);
    const auto& units = world.settlement_links.units_of(id);
    out[id] = Members{{buildings.begin(), buildings.end()}, {units.begin(), units.end()}};
  }
  return out;
}

SettlementFile assemble(const World& world, const server::Settlement& settlement, const Members& members,
                        const std::map<server::UnitId, double>& next_events) {
  SettlementFile f = settlement_fields(settlement);
  // A link to a record that is gone is skipped.
  for (server::BuildingId bid : members.buildings) {
    if (const auto* b = world.buildings.find(bid)) f.buildings.push_back(*b);
  }
  for (server::UnitId uid : members.units) {
    const auto* u = world.units.find(uid);
    if (u == nullptr) continue;
    f.units.push_back(*u);
    add_job(world, uid, next_events, f.jobs);
  }
  return f;
}

}  // namespace

std::optional<SettlementFile> settlement_record(const World& world, server::SettlementId id,
                                                const std::map<server::UnitId, double>& next_events) {
  auto it = world.settlements.find(id);
  if (it == world.settlements.end()) return std::nullopt;
  return assemble(world, it->second, members_of(world, {id}).at(id), next_events);
}

std::array<TravelerFile, 6> traveler_records(const World& world, const std::map<server::UnitId, double>& next_events) {
  std::array<TravelerFile, 6> faces;
  for (const auto& [uid, u] : world.units) {
    if (world.settlement_links.unit_linked(uid)) continue;
    const sphere::Vec3 p = u.path.position_at(world.clock, sphere::PLANET_RADIUS).position;
    // A unit without a position (a path of no point) is filed on the first face.
    const std::size_t face =
        sphere::length(p) > 0.0 ? std::min<std::size_t>(cube::dir_to_face_uv(sphere::normalise(p)).face, 5) : 0;
    faces[face].units.push_back(u);
    add_job(world, uid, next_events, faces[face].jobs);
  }
  return faces;
}

namespace {

// What one save has changed in the folder so far, for the log of a save that
// stops half-way: the folder then holds these new files beside older ones.
struct SaveProgress {
  const fs::path& dir;
  std::vector<std::string> changed;
  std::vector<std::string> pending;
  bool wrote_settlement = false;
  bool wrote_traveller = false;

  std::string name_of(const fs::path& p) const { return p.lexically_relative(dir).generic_string(); }

  kelvo::Result<void> write(const fs::path& target, kelvo::Result<codec::Bytes> bytes) {
    auto written = bytes ? write_atomic(target, *bytes) : kelvo::Result<void>(kelvo::fail(std::move(bytes.error())));
    if (!written) return stopped(std::move(written.error()));
    std::erase(pending, name_of(target));
    changed.push_back(name_of(target));
    return {};
  }

  kelvo::Result<void> stopped(kelvo::Error error) const {
    auto list = [](const std::vector<std::string>& names) {
      return names.empty() ? std::string("nessuno") : fmt::format("{}", fmt::join(names, ", "));
    };
    logger->warn("salvataggio interrotto in {}: file già aggiornati: {}; file rimasti alla versione precedente: {}",
                 dir.string(), list(changed), list(pending));
    return kelvo::fail(std::move(error));
  }
};

}  // namespace

kelvo::Result<void> save_world(World& world, const fs::path& dir) {
  const auto members = members_of(world, world.settlement_links.dirty());
  SaveProgress progress{dir, {}, {}};
  // Everything this save means to write, in its order, for the log of a
  // save that stops early.
  if (world.save_marks.world_dirty()) progress.pending.push_back("world.ksave");
  if (world.save_marks.overlays_dirty()) progress.pending.push_back("overlays.ksave");
  for (const auto& [id, m] : members) progress.pending.push_back(progress.name_of(settlement_path(dir, id.value)));
  if (world.save_marks.travellers_dirty()) {
    for (int face = 0; face < 6; ++face) progress.pending.push_back(progress.name_of(traveler_path(dir, face)));
  }

  if (world.save_marks.world_dirty()) {
    if (auto w = progress.write(dir / "world.ksave", encode_world(WorldFile{world_record(world)})); !w) return w;
  }
  if (world.save_marks.overlays_dirty()) {
    if (auto w = progress.write(dir / "overlays.ksave", encode_overlays(overlay_record(world))); !w) return w;
  }
  // The event times of the units about to be written, and only theirs.
  std::set<server::UnitId> writing;
  for (const auto& [sid, m] : members) writing.insert(m.units.begin(), m.units.end());
  if (world.save_marks.travellers_dirty()) {
    for (const auto& [uid, u] : world.units) {
      if (!world.settlement_links.unit_linked(uid)) writing.insert(uid);
    }
  }
  const std::map<server::UnitId, double> next_events =
      writing.empty() ? std::map<server::UnitId, double>{} : next_event_times(world, &writing);
  // Settlement files that could not be deleted keep their mark: until a
  // later save removes them, a load would bring the settlement back.
  std::set<server::SettlementId> undeleted;
  std::optional<kelvo::Error> first_undeleted;
  for (const auto& [id, m] : members) {
    const fs::path target = settlement_path(dir, id.value);
    auto it = world.settlements.find(id);
    if (it == world.settlements.end()) {
      // A settlement that is gone loses its file; a file that never was is
      // fine. unlink, not remove: a folder of that name is not the save's.
      if (::unlink(target.c_str()) != 0 && errno != ENOENT) {
        const int err = errno;
        const std::string name = progress.name_of(target);
        kelvo::Error e = kelvo::Error::from_errno(err, fmt::format("{} non cancellato: {}", name,
                                                                   kelvo::Error::from_errno(err).message()));
        logger->warn("{}; riprovo al prossimo salvataggio", e.message());
        undeleted.insert(id);
        if (!first_undeleted) first_undeleted = std::move(e);
        continue;
      }
      std::erase(progress.pending, progress.name_of(target));
      progress.changed.push_back(fmt::format("{} (cancellato)", progress.name_of(target)));
      progress.wrote_settlement = true;
      continue;
    }
    if (auto w = progress.write(target, encode_settlement(assemble(world, it->second, m, next_events))); !w) return w;
    progress.wrote_settlement = true;
  }
  if (world.save_marks.travellers_dirty()) {
    const auto faces = traveler_records(world, next_events);
    for (int face = 0; face < 6; ++face) {
      if (auto w = progress.write(traveler_path(dir, face), encode_travelers(faces[static_cast<std::size_t>(face)])); !w) {
        return w;
      }
    }
    progress.wrote_traveller = true;
  }
  // The renames reach the device with their folders: until then a power cut
  // could undo some of them and not others.
  std::vector<fs::path> folders;
  if (!progress.changed.empty()) folders.push_back(dir);
  if (progress.wrote_settlement) folders.push_back(dir / "settlements");
  if (progress.wrote_traveller) folders.push_back(dir / "travelers");
  for (const fs::path& folder : folders) {
    if (auto synced = kelvo::sync_folder(folder); !synced) return progress.stopped(std::move(synced.error()));
  }
  world.save_marks.clear();
  world.settlement_links.mark_saved_except(std::move(undeleted));
  if (first_undeleted) return kelvo::fail(std::move(*first_undeleted));
  return {};
}

}  // namespace persist
