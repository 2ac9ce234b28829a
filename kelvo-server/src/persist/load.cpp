#include "kelvo/server/persist/load.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <ctime>
#include <system_error>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "kelvo/base/file.hpp"
#include "kelvo/base/log.hpp"
#include "kelvo/core/sphere.hpp"
#include "kelvo/server/nav/path.hpp"
#include "kelvo/server/persist/records.hpp"
#include "kelvo/server/persist/save.hpp"

#include "files.hpp"

namespace persist {

namespace {

constinit kelvo::log::Logger logger("kelvo_server::persist");
// The outcome of the restore at start is the server's own line.
constinit kelvo::log::Logger server_logger("kelvo_server");

namespace fs = std::filesystem;
using server::World;

using files::file_error;
using files::look;
using files::sys;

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

// One save file whole; the error names it, as every error of a load does.
kelvo::Result<kelvo::Bytes> read_save_file(const fs::path& path) {
  auto bytes = kelvo::read_file(path);
  if (!bytes) return kelvo::fail(file_error(path, bytes.error()));
  return bytes;
}

// The settlement files of the folder, in path order, for a save that does
// not name its files. An entry that is no file to read (a folder, a link to
// nothing, a pipe that would stall the start) is skipped with a warning. A
// listing that fails, at once or part-way, fails the load: the settlements
// it left out would come back at a later start beside whatever was built
// over them meanwhile.
kelvo::Result<std::vector<fs::path>> settlement_files(const fs::path& folder) {
  auto names = files::names_in(folder);
  if (!names) return kelvo::fail(std::move(names.error()));
  std::vector<fs::path> found;
  for (const std::string& name : *names) {
    const fs::path p = folder / name;
    if (p.filename().extension() != ".ksave") continue;
    // A folder that lists but cannot be searched answers every look with
    // the system's refusal: the load stops rather than go on without them.
    auto kind = look(p, true);
    if (!kind && kind.error().code() == std::errc::too_many_symbolic_link_levels) {
      // A link that leads nowhere is no file to read, like one to nothing.
      logger->warn("{} saltato: {}", p.string(), std::generic_category().message(ELOOP));
      continue;
    }
    if (!kind) return kelvo::fail(std::move(kind.error()));
    if (!*kind || !S_ISREG(**kind)) {
      logger->warn("{} saltato: {}", p.string(),
                   !*kind                 ? std::generic_category().message(ENOENT)
                   : S_ISDIR(**kind) ? "è una cartella"
                                     : "non è un file regolare");
      continue;
    }
    found.push_back(p);
  }
  // The names came sorted: within one folder that is the path order.
  return found;
}

// A file the manifest names, read whole. One that is gone leaves the save
// without a part of its generation: that save does not load.
kelvo::Result<kelvo::Bytes> read_named(const fs::path& path) {
  auto kind = look(path, true);
  if (!kind) return kelvo::fail(std::move(kind.error()));
  if (!*kind) return kelvo::failf("{}: manca, ma {} lo nomina", path.string(), SAVE_MANIFEST);
  return read_save_file(path);
}

// Which files the load reads: those the manifest names, or, for a save
// written before saves named their files, those the folder holds.
struct Sources {
  std::optional<SaveManifest> manifest;
  bool names(const std::string& file) const { return manifest->files.contains(file); }
};

kelvo::Result<void> load_world_file(World& world, const fs::path& dir, const Sources& from) {
  const fs::path world_path = dir / "world.ksave";
  if (from.manifest && !from.names("world.ksave")) {
    return kelvo::failf("{}: manca, ma gli altri file del save ci sono", world_path.string());
  }
  auto bytes = from.manifest ? read_named(world_path) : read_save_file(world_path);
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
  return {};
}

// An optional file of the save, read whole: none when the manifest does not
// name it, or, without a manifest, when nothing lies there.
kelvo::Result<std::optional<kelvo::Bytes>> read_part(const fs::path& dir, const std::string& name, const Sources& from) {
  const fs::path path = dir / name;
  if (from.manifest && !from.names(name)) return std::optional<kelvo::Bytes>{};
  if (!from.manifest) {
    auto there = look(path, true);
    if (!there) return kelvo::fail(std::move(there.error()));
    if (!*there) return std::optional<kelvo::Bytes>{};
  }
  auto bytes = from.manifest ? read_named(path) : read_save_file(path);
  if (!bytes) return kelvo::fail(std::move(bytes.error()));
  return std::optional<kelvo::Bytes>(std::move(*bytes));
}

kelvo::Result<void> load_overlays(World& world, const fs::path& dir, const Sources& from) {
  auto bytes = read_part(dir, "overlays.ksave", from);
  if (!bytes) return kelvo::fail(std::move(bytes.error()));
  if (!*bytes) return {};
  auto overlays = decode_overlays(**bytes, dir / "overlays.ksave");
  if (!overlays) return kelvo::fail(std::move(overlays.error()));
  restore_overlays(world, *overlays);
  return {};
}

kelvo::Result<void> load_settlements(World& world, const fs::path& dir, const Sources& from) {
  std::vector<fs::path> paths;
  if (from.manifest) {
    // The manifest's order is the names' order: the path order.
    for (const std::string& name : from.manifest->files) {
      if (name.starts_with("settlements/")) paths.push_back(dir / name);
    }
  } else {
    const fs::path folder = dir / "settlements";
    auto is_folder = files::is_folder(folder);
    if (!is_folder) return kelvo::fail(std::move(is_folder.error()));
    if (*is_folder) {
      auto found = settlement_files(folder);
      if (!found) return kelvo::fail(std::move(found.error()));
      paths = std::move(*found);
    }
  }
  for (const fs::path& p : paths) {
    auto bytes = from.manifest ? read_named(p) : read_save_file(p);
    if (!bytes) return kelvo::fail(std::move(bytes.error()));
    auto file = decode_settlement(*bytes, p);
    if (!file) return kelvo::fail(std::move(file.error()));
    restore_settlement(world, *file);
  }
  return {};
}

kelvo::Result<void> load_travellers(World& world, const fs::path& dir, const Sources& from) {
  if (!from.manifest) {
    auto is_folder = files::is_folder(dir / "travelers");
    if (!is_folder) return kelvo::fail(std::move(is_folder.error()));
    if (!*is_folder) return {};
  }
  for (int face = 0; face < 6; ++face) {
    auto bytes = read_part(dir, fmt::format("travelers/{}.ksave", face), from);
    if (!bytes) return kelvo::fail(std::move(bytes.error()));
    if (!*bytes) continue;
    auto travelers = decode_travelers(**bytes, traveler_path(dir, face));
    if (!travelers) return kelvo::fail(std::move(travelers.error()));
    restore_travelers(world, *travelers);
  }
  return {};
}

kelvo::Result<void> load_directory(World& world, const fs::path& dir) {
  auto manifest = read_manifest(dir);
  if (!manifest) return kelvo::fail(std::move(manifest.error()));
  const Sources from{std::move(*manifest)};
  for (auto part : {load_world_file, load_overlays, load_settlements, load_travellers}) {
    if (auto r = part(world, dir, from); !r) return r;
  }
  finish_load(world);
  // A save written before saves named their files: its first save writes
  // every file and the manifest, so that from then on only those load.
  if (!from.manifest) world.mark_all_dirty();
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
  // as saved, never decided again from where the buildings stand. What the
  // load must change against the files (a settlement whose town hall is not
  // in the save goes, and its members are linked anew) is marked, so that
  // the first save writes it: the disk then holds the world as it runs.
  rebuild_spatial_index(world);
  clear_save_marks(world);
  world.sync_settlements();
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
  auto bytes = read_save_file(path);
  if (!bytes) return kelvo::fail(std::move(bytes.error()));
  if (has_save_header(*bytes)) return kelvo::failf("{}: è già v2", path.string());
  auto v1 = decode_world_v1(*bytes);
  if (!v1) return kelvo::fail(file_error(path, v1.error()));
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
  // That form had no settlement files, so no links: they are decided here as
  // a running game decides them, each building for the settlement around it
  // and each unit but a scout for its owner's nearest settlement, and the
  // town halls get their settlements.
  for (const auto& b : v1->buildings) insert_building(world, b);
  for (const auto& u : v1->units) insert_unit(world, u);
  world.sync_settlements();
  world.relink_all_buildings();
  world.relink_all_units();
  world.refresh_all_territories();
  rebuild_spatial_index(world);
  world.sync_settlements();
  clear_save_marks(world);
  return {};
}

namespace {

// Whether an error is the system's refusal (permission, I/O, a file of the
// wrong kind, space) rather than content that does not decode.
bool refused_by_the_system(const kelvo::Error& error) {
  const std::error_code code = error.code();
  return code && (code.category() == std::generic_category() || code.category() == std::system_category());
}

// Whether a save directory holds a world to load: a manifest that names
// world.ksave, or, without a manifest, a regular file world.ksave. A
// manifest whose text is no manifest is a save all the same, a damaged one:
// its load fails on it and keeps it aside, as it does any damaged file.
kelvo::Result<bool> directory_save_present(const fs::path& dir) {
  auto manifest = read_manifest(dir);
  if (!manifest && !refused_by_the_system(manifest.error())) return true;
  if (!manifest) return kelvo::fail(std::move(manifest.error()));
  if (*manifest) return (*manifest)->files.contains("world.ksave");
  return files::is_file(dir / "world.ksave");
}

}  // namespace

kelvo::Result<void> load_world(World& world, const fs::path& location) {
  auto kind = look(location, true);
  if (!kind) return kelvo::fail(std::move(kind.error()));
  if (*kind && S_ISREG(**kind)) {
    // The saves made since an oldest save was converted lie beside it; they
    // are newer than the file and win.
    fs::path converted = location;
    converted += ".d";
    auto saved_beside = directory_save_present(converted);
    if (!saved_beside) return kelvo::fail(std::move(saved_beside.error()));
    if (*saved_beside) return load_directory(world, converted);
    if (auto r = load_single_file(world, location); !r) return r;
    // Every file marked: the first save writes the whole world beside the
    // old file, with the manifest that names it; what an earlier server
    // left there is not named, and goes as a leftover.
    world.mark_all_dirty();
    return {};
  }
  return load_directory(world, location);
}

void log_migration(std::string_view message) { logger->info("{}", message); }

kelvo::Result<bool> save_present(const fs::path& location) {
  auto file = files::is_file(location);
  if (!file) return kelvo::fail(std::move(file.error()));
  if (*file) return true;
  return directory_save_present(location);
}

namespace {

// Whether the folder holds files of a world's save besides world.ksave: a
// new world saved there would write its low ids over them.
kelvo::Result<bool> has_world_files(const fs::path& dir) {
  auto manifest = read_manifest(dir);
  if (!manifest) return kelvo::fail(std::move(manifest.error()));
  if (*manifest) return !(*manifest)->files.empty();
  std::vector<fs::path> candidates{dir / "overlays.ksave"};
  for (int face = 0; face < 6; ++face) candidates.push_back(traveler_path(dir, face));
  for (const fs::path& p : candidates) {
    auto file = files::is_file(p);
    if (!file) return kelvo::fail(std::move(file.error()));
    if (*file) return true;
  }
  auto settlements = files::names_in(dir / "settlements");
  if (!settlements) return kelvo::fail(std::move(settlements.error()));
  return std::any_of(settlements->begin(), settlements->end(),
                     [](const std::string& name) { return fs::path(name).extension() == ".ksave"; });
}

// Every entry of the save directory that belongs to the world's save: what
// the loader reads, the manifest, and the journal and temporaries of a save
// cut short. world.ksave comes first: a start killed part-way through the
// move then finds the files still in place without it, and keeps them aside
// too (never a new world over them); moved last, it would be loaded with
// the files still beside it as a world that lost the others.
kelvo::Result<std::vector<fs::path>> save_entries(const fs::path& dir) {
  std::vector<fs::path> out;
  auto world = files::there(dir / "world.ksave");
  if (!world) return kelvo::fail(std::move(world.error()));
  if (*world) out.push_back(dir / "world.ksave");
  for (std::string_view name : {std::string_view("overlays.ksave"), std::string_view("settlements"),
                                std::string_view("travelers"), SAVE_JOURNAL, SAVE_MANIFEST}) {
    auto there = files::there(dir / name);
    if (!there) return kelvo::fail(std::move(there.error()));
    if (*there) out.push_back(dir / name);
  }
  auto names = files::names_in(dir);
  if (!names) return kelvo::fail(std::move(names.error()));
  for (const std::string& name : *names) {
    if (fs::path(name).extension() == ".tmp") out.push_back(dir / name);
  }
  return out;
}

// "<stem>.unreadable-YYYYMMDD-HHMMSS" in UTC, with "-<n>" from the second try on.
std::string unreadable_name(std::string_view stem, std::uint64_t now, int n) {
  const std::time_t t = static_cast<std::time_t>(std::min<std::uint64_t>(now, 253402300799));  // 9999-12-31
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  std::string name = fmt::format("{}.unreadable-{:04}{:02}{:02}-{:02}{:02}{:02}", stem, tm.tm_year + 1900,
                                 tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  if (n > 1) name += fmt::format("-{}", n);
  return name;
}

constexpr int ASIDE_TRIES = 100;

// Moves the whole save into a new folder beside it; where it lies now. All
// or nothing: when an entry will not move, those moved already go back (a
// save left half in place would load without them once the cause is fixed)
// and the folder goes.
kelvo::Result<fs::path> move_save_aside(const fs::path& dir, std::uint64_t now) {
  fs::path folder;
  for (int n = 1;; ++n) {
    folder = dir / unreadable_name("world", now, n);
    if (sys().mkdir(folder.c_str(), 0700) == 0) break;
    if (errno != EEXIST || n == ASIDE_TRIES) return kelvo::fail(file_error(folder, kelvo::Error::from_errno(errno)));
  }
  auto entries = save_entries(dir);
  if (!entries) {
    ::rmdir(folder.c_str());
    return kelvo::fail(std::move(entries.error()));
  }
  std::vector<fs::path> moved;
  for (const fs::path& entry : *entries) {
    if (sys().rename(entry.c_str(), (folder / entry.filename()).c_str(), 0) == 0) {
      moved.push_back(entry);
      continue;
    }
    kelvo::Error error = file_error(entry, kelvo::Error::from_errno(errno));
    std::vector<std::string> stuck;
    for (auto it = moved.rbegin(); it != moved.rend(); ++it) {
      if (sys().rename((folder / it->filename()).c_str(), it->c_str(), 0) != 0) {
        const int err = errno;
        stuck.push_back(fmt::format("{} ({})", (folder / it->filename()).string(), std::generic_category().message(err)));
      }
    }
    if (stuck.empty()) {
      ::rmdir(folder.c_str());
      (void)kelvo::sync_folder(dir);
      return kelvo::fail(std::move(error));
    }
    return kelvo::failf("{}; non tornati al loro posto: {}", error.message(), fmt::join(stuck, ", "));
  }
  if (auto s = kelvo::sync_folder(folder); !s) return kelvo::fail(file_error(folder, s.error()));
  if (auto s = kelvo::sync_folder(dir); !s) return kelvo::fail(file_error(dir, s.error()));
  return folder;
}

// A save the system will not let the start read, or a save cut short that
// cannot be finished, may be whole: the start stops, leaving every file as
// it is, and says what to fix.
kelvo::Error refuse_start(std::string_view what, const kelvo::Error& error, std::string_view fix) {
  server_logger->error("{}: {}; il server non parte, per non avviare un mondo nuovo sopra un save che può essere intero: "
                       "{}, poi riavvia",
                       what, error.message(), fix);
  return kelvo::Error(error.code(), fmt::format("{}: {}", what, error.message()));
}

constexpr std::string_view FIX_ACCESS =
    "rendi il file o la cartella leggibile al server (permessi, disco, file system montato)";
constexpr std::string_view FIX_JOURNAL =
    "togli la causa (permessi, attributi come chattr +i, spazio, disco); se il giornale o un suo file temporaneo è "
    "danneggiato, spostali fuori dalla cartella per caricare il save come è";

// A save that does not load is kept, whole, where no save of the new world
// can reach it; the start goes on with the new world only once it is safe.
kelvo::Result<void> keep_unreadable(const World& world, const fs::path& location, const fs::path& dir,
                                    const kelvo::Error& error) {
  const std::string& why = error.message();
  // The oldest single file is the one that failed when its folder holds no save.
  bool oldest = dir != location;
  for (const fs::path& p :
       {location, dir / "world.ksave", dir / fs::path(SAVE_JOURNAL), dir / fs::path(SAVE_MANIFEST)}) {
    if (!oldest) break;
    auto there = p == location ? files::is_file(p) : files::there(p);
    if (!there) return kelvo::fail(refuse_start("save non raggiungibile", there.error(), FIX_ACCESS));
    oldest = p == location ? *there : !*there;
  }
  if (oldest) {
    // An oldest save is never written: the new world's saves go beside it.
    server_logger->error("save illeggibile: {}; resta in {}, che nessun salvataggio tocca", why, location.string());
  } else {
    auto aside = move_save_aside(dir, world.wall_clock());
    if (!aside) {
      server_logger->error("save illeggibile: {}; non si sposta ({}): il server non parte, per non scriverci sopra",
                           why, aside.error().message());
      return kelvo::failf("save illeggibile ({}) e non spostabile: {}", why, aside.error().message());
    }
    server_logger->error("save illeggibile: {}; spostato intero in {}", why, aside->string());
  }
  server_logger->warn("save illeggibile ({}); nuovo mondo", why);
  return {};
}

}  // namespace

kelvo::Result<fs::path> move_aside(const fs::path& path, std::uint64_t now) {
  const fs::path dir = path.parent_path();
  const std::string stem = path.stem().string();
  const std::string extension = path.extension().string();
  for (int n = 1;; ++n) {
    const fs::path to = dir / (unreadable_name(stem, now, n) + extension);
    int err = ::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0 ? 0 : errno;
    if (err == EINVAL) {
      // A file system without renames that refuse to replace; nothing else
      // runs at start, so a look first does the same.
      auto taken = files::there(to);
      if (!taken) return kelvo::fail(std::move(taken.error()));
      err = *taken ? EEXIST : ::rename(path.c_str(), to.c_str()) == 0 ? 0 : errno;
    }
    if (err == 0) {
      if (auto s = kelvo::sync_folder(dir); !s) return kelvo::fail(std::move(s.error()));
      return to;
    }
    if (err != EEXIST || n == ASIDE_TRIES) return kelvo::fail(file_error(path, kelvo::Error::from_errno(err)));
  }
}

namespace {

// The files of the save's names that the manifest in force does not name:
// a settlement file that could not be deleted, one an older server left, a
// file put there by hand. None is ever loaded; once the start is whole they
// are removed, each with a line, and one that cannot be removed is named at
// every start. A save without a manifest has none (all its files load).
void remove_leftovers(const fs::path& dir) {
  auto manifest = read_manifest(dir);
  if (!manifest || !*manifest) return;
  std::vector<std::string> candidates;
  auto gather = [&]() -> kelvo::Result<void> {
    for (const char* name : {"world.ksave", "overlays.ksave"}) {
      if ((*manifest)->files.contains(name)) continue;
      auto there = files::there(dir / name);
      if (!there) return kelvo::fail(std::move(there.error()));
      if (*there) candidates.emplace_back(name);
    }
    for (const char* folder : {"settlements", "travelers"}) {
      auto names = files::names_in(dir / folder);
      if (!names) return kelvo::fail(std::move(names.error()));
      for (const std::string& name : *names) {
        if (fs::path(name).extension() == ".ksave") candidates.push_back(fmt::format("{}/{}", folder, name));
      }
    }
    return {};
  };
  if (auto found = gather(); !found) {
    logger->warn("file avanzati non cercati in {}: {}; non vengono caricati comunque", dir.string(),
                 found.error().message());
  }
  for (const std::string& name : candidates) {
    if ((*manifest)->files.contains(name)) continue;
    const fs::path p = dir / name;
    auto kind = look(p, false);
    if (!kind || !*kind || !S_ISREG(**kind)) {
      logger->warn("{}: non fa parte del salvataggio in vigore ({}) e non viene caricato; non è un file da togliere, "
                   "resta dov'è",
                   p.string(), SAVE_MANIFEST);
      continue;
    }
    if (sys().unlink(p.c_str()) == 0) {
      logger->info("{}: non fa parte del salvataggio in vigore ({}): rimosso", p.string(), SAVE_MANIFEST);
    } else {
      logger->warn("{}: non fa parte del salvataggio in vigore ({}) e non viene caricato; non rimosso: {}", p.string(),
                   SAVE_MANIFEST, std::generic_category().message(errno));
    }
  }
}

// Fixes the folder of the world's saves and tells them which save it holds
// now that the start is done with it; when the system will not say, the
// first save takes what it finds.
void settle_folder(World& world, const fs::path& location, const fs::path& dir) {
  keep_save_folder(world, location, dir);
  if (auto held = read_manifest(dir)) remember_saved(world, KnownSave{std::move(*held)});
}

}  // namespace

kelvo::Result<void> restore_at_start(World& world, const fs::path& location) {
  auto folder = save_dir(location);
  if (!folder) return kelvo::fail(refuse_start("save non raggiungibile", folder.error(), FIX_ACCESS));
  const fs::path dir = *folder;
  auto at = look(location, true);
  if (!at) return kelvo::fail(refuse_start("save non raggiungibile", at.error(), FIX_ACCESS));
  for (const fs::path& p : {dir, dir / "world.ksave", dir / fs::path(SAVE_MANIFEST)}) {
    if (auto kind = look(p, true); !kind) {
      return kelvo::fail(refuse_start("save non raggiungibile", kind.error(), FIX_ACCESS));
    }
  }
  const bool oldest_file = *at && S_ISREG(**at);
  if (!*at && dir != location) {
    // The oldest single file was moved or removed; the world it became
    // lies in its folder, and goes on there.
    server_logger->warn("{} non c'è più: il mondo si riprende da {}, dove si salvava, e lì continua", location.string(),
                        dir.string());
  }
  // A save cut short is finished (or its temporaries removed) before
  // anything reads the folder.
  if (auto ready = complete_interrupted_save(dir); !ready) {
    return kelvo::fail(refuse_start("salvataggio interrotto non completato", ready.error(), FIX_JOURNAL));
  }
  kelvo::Result<void> ready;
  auto present = oldest_file ? kelvo::Result<bool>(true) : directory_save_present(dir);
  if (!present) return kelvo::fail(refuse_start("save non leggibile", present.error(), FIX_ACCESS));
  if (!*present) {
    auto others = has_world_files(dir);
    if (!others) return kelvo::fail(refuse_start("save non leggibile", others.error(), FIX_ACCESS));
    if (!*others) {
      settle_folder(world, location, dir);
      return {};
    }
    ready = kelvo::failf("{}: manca, ma gli altri file del save ci sono", (dir / "world.ksave").string());
  }
  World loaded(world.settings);
  loaded.in_process = world.in_process;
  loaded.save_location = world.save_location;
  loaded.wall_clock = world.wall_clock;
  // An oldest file moved away leaves its folder to load as a save directory.
  if (ready) ready = load_world(loaded, oldest_file ? location : dir);
  if (!ready && refused_by_the_system(ready.error())) {
    return kelvo::fail(refuse_start("save non leggibile", ready.error(), FIX_ACCESS));
  }
  if (!ready) {
    if (auto kept = keep_unreadable(world, location, dir, ready.error()); !kept) return kept;
    settle_folder(world, location, dir);
    return {};
  }
  world = std::move(loaded);
  remove_leftovers(dir);
  settle_folder(world, location, dir);
  server_logger->info("mondo ripristinato da {}", location.string());
  return {};
}

}  // namespace persist
