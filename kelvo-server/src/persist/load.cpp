#include "kelvo/server/persist/load.hpp"

#include <algorithm>
#include <cmath>
#include <system_error>

#include "kelvo/base/file.hpp"
#include "kelvo/base/log.hpp"
#include "kelvo/core/sphere.hpp"
#include "kelvo/server/nav/path.hpp"
#include "kelvo/server/persist/records.hpp"
#include "kelvo/server/persist/save.hpp"

namespace persist {

namespace {

constinit kelvo::log::Logger logger("kelvo_server::persist");
// The outcome of the restore at start is the server's own line.
constinit kelvo::log::Logger server_logger("kelvo_server");

namespace fs = std::filesystem;
using server::World;

bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

bool is_folder(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

void raise_above(std::uint64_t& counter, std::uint64_t id) {
  if (id != UINT64_MAX && counter < id + 1) counter = id + 1;
}

WorldFileV3 upgrade(WorldFileV2 v2) {
  WorldFileV3 v3;
  static_cast<WorldFileV2&>(v3) = std::move(v2);
  v3.next_guild_id = 1;
  return v3;
}

WorldFileV4 upgrade(WorldFileV3 v3) {
  WorldFileV4 v4;
  static_cast<WorldFileV3&>(v4) = std::move(v3);
  return v4;
}

void replace_overlays(World& world, const std::vector<VeinAmountPair>& veins,
                      const std::vector<FelledTreePair>& trees) {
  world.veins.clear_amounts();
  for (const auto& [id, amount] : veins) world.veins.set_amount(server::VeinId{id}, amount);
  world.felled_trees = server::FelledTrees{};
  for (const auto& [id, time] : trees) world.felled_trees.set(server::TreeId{id}, time);
  world.rebuild_felled_tiles();
}

void insert_unit(World& world, const protocol::UnitRecord& unit) {
  raise_above(world.next_unit_id, unit.id);
  world.units.insert(unit);
}

void insert_building(World& world, const protocol::BuildingRecord& building) {
  raise_above(world.next_building_id, building.id);
  world.buildings.insert(building, {});
}

// The unit cell index and the owner and interest indexes, from the loaded
// records.
void rebuild_spatial_index(World& world) {
  world.rebuild_owner_indexes();
  // Units on their way go back into the cell index of moving units, so that
  // a new building re-routes them.
  for (const auto& [id, u] : world.units) {
    if (u.path.points.size() < 2) continue;
    world.spatial_update(id, sphere::normalise_or_zero(u.path.points.back()), nav::path_cells(u.path.points));
  }
}

// The next save writes only what changes from now on.
void clear_save_marks(World& world) {
  world.save_marks.clear();
  world.settlement_links.clear_dirty();
}

// A settlement whose town hall is not in the save is dropped, and the links
// of its buildings and units with it: a link to no settlement would keep them
// out of every file the next saves write. Unlinked, they go with the world
// and the travellers.
void drop_links_to_dropped_settlements(World& world) {
  world.settlement_links.drop_links_outside(world.settlements);
}

kelvo::Result<void> load_settlement(World& world, const fs::path& path) {
  auto bytes = kelvo::read_file(path);
  if (!bytes) return kelvo::fail(std::move(bytes.error()));
  auto file = decode_settlement(*bytes, path);
  if (!file) return kelvo::fail(std::move(file.error()));
  restore_settlement(world, *file);
  return {};
}

kelvo::Result<void> load_directory(World& world, const fs::path& dir) {
  const fs::path world_path = dir / "world.ksave";
  auto bytes = kelvo::read_file(world_path);
  if (!bytes) return kelvo::fail(std::move(bytes.error()));
  auto file = decode_world(*bytes, world_path);
  if (!file) return kelvo::fail(std::move(file.error()));
  if (auto* v2 = std::get_if<WorldFileV2>(&*file)) {
    *file = upgrade(std::move(*v2));
    log_migration("save globale in v2: lo porto alla v3 (gilde vuote)");
  }
  if (auto* v3 = std::get_if<WorldFileV3>(&*file)) {
    *file = upgrade(std::move(*v3));
    log_migration("save globale in v3: lo porto alla v4 (nessun proprietario salvato, lo diventa il primo ingresso)");
  }
  restore_global(world, std::get<WorldFileV4>(*file));

  const fs::path overlays_path = dir / "overlays.ksave";
  if (is_file(overlays_path)) {
    auto obytes = kelvo::read_file(overlays_path);
    if (!obytes) return kelvo::fail(std::move(obytes.error()));
    auto overlays = decode_overlays(*obytes, overlays_path);
    if (!overlays) return kelvo::fail(std::move(overlays.error()));
    restore_overlays(world, *overlays);
  }

  const fs::path settlements_dir = dir / "settlements";
  if (is_folder(settlements_dir)) {
    std::error_code ec;
    fs::directory_iterator it(settlements_dir, ec);
    if (ec) return kelvo::fail(kelvo::Error::io(ec));
    std::vector<fs::path> files;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;  // an entry the listing cannot read ends nothing but itself
      const fs::path& p = it->path();
      if (p.filename().extension() == ".ksave") files.push_back(p);
    }
    std::sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) { return a.native() < b.native(); });
    for (const fs::path& p : files) {
      if (auto s = load_settlement(world, p); !s) return s;
    }
  }

