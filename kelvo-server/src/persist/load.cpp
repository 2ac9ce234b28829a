#include "kelvo/server/persist/load.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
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

namespace persist {

namespace {

constinit kelvo::log::Logger logger("kelvo_server::persist");
// The outcome of the restore at start is the server's own line.
constinit kelvo::log::Logger server_logger("kelvo_server");

namespace fs = std::filesystem;
using server::World;

const kelvo::FileCalls& sys() { return kelvo::file_calls(); }

// What lies at a path: nothing (the error of a missing entry or folder),
// or its mode; the system's error, naming the path, when it will not say.
kelvo::Result<std::optional<mode_t>> look(const fs::path& p, bool follow = true) {
  struct stat st {};
  if (sys().stat(p.c_str(), &st, follow) == 0) return std::optional<mode_t>(st.st_mode);
  const int err = errno;
  if (err == ENOENT || err == ENOTDIR) return std::optional<mode_t>{};
  return kelvo::fail(kelvo::Error::from_errno(err, fmt::format("{}: {}", p.string(), std::generic_category().message(err))));
}

bool is_file(const fs::path& p) {
  auto kind = look(p);
  return kind && *kind && S_ISREG(**kind);
}

// Whether a save file is there to read: a missing one is not, anything else
// is read (and refused by the read when it is no file).
kelvo::Result<bool> present(const fs::path& p) {
  auto kind = look(p);
  if (!kind) return kelvo::fail(std::move(kind.error()));
  return kind->has_value();
}

// Whether a folder of the save is there: a file in its place is not.
kelvo::Result<bool> folder_present(const fs::path& p) {
  auto kind = look(p);
  if (!kind) return kelvo::fail(std::move(kind.error()));
  return *kind && S_ISDIR(**kind);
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

// The system's error about one file, naming it.
kelvo::Error file_error(const fs::path& p, const kelvo::Error& e) {
  return kelvo::Error::io(e.code(), fmt::format("{}: {}", p.string(), e.message()));
}

// One save file whole; the error names it, as every error of a load does.
kelvo::Result<kelvo::Bytes> read_save_file(const fs::path& path) {
  auto bytes = kelvo::read_file(path);
  if (!bytes) return kelvo::fail(file_error(path, bytes.error()));
  return bytes;
}

// The settlement files of the folder, in path order. An entry that is no
// file to read (a folder, a link to nothing, a pipe that would stall the
// start) is skipped with a warning. A listing that fails, at once or
// part-way, fails the load: the settlements it left out would come back at
// a later start beside whatever was built over them meanwhile.
kelvo::Result<std::vector<fs::path>> settlement_files(const fs::path& folder) {
  std::vector<fs::path> files;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path& p = it->path();
    if (p.filename().extension() != ".ksave") continue;
    // A folder that lists but cannot be searched answers every look with
    // the system's refusal: the load stops rather than go on without them.
    auto kind = look(p);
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
    files.push_back(p);
  }
  if (ec) return kelvo::fail(kelvo::Error::io(ec, fmt::format("{}: {}", folder.string(), ec.message())));
  std::sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) { return a.native() < b.native(); });
  return files;
}

kelvo::Result<void> load_settlement(World& world, const fs::path& path) {
  auto bytes = read_save_file(path);
  if (!bytes) return kelvo::fail(std::move(bytes.error()));
  auto file = decode_settlement(*bytes, path);
  if (!file) return kelvo::fail(std::move(file.error()));
  restore_settlement(world, *file);
  return {};
}

