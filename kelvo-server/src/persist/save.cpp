#include "kelvo/server/persist/save.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>
#include <set>
#include <system_error>

#include "kelvo/core/cube.hpp"
#include "kelvo/core/sphere.hpp"
#include "kelvo/server/persist/records.hpp"

namespace persist {

namespace {

namespace fs = std::filesystem;
using server::World;

kelvo::Result<void> errno_failure() { return kelvo::fail(kelvo::Error::from_errno(errno)); }

kelvo::Result<void> write_all(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno_failure();
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

kelvo::Result<void> write_atomic(const fs::path& target, std::span<const std::uint8_t> bytes) {
  if (target.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (ec) return kelvo::fail(kelvo::Error::io(ec));
  }
  fs::path tmp = target;
  tmp.replace_extension("tmp");
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return errno_failure();
  auto written = write_all(fd, bytes);
  if (::close(fd) != 0 && written) written = errno_failure();
  if (!written) return written;
  if (::rename(tmp.c_str(), target.c_str()) != 0) return errno_failure();
  return {};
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

WorldFileV3 world_record(const World& world) {
  WorldFileV3 f;
  f.config = world.settings;
  f.clock = world.clock;
  f.phase = world.started ? protocol::GamePhase::Started : protocol::GamePhase::Lobby;

  std::set<PlayerId> ids;
  for (const auto& [pid, name] : world.player_names) ids.insert(pid);
  for (const auto& [pid, s] : world.sessions) ids.insert(pid);
  f.players.reserve(ids.size());
  for (const PlayerId& pid : ids) {
    PlayerEntry e;
    e.id = pid;
    if (auto s = world.sessions.find(pid); s != world.sessions.end()) {
      e.name = s->second.name;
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
    if (!world.building_settlement.contains(id)) f.buildings.push_back(b);
  }
  for (const auto& [id, g] : world.guilds) f.guilds.push_back(guild_record(g));
  f.next_guild_id = world.next_guild_id;
  return f;
}

OverlayFile overlay_record(const World& world) {
  OverlayFile f;
  f.vein_amounts.reserve(world.vein_amounts.size());
  for (const auto& [id, amount] : world.vein_amounts) f.vein_amounts.emplace_back(id.value, amount);
  f.felled_trees.reserve(world.felled_trees.size());
  for (const auto& [id, time] : world.felled_trees) f.felled_trees.emplace_back(id.value, time);
  return f;
}

namespace {

void add_job(const World& world, server::UnitId unit, const std::map<server::UnitId, double>& next_events,
             std::vector<JobRecord>& out) {
  auto js = world.job_states.find(unit);
  if (js == world.job_states.end()) return;
  auto next = next_events.find(unit);
  const double at = next == next_events.end() ? -std::numeric_limits<double>::infinity() : next->second;
  out.push_back(job_record(unit, js->second, at));
}

// A settlement's buildings and units, each list in id order.
struct Members {
  std::vector<server::BuildingId> buildings;
  std::vector<server::UnitId> units;
};

// The members of the given settlements, in one pass over the owner links.
std::map<server::SettlementId, Members> members_of(const World& world, const std::set<server::SettlementId>& wanted) {
  std::map<server::SettlementId, Members> out;
  for (server::SettlementId id : wanted) out[id];
  for (const auto& [bid, sid] : world.building_settlement) {
    if (auto it = out.find(sid); it != out.end()) it->second.buildings.push_back(bid);
  }
  for (const auto& [uid, sid] : world.unit_settlement) {
    if (auto it = out.find(sid); it != out.end()) it->second.units.push_back(uid);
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
    if (world.unit_settlement.contains(uid)) continue;
    const sphere::Vec3 p = u.path.position_at(world.clock, sphere::PLANET_RADIUS).position;
    // A unit without a position (a path of no point) is filed on the first face.
    const std::size_t face =
        sphere::length(p) > 0.0 ? std::min<std::size_t>(cube::dir_to_face_uv(sphere::normalise(p)).face, 5) : 0;
    faces[face].units.push_back(u);
    add_job(world, uid, next_events, faces[face].jobs);
  }
  return faces;
}

kelvo::Result<void> save_world(World& world, const fs::path& dir) {
  if (world.world_dirty) {
    auto bytes = encode_world(WorldFile{world_record(world)});
    if (!bytes) return kelvo::fail(std::move(bytes.error()));
    if (auto w = write_atomic(dir / "world.ksave", *bytes); !w) return w;
  }
  if (world.overlays_dirty) {
    auto bytes = encode_overlays(overlay_record(world));
    if (!bytes) return kelvo::fail(std::move(bytes.error()));
    if (auto w = write_atomic(dir / "overlays.ksave", *bytes); !w) return w;
  }
  const auto members = members_of(world, world.dirty_settlements);
  // The event times of the units about to be written, and only theirs.
  std::set<server::UnitId> writing;
  for (const auto& [sid, m] : members) writing.insert(m.units.begin(), m.units.end());
  if (world.travellers_dirty) {
    for (const auto& [uid, u] : world.units) {
      if (!world.unit_settlement.contains(uid)) writing.insert(uid);
    }
  }
  const std::map<server::UnitId, double> next_events =
      writing.empty() ? std::map<server::UnitId, double>{} : next_event_times(world, &writing);
  for (const auto& [id, m] : members) {
    const fs::path target = settlement_path(dir, id.value);
    auto it = world.settlements.find(id);
    if (it == world.settlements.end()) {
      // A settlement that is gone loses its file; a file that never was is fine.
      std::error_code ignored;
      fs::remove(target, ignored);
      continue;
    }
    auto bytes = encode_settlement(assemble(world, it->second, m, next_events));
    if (!bytes) return kelvo::fail(std::move(bytes.error()));
    if (auto w = write_atomic(target, *bytes); !w) return w;
  }
  if (world.travellers_dirty) {
    const auto faces = traveler_records(world, next_events);
    for (int face = 0; face < 6; ++face) {
      auto bytes = encode_travelers(faces[static_cast<std::size_t>(face)]);
      if (!bytes) return kelvo::fail(std::move(bytes.error()));
      if (auto w = write_atomic(traveler_path(dir, face), *bytes); !w) return w;
    }
  }
  world.world_dirty = false;
  world.overlays_dirty = false;
  world.travellers_dirty = false;
  world.dirty_settlements.clear();
  return {};
}

}  // namespace persist