  if (is_folder(dir / "travelers")) {
    for (int face = 0; face < 6; ++face) {
      const fs::path p = traveler_path(dir, face);
      if (!is_file(p)) continue;
      auto tbytes = kelvo::read_file(p);
      if (!tbytes) return kelvo::fail(std::move(tbytes.error()));
      auto travelers = decode_travelers(*tbytes, p);
      if (!travelers) return kelvo::fail(std::move(travelers.error()));
      restore_travelers(world, *travelers);
    }
  }

  finish_load(world);
  return {};
}

}  // namespace

void restore_overlays(World& world, const OverlayFile& file) {
  replace_overlays(world, file.vein_amounts, file.felled_trees);
}

void restore_settlement(World& world, const SettlementFile& file) {
  const server::SettlementId sid{file.id};
  for (const auto& b : file.buildings) {
    world.settlement_links.link_building(server::BuildingId{b.id}, sid);
    insert_building(world, b);
  }
  for (const auto& u : file.units) {
    world.settlement_links.link_unit(server::UnitId{u.id}, sid);
    insert_unit(world, u);
  }
  world.settlements.insert_or_assign(sid, settlement_from(file));
  restore_jobs(world, file.jobs);
}

void restore_travelers(World& world, const TravelerFile& file) {
  // Counted into the unit counter like every other loaded unit, so that a
  // new unit never takes a traveller's id.
  for (const auto& u : file.units) insert_unit(world, u);
  restore_jobs(world, file.jobs);
}

void finish_load(World& world) {
  // The links came from the files the records were read from; they are kept
  // as saved, never decided again from where the buildings stand.
  rebuild_spatial_index(world);
  world.sync_settlements();
  drop_links_to_dropped_settlements(world);
  clear_save_marks(world);
}

void restore_global(World& world, const WorldFileV4& r) {
  world.settings = r.config;
  world.time_scale = r.config.time_scale;
  world.clock = r.clock;
  world.started = r.phase == protocol::GamePhase::Started;
  world.player_names.clear();
  world.home_zones.clear();
  world.capital_positions.clear();
  for (const PlayerEntry& p : r.players) {
    world.player_names[p.id] = p.name;
    if (p.founding_area) world.home_zones[p.id] = server::HomeZone{p.founding_area->centre, p.founding_area->radius};
    if (p.position) world.capital_positions[p.id] = *p.position;
  }
  world.next_unit_id = r.next_unit_id == 0 ? 1 : r.next_unit_id;
  world.next_building_id = r.next_building_id == 0 ? 1 : r.next_building_id;
  for (const auto& b : r.buildings) insert_building(world, b);
  world.next_guild_id = r.next_guild_id == 0 ? 1 : r.next_guild_id;
  for (const GuildRecord& g : r.guilds) {
    raise_above(world.next_guild_id, g.id);
    world.guilds.restore(guild_from(g));
  }
  world.first_player = r.owner;
}

void restore_jobs(World& world, const std::vector<JobRecord>& jobs) {
  for (const JobRecord& j : jobs) {
    const server::UnitId unit{j.unit_id};
    world.job_states.assign(unit, job_state_from(j));
    // A time in the past, minus infinity (no pending event) or no number falls due at once.
    const bool later = std::isfinite(j.next_event_at) && j.next_event_at > world.clock;
    world.schedule(unit, later ? j.next_event_at : world.clock);
  }
}

kelvo::Result<void> load_single_file(World& world, const fs::path& path) {
  auto bytes = kelvo::read_file(path);
  if (!bytes) return kelvo::fail(std::move(bytes.error()));
  if (has_save_header(*bytes)) return kelvo::failf("{}: è già v2", path.string());
  auto v1 = decode_world_v1(*bytes);
  if (!v1) return kelvo::fail(std::move(v1.error()));
  log_migration(fmt::format("save v1 riconosciuto ({} unità, {} edifici): converto in v2", v1->units.size(),
                            v1->buildings.size()));
  WorldFileV4 global;
  global.config = v1->config;
  global.clock = v1->clock;
  global.phase = v1->phase;
  global.players = v1->players;
  global.next_unit_id = v1->next_unit_id;
  global.next_building_id = v1->next_building_id;
  global.next_guild_id = 1;
  restore_global(world, global);
  replace_overlays(world, v1->vein_amounts, v1->felled_trees);
  // That form had no settlement files: nothing is linked to a settlement, and
  // its buildings and units stay with the world and the travellers.
  for (const auto& b : v1->buildings) insert_building(world, b);
  for (const auto& u : v1->units) insert_unit(world, u);
  world.sync_settlements();
  world.refresh_all_territories();
  rebuild_spatial_index(world);
  world.sync_settlements();
  clear_save_marks(world);
  return {};
}

kelvo::Result<void> load_world(World& world, const fs::path& location) {
  if (is_file(location)) {
    // The saves made since an oldest save was converted lie beside it; they
    // are newer than the file and win.
    const fs::path converted = save_dir(location);
    if (is_file(converted / "world.ksave")) return load_directory(world, converted);
    return load_single_file(world, location);
  }
  return load_directory(world, location);
}

void log_migration(std::string_view message) { logger->info("{}", message); }

bool has_save(const fs::path& location) { return is_file(location) || is_file(location / "world.ksave"); }

void restore_at_start(World& world, const fs::path& location) {
  if (!has_save(location)) return;
  World loaded(world.settings);
  loaded.in_process = world.in_process;
  loaded.save_location = world.save_location;
  loaded.wall_clock = world.wall_clock;
  if (auto r = load_world(loaded, location); !r) {
    server_logger->warn("save illeggibile ({}); nuovo mondo", r.error().message());
    return;
  }
  world = std::move(loaded);
  server_logger->info("mondo ripristinato da {}", location.string());
}

}  // namespace persist