kelvo::Result<void> load_directory(World& world, const fs::path& dir) {
  const fs::path world_path = dir / "world.ksave";
  auto bytes = read_save_file(world_path);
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
  auto has_overlays = present(overlays_path);
  if (!has_overlays) return kelvo::fail(std::move(has_overlays.error()));
  if (*has_overlays) {
    auto obytes = read_save_file(overlays_path);
    if (!obytes) return kelvo::fail(std::move(obytes.error()));
    auto overlays = decode_overlays(*obytes, overlays_path);
    if (!overlays) return kelvo::fail(std::move(overlays.error()));
    restore_overlays(world, *overlays);
  }

  const fs::path settlements_dir = dir / "settlements";
  auto has_settlements = folder_present(settlements_dir);
  if (!has_settlements) return kelvo::fail(std::move(has_settlements.error()));
  if (*has_settlements) {
    auto files = settlement_files(settlements_dir);
    if (!files) return kelvo::fail(std::move(files.error()));
    for (const fs::path& p : *files) {
      if (auto s = load_settlement(world, p); !s) return s;
    }
  }

  auto has_travelers = folder_present(dir / "travelers");
  if (!has_travelers) return kelvo::fail(std::move(has_travelers.error()));
  if (*has_travelers) {
    for (int face = 0; face < 6; ++face) {
      const fs::path p = traveler_path(dir, face);
      auto there = present(p);
      if (!there) return kelvo::fail(std::move(there.error()));
      if (!*there) continue;
      auto tbytes = read_save_file(p);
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

namespace {

// After a conversion every file is marked, so that the first save writes the
// whole world beside the old file, and the files an earlier server left
// there for settlements this world does not hold go with it: the folder
// holds a world.ksave, and is loaded, only once that save is whole.
void mark_converted(World& world, const fs::path& converted) {
  world.mark_all_dirty();
  std::error_code ec;
  for (fs::directory_iterator it(converted / "settlements", ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    const fs::path& p = it->path();
    if (p.extension() != ".ksave") continue;
    const std::string stem = p.stem().string();
    std::uint64_t id = 0;
    const auto [end, err] = std::from_chars(stem.data(), stem.data() + stem.size(), id);
    if (err != std::errc{} || end != stem.data() + stem.size() || settlement_path(converted, id) != p) continue;
    world.settlement_links.mark_dirty(server::SettlementId{id});
  }
}

}  // namespace

kelvo::Result<void> load_world(World& world, const fs::path& location) {
  auto kind = look(location);
  if (!kind) return kelvo::fail(std::move(kind.error()));
  if (*kind && S_ISREG(**kind)) {
    // The saves made since an oldest save was converted lie beside it; they
    // are newer than the file and win.
    const fs::path converted = save_dir(location);
    auto saved_beside = present(converted / "world.ksave");
    if (!saved_beside) return kelvo::fail(std::move(saved_beside.error()));
    if (*saved_beside) return load_directory(world, converted);
    if (auto r = load_single_file(world, location); !r) return r;
    mark_converted(world, converted);
    return {};
  }
  return load_directory(world, location);
}

void log_migration(std::string_view message) { logger->info("{}", message); }

bool has_save(const fs::path& location) { return is_file(location) || is_file(location / "world.ksave"); }

namespace {

bool exists_here(const fs::path& p) {
  struct stat st {};
  return sys().stat(p.c_str(), &st, false) == 0;
}

// Whether the folder holds files of a world's save besides world.ksave: a
// new world saved there would write its low ids over them.
bool has_world_files(const fs::path& dir) {
  if (is_file(dir / "overlays.ksave")) return true;
  for (int face = 0; face < 6; ++face) {
    if (is_file(traveler_path(dir, face))) return true;
  }
  std::error_code ec;
  for (fs::directory_iterator it(dir / "settlements", ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (it->path().extension() == ".ksave") return true;
  }
  return false;
}

// Every entry of the save directory that belongs to the world's save: what
// the loader reads, and the journal and temporaries of a save cut short.
// world.ksave comes last: moved while others stay, it would leave them to be
// written over by a new world at the next start.
std::vector<fs::path> save_entries(const fs::path& dir) {
  std::vector<fs::path> out;
  for (std::string_view name : {std::string_view("overlays.ksave"), std::string_view("settlements"),
                                std::string_view("travelers"), SAVE_JOURNAL}) {
    if (exists_here(dir / name)) out.push_back(dir / name);
  }
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (it->path().extension() == ".tmp") out.push_back(it->path());
  }
  if (exists_here(dir / "world.ksave")) out.push_back(dir / "world.ksave");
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
  std::vector<fs::path> moved;
  for (const fs::path& entry : save_entries(dir)) {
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

// Whether an error is the system's refusal (permission, I/O, a file of the
// wrong kind, space) rather than content that does not decode.
bool refused_by_the_system(const kelvo::Error& error) {
  const std::error_code code = error.code();
  return code && (code.category() == std::generic_category() || code.category() == std::system_category());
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

// A save that does not load is kept, whole, where no save of the new world
// can reach it; the start goes on with the new world only once it is safe.
kelvo::Result<void> keep_unreadable(const World& world, const fs::path& location, const fs::path& dir,
                                    const kelvo::Error& error) {
  const std::string& why = error.message();
  if (is_file(location) && !exists_here(dir / "world.ksave") && !exists_here(dir / SAVE_JOURNAL)) {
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

constexpr std::string_view FIX_ACCESS =
    "rendi il file o la cartella leggibile al server (permessi, disco, file system montato)";
constexpr std::string_view FIX_JOURNAL =
    "togli la causa (permessi, attributi come chattr +i, spazio, disco); se il giornale o un suo file temporaneo è "
    "danneggiato, spostali fuori dalla cartella per caricare il save come è";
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
      err = exists_here(to) ? EEXIST : ::rename(path.c_str(), to.c_str()) == 0 ? 0 : errno;
    }
    if (err == 0) {
      if (auto s = kelvo::sync_folder(dir); !s) return kelvo::fail(std::move(s.error()));
      return to;
    }
    if (err != EEXIST || n == ASIDE_TRIES) return kelvo::fail(file_error(path, kelvo::Error::from_errno(err)));
  }
}

kelvo::Result<void> restore_at_start(World& world, const fs::path& location) {
  const fs::path dir = save_dir(location);
  for (const fs::path& p : {location, dir, dir / "world.ksave"}) {
    if (auto kind = look(p); !kind) return kelvo::fail(refuse_start("save non raggiungibile", kind.error(), FIX_ACCESS));
  }
  // A save cut short is finished (or its temporaries removed) before
  // anything reads the folder.
  if (auto ready = complete_interrupted_save(dir); !ready) {
    return kelvo::fail(refuse_start("salvataggio interrotto non completato", ready.error(), FIX_JOURNAL));
  }
  kelvo::Result<void> ready;
  if (!has_save(location)) {
    if (!has_world_files(dir)) return {};
    ready = kelvo::failf("{}: manca, ma gli altri file del save ci sono", (dir / "world.ksave").string());
  }
  World loaded(world.settings);
  loaded.in_process = world.in_process;
  loaded.save_location = world.save_location;
  loaded.wall_clock = world.wall_clock;
  if (ready) ready = load_world(loaded, location);
  if (!ready && refused_by_the_system(ready.error())) {
    return kelvo::fail(refuse_start("save non leggibile", ready.error(), FIX_ACCESS));
  }
  if (!ready) return keep_unreadable(world, location, dir, ready.error());
  world = std::move(loaded);
  server_logger->info("mondo ripristinato da {}", location.string());
  return {};
}

}  // namespace persist
