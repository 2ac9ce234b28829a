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
#include <type_traits>
#include <variant>

#include <fmt/format.h>

#include "kelvo/base/file.hpp"
#include "kelvo/base/log.hpp"
#include "kelvo/base/random.hpp"
#include "kelvo/core/cube.hpp"
#include "kelvo/core/sphere.hpp"
#include "kelvo/server/chat/roster.hpp"
#include "kelvo/server/persist/records.hpp"

#include "files.hpp"

namespace persist {

namespace {

namespace fs = std::filesystem;
using server::World;
using files::file_error;
using files::sys;

constinit kelvo::log::Logger logger("kelvo_server::persist");

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) sys().close(fd);
  }
};

kelvo::Error os_error(int err) { return kelvo::Error::from_errno(err); }

// A path below the save directory as the journal and the logs write it.
std::string relative_name(const fs::path& dir, const fs::path& p) { return p.lexically_relative(dir).generic_string(); }

// Creates the folder and its missing parents, owner-only; an existing one is
// fine (a file in the way fails later, at the first file made inside).
kelvo::Result<void> make_folders(const fs::path& folder) {
  if (folder.empty()) return {};
  auto is_folder = files::is_folder(folder);
  if (!is_folder) return kelvo::fail(std::move(is_folder.error()));
  if (*is_folder) return {};
  if (folder.has_parent_path() && folder.parent_path() != folder) {
    if (auto up = make_folders(folder.parent_path()); !up) return up;
  }
  if (sys().mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return kelvo::fail(os_error(errno));
  return {};
}

// "<stem>.<16 hex digits>.tmp" beside the target: a name the loader never
// reads and no other save uses.
kelvo::Result<fs::path> temporary_name(const fs::path& target) {
  auto random = kelvo::random_array<8>();
  if (!random) return kelvo::fail(std::move(random.error()));
  std::uint64_t n = 0;
  for (std::uint8_t b : *random) n = (n << 8) | b;
  return target.parent_path() / fmt::format("{}.{:016x}.tmp", target.stem().string(), n);
}

bool is_lower_hex(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

kelvo::Result<void> write_all(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = sys().write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return kelvo::fail(os_error(errno));
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

// Writes the bytes to a new temporary file beside the target and flushes it
// to the device. The file is created exclusively and never through a link,
// so nothing planted under its name is written or followed; it is readable
// by the owner only, like the save it becomes. A failure removes it, and
// names the target: the file the operator knows.
kelvo::Result<fs::path> write_temporary(const fs::path& target, std::span<const std::uint8_t> bytes) {
  for (int attempt = 0;; ++attempt) {
    auto tmp = temporary_name(target);
    if (!tmp) return tmp;
    Fd f;
    f.fd = sys().open(tmp->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (f.fd < 0) {
      if (errno == EEXIST && attempt < 8) continue;
      return kelvo::fail(file_error(target, os_error(errno)));
    }
    auto written = write_all(f.fd, bytes);
    if (written && sys().fsync(f.fd) != 0) written = kelvo::fail(os_error(errno));
    const int closed = sys().close(f.fd);
    f.fd = -1;
    if (written && closed != 0) written = kelvo::fail(os_error(errno));
    if (!written) {
      sys().unlink(tmp->c_str());
      return kelvo::fail(file_error(target, written.error()));
    }
    return tmp;
  }
}

kelvo::Result<void> rename_over(const fs::path& from, const fs::path& to) {
  if (sys().rename(from.c_str(), to.c_str(), 0) != 0) return kelvo::fail(file_error(to, os_error(errno)));
  return {};
}

// ---- the journal's and the manifest's names ----------------------------------

constexpr std::string_view JOURNAL_FIRST_LINE = "kelvo-save-journal 1";
constexpr std::string_view MANIFEST_FIRST_LINE = "kelvo-save-manifest 1";
constexpr std::string_view LAST_LINE = "end";
// The folders a save writes into, besides the save directory itself.
constexpr std::array<std::string_view, 2> SAVE_FOLDERS = {"settlements", "travelers"};

// A settlement id as settlement_path writes it: decimal, no leading zero.
bool is_id_text(std::string_view s) {
  if (s.empty() || s.size() > 20 || (s.size() > 1 && s[0] == '0')) return false;
  if (!std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
  return s.size() < 20 || s <= "18446744073709551615";
}

bool is_settlement_name(std::string_view name) {
  constexpr std::string_view prefix = "settlements/", suffix = ".ksave";
  if (!name.starts_with(prefix) || !name.ends_with(suffix)) return false;
  return is_id_text(name.substr(prefix.size(), name.size() - prefix.size() - suffix.size()));
}

// A world file of the save: what a manifest names.
bool is_save_file_name(std::string_view name) {
  if (name == "world.ksave" || name == "overlays.ksave" || is_settlement_name(name)) return true;
  return name.size() == 17 && name.starts_with("travelers/") && name[10] >= '0' && name[10] <= '5' &&
         name.substr(11) == ".ksave";
}

// What a journal renames: the world files, the roster and the manifest.
bool is_journal_target(std::string_view name) {
  return is_save_file_name(name) || name == ROSTER_FILE || name == SAVE_MANIFEST;
}

// "<folder>/<stem>.<16 lower-case hex digits>.tmp" for the target's folder and stem.
bool is_temporary_of(std::string_view target, std::string_view temporary) {
  const std::size_t slash = target.rfind('/');
  const std::string_view folder = slash == std::string_view::npos ? std::string_view{} : target.substr(0, slash + 1);
  const std::string_view file = target.substr(folder.size());
  const std::string_view stem = file.substr(0, file.rfind('.'));
  if (!temporary.starts_with(folder)) return false;
  std::string_view rest = temporary.substr(folder.size());
  if (!rest.starts_with(stem) || !rest.ends_with(".tmp")) return false;
  rest = rest.substr(stem.size(), rest.size() - stem.size() - 4);
  return rest.size() == 17 && rest[0] == '.' && is_lower_hex(rest.substr(1));
}

// A temporary file of a save, its journal's or the roster's: "<stem>.tmp" (as
// the saves before the journal named them) or "<stem>.<anything>.tmp".
bool is_temporary_name(std::string_view name) { return name.ends_with(".tmp") && name.size() > 4 && name[0] != '.'; }

// The lines of a text of ours between its first line and "end", each ended
// by a line feed; nothing may follow "end".
kelvo::Result<std::vector<std::string_view>> body_lines(std::string_view text, std::string_view first,
                                                        std::string_view not_ours, std::string_view cut_short) {
  std::vector<std::string_view> out;
  std::size_t line_no = 0;
  bool ended = false;
  while (!text.empty()) {
    const std::size_t eol = text.find('\n');
    if (eol == std::string_view::npos) return kelvo::failf("riga {} senza fine", line_no + 1);
    const std::string_view line = text.substr(0, eol);
    text.remove_prefix(eol + 1);
    ++line_no;
    if (ended) return kelvo::failf("riga {} dopo la fine", line_no);
    if (line_no == 1) {
      if (line != first) return kelvo::fail(std::string(not_ours));
      continue;
    }
    if (line == LAST_LINE) {
      ended = true;
      continue;
    }
    out.push_back(line);
  }
  if (!ended) return kelvo::fail(std::string(cut_short));
  return out;
}

// Flushes the save directory and those of its folders that exist.
kelvo::Result<void> sync_named(const fs::path& folder) {
  if (auto s = kelvo::sync_folder(folder); !s) return kelvo::fail(file_error(folder, s.error()));
  return {};
}

kelvo::Result<void> sync_save_folders(const fs::path& dir) {
  if (auto s = sync_named(dir); !s) return s;
  for (std::string_view folder : SAVE_FOLDERS) {
    auto there = files::is_folder(dir / folder);
    if (!there) return kelvo::fail(std::move(there.error()));
    if (!*there) continue;
    if (auto s = sync_named(dir / folder); !s) return s;
  }
  return {};
}

// Deletes a gone settlement's file; the error when it stays. A file that
// never was is fine. unlink, not remove: a folder of that name is not the
// save's.
std::optional<kelvo::Error> delete_settlement_file(const fs::path& dir, std::string_view name) {
  if (sys().unlink((dir / name).c_str()) == 0 || errno == ENOENT) return std::nullopt;
  const int err = errno;
  return kelvo::Error::from_errno(err, fmt::format("{} non cancellato: {}", name, os_error(err).message()));
}

// Whether a temporary a journal names holds a whole file of its target's
// kind: the journal is written once its temporaries are on the device, so
// one that does not decode was damaged since, and renaming it over its
// target would put a damaged file where a whole one may lie.
kelvo::Result<void> check_temporary(const fs::path& dir, const SaveJournal::Rename& r) {
  const fs::path path = dir / r.temporary;
  auto bytes = kelvo::read_file(path);
  if (!bytes) return kelvo::fail(file_error(path, bytes.error()));
  kelvo::Result<void> decoded;
  auto check = [&](const auto& result) {
    if (!result) decoded = kelvo::fail(kelvo::Error(result.error().code(), result.error().message()));
  };
  const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  if (r.target == "world.ksave") {
    check(decode_world(*bytes, path));
  } else if (r.target == "overlays.ksave") {
    check(decode_overlays(*bytes, path));
  } else if (r.target.starts_with("settlements/")) {
    check(decode_settlement(*bytes, path));
  } else if (r.target.starts_with("travelers/")) {
    check(decode_travelers(*bytes, path));
  } else if (r.target == ROSTER_FILE) {
    if (auto roster = roster::from_json(text); !roster) {
      decoded = kelvo::failf("{}: {}", path.string(), roster.error().message());
    }
  } else if (auto manifest = parse_manifest(text); !manifest) {
    decoded = kelvo::failf("{}: {}", path.string(), manifest.error().message());
  }
  return decoded;
}

// Completes the save a journal names; false when there is no journal. Every
// rename is checked before any is made: a temporary still there must decode,
// and one that is gone must have left its target (renamed already). A
// journal that fails either check is not carried out: its deletions could
// take away a file that the old save still needs. A temporary or a target
// the system will not tell about stops it too: taken for gone, it would mix
// the old save's files with the new one's.
kelvo::Result<bool> complete_journal(const fs::path& dir) {
  const fs::path path = dir / SAVE_JOURNAL;
  auto text = kelvo::read_text_file(path);
  if (!text) {
    if (text.error().is_not_found()) return false;
    return kelvo::fail(file_error(path, text.error()));
  }
  auto journal = parse_journal(*text);
  if (!journal) return kelvo::failf("{}: {}", path.string(), journal.error().message());
  std::vector<const SaveJournal::Rename*> pending;
  for (const SaveJournal::Rename& r : journal->renames) {
    auto temporary = files::there(dir / r.temporary);
    if (!temporary) return kelvo::fail(std::move(temporary.error()));
    if (*temporary) {
      if (auto whole = check_temporary(dir, r); !whole) return kelvo::fail(std::move(whole.error()));
      pending.push_back(&r);
      continue;
    }
    auto target = files::there(dir / r.target);
    if (!target) return kelvo::fail(std::move(target.error()));
    if (!*target) {
      return kelvo::failf("{}: né {} né {} ci sono: il giornale non si completa alla cieca", path.string(),
                          r.temporary, r.target);
    }
  }
  for (const SaveJournal::Rename* r : pending) {
    if (auto moved = rename_over(dir / r->temporary, dir / r->target); !moved) return kelvo::fail(std::move(moved.error()));
  }
  for (const std::string& name : journal->deletions) {
    if (auto kept = delete_settlement_file(dir, name)) logger->warn("{}; il file resta", kept->message());
  }
  if (auto s = sync_save_folders(dir); !s) return kelvo::fail(std::move(s.error()));
  if (sys().unlink(path.c_str()) != 0) return kelvo::fail(file_error(path, os_error(errno)));
  if (auto s = sync_named(dir); !s) return kelvo::fail(std::move(s.error()));
  return true;
}

}  // namespace

kelvo::Result<void> write_atomic(const fs::path& target, std::span<const std::uint8_t> bytes) {
  if (target.has_parent_path()) {
    if (auto made = make_folders(target.parent_path()); !made) return made;
  }
  auto tmp = write_temporary(target, bytes);
  if (!tmp) return kelvo::fail(std::move(tmp.error()));
  if (auto moved = rename_over(*tmp, target); !moved) {
    sys().unlink(tmp->c_str());
    return moved;
  }
  return {};
}

std::string journal_text(const SaveJournal& journal) {
  std::string out = fmt::format("{}\n", JOURNAL_FIRST_LINE);
  for (const SaveJournal::Rename& r : journal.renames) out += fmt::format("rename {} {}\n", r.target, r.temporary);
  for (const std::string& d : journal.deletions) out += fmt::format("delete {}\n", d);
  out += fmt::format("{}\n", LAST_LINE);
  return out;
}

kelvo::Result<SaveJournal> parse_journal(std::string_view text) {
  auto lines = body_lines(text, JOURNAL_FIRST_LINE, "non è un giornale di salvataggio", "giornale troncato");
  if (!lines) return kelvo::fail(std::move(lines.error()));
  SaveJournal out;
  std::set<std::string_view> targets;
  std::size_t line_no = 1;
  for (const std::string_view line : *lines) {
    ++line_no;
    auto bad = [&] { return kelvo::failf("riga {} non valida: {}", line_no, line); };
    if (line.starts_with("rename ")) {
      const std::string_view args = line.substr(7);
      const std::size_t space = args.find(' ');
      if (space == std::string_view::npos || !out.deletions.empty()) return bad();
      const std::string_view target = args.substr(0, space), temporary = args.substr(space + 1);
      if (!is_journal_target(target) || !is_temporary_of(target, temporary) || !targets.insert(target).second) {
        return bad();
      }
      out.renames.push_back({std::string(target), std::string(temporary)});
    } else if (line.starts_with("delete ")) {
      const std::string_view target = line.substr(7);
      if (!is_settlement_name(target) || !targets.insert(target).second) return bad();
      out.deletions.emplace_back(target);
    } else {
      return bad();
    }
  }
  return out;
}

std::string manifest_text(const SaveManifest& manifest) {
  std::string out = fmt::format("{}\n", MANIFEST_FIRST_LINE);
  if (manifest.generation) out += fmt::format("generation {:016x}\n", *manifest.generation);
  for (const std::string& f : manifest.files) out += fmt::format("file {}\n", f);
  out += fmt::format("{}\n", LAST_LINE);
  return out;
}

kelvo::Result<SaveManifest> parse_manifest(std::string_view text) {
  auto lines = body_lines(text, MANIFEST_FIRST_LINE, "non è un elenco dei file del salvataggio", "elenco troncato");
  if (!lines) return kelvo::fail(std::move(lines.error()));
  SaveManifest out;
  std::size_t line_no = 1;
  for (const std::string_view line : *lines) {
    ++line_no;
    if (line.starts_with("generation ") && line_no == 2) {
      const std::string_view hex = line.substr(11);
      if (hex.size() != 16 || !is_lower_hex(hex)) return kelvo::failf("riga {} non valida: {}", line_no, line);
      std::uint64_t n = 0;
      for (char c : hex) n = (n << 4) | static_cast<std::uint64_t>(c <= '9' ? c - '0' : c - 'a' + 10);
      out.generation = n;
      continue;
    }
    const std::string_view name = line.starts_with("file ") ? line.substr(5) : std::string_view{};
    if (!is_save_file_name(name) || !out.files.emplace(name).second) {
      return kelvo::failf("riga {} non valida: {}", line_no, line);
    }
  }
  return out;
}

kelvo::Result<std::optional<SaveManifest>> read_manifest(const fs::path& dir) {
  const fs::path path = dir / SAVE_MANIFEST;
  auto text = kelvo::read_text_file(path);
  if (!text) {
    // Nothing there, or no folder on the way to it: no manifest.
    if (text.error().is_not_found() || text.error().code() == std::errc::not_a_directory) {
      return std::optional<SaveManifest>{};
    }
    return kelvo::fail(file_error(path, text.error()));
  }
  auto manifest = parse_manifest(*text);
  if (!manifest) return kelvo::failf("{}: {}", path.string(), manifest.error().message());
  return std::optional<SaveManifest>(std::move(*manifest));
}

kelvo::Result<void> complete_interrupted_save(const fs::path& dir) {
  auto is_folder = files::is_folder(dir);
  if (!is_folder) return kelvo::fail(std::move(is_folder.error()));
  if (!*is_folder) return {};
  auto completed = complete_journal(dir);
  if (!completed) return kelvo::fail(std::move(completed.error()));
  if (*completed) logger->info("salvataggio interrotto portato a termine in {}", dir.string());
  // Temporaries without a journal: a save that stopped before it changed anything.
  std::size_t removed = 0;
  std::vector<fs::path> folders{dir};
  for (std::string_view folder : SAVE_FOLDERS) folders.push_back(dir / folder);
  for (const fs::path& folder : folders) {
    auto names = files::names_in(folder);
    if (!names) return kelvo::fail(std::move(names.error()));
    for (const std::string& name : *names) {
      if (!is_temporary_name(name)) continue;
      const fs::path p = folder / name;
      auto kind = files::look(p, false);
      if (!kind) return kelvo::fail(std::move(kind.error()));
      if (!*kind || !S_ISREG(**kind)) continue;
      if (sys().unlink(p.c_str()) == 0) {
        ++removed;
      } else {
        logger->warn("temporaneo {} non rimosso: {}", p.string(), os_error(errno).message());
      }
    }
  }
  if (removed > 0) logger->info("{} file temporanei di un salvataggio interrotto rimossi da {}", removed, dir.string());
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

void SaveMarksTaken::merge(const SaveMarksTaken& other) {
  world = world || other.world;
  overlays = overlays || other.overlays;
  travellers = travellers || other.travellers;
  settlements.insert(other.settlements.begin(), other.settlements.end());
  everything = everything || other.everything;
}

SaveMarksTaken take_marks(World& world) {
  SaveMarksTaken taken{world.save_marks.world_dirty(), world.save_marks.overlays_dirty(),
                       world.save_marks.travellers_dirty(), world.settlement_links.dirty()};
  world.save_marks.clear();
  world.settlement_links.clear_dirty();
  return taken;
}

void put_back_marks(World& world, const SaveMarksTaken& marks) {
  if (marks.everything) world.mark_all_dirty();
  if (marks.world) world.save_marks.mark_world();
  if (marks.overlays) world.save_marks.mark_overlays();
  if (marks.travellers) world.save_marks.mark_travellers();
  for (server::SettlementId id : marks.settlements) world.settlement_links.mark_dirty(id);
}

SaveSnapshot snapshot_world(World& world, const fs::path& dir) {
  SaveSnapshot snap;
  snap.dir = dir;
  snap.marks = take_marks(world);
  // The clock moves on without marking the world file, which holds it and
  // the counters the other files are read against: a save that writes any
  // of them writes it too, or a start would pair them with an older save's
  // clock and leave them waiting for a time they had already seen.
  if (snap.marks.overlays || snap.marks.travellers || !snap.marks.settlements.empty()) snap.marks.world = true;
  const SaveMarksTaken& marks = snap.marks;
  snap.whole = marks.world && marks.overlays && marks.travellers &&
               std::all_of(world.settlements.begin(), world.settlements.end(),
                           [&](const auto& s) { return marks.settlements.contains(s.first); });
  const auto members = members_of(world, marks.settlements);
  if (marks.world) snap.files.push_back({dir / "world.ksave", WorldFile{world_record(world)}});
  if (marks.overlays) snap.files.push_back({dir / "overlays.ksave", overlay_record(world)});
  // The event times of the units about to be written, and only theirs.
  std::set<server::UnitId> writing;
  for (const auto& [sid, m] : members) writing.insert(m.units.begin(), m.units.end());
  if (marks.travellers) {
    for (const auto& [uid, u] : world.units) {
      if (!world.settlement_links.unit_linked(uid)) writing.insert(uid);
    }
  }
  const std::map<server::UnitId, double> next_events =
      writing.empty() ? std::map<server::UnitId, double>{} : next_event_times(world, &writing);
  for (const auto& [id, m] : members) {
    auto it = world.settlements.find(id);
    if (it == world.settlements.end()) {
      snap.gone.push_back(id);
      continue;
    }
    snap.files.push_back({settlement_path(dir, id.value), assemble(world, it->second, m, next_events)});
  }
  if (marks.travellers) {
    auto faces = traveler_records(world, next_events);
    for (int face = 0; face < 6; ++face) {
      snap.files.push_back({traveler_path(dir, face), std::move(faces[static_cast<std::size_t>(face)])});
    }
  }
  return snap;
}

namespace {

kelvo::Result<codec::Bytes> encode_record(const SaveSnapshot::Record& record) {
  return std::visit(
      [](const auto& r) -> kelvo::Result<codec::Bytes> {
        using R = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<R, WorldFile>) {
          return encode_world(r);
        } else if constexpr (std::is_same_v<R, OverlayFile>) {
          return encode_overlays(r);
        } else if constexpr (std::is_same_v<R, SettlementFile>) {
          return encode_settlement(r);
        } else {
          return encode_travelers(r);
        }
      },
      record);
}

// One save's files on their way to the disk, step by step, and how far it got.
struct Writer {
  Writer(const SaveSnapshot& s, const SaveStop& st) : snap(s), dir(s.dir), stop(st) {}

  const SaveSnapshot& snap;
  const fs::path& dir;
  const SaveStop& stop;

  struct File {
    fs::path target;
    codec::Bytes bytes;
    fs::path temporary;  // empty until written
  };
  std::vector<File> files;
  // The save keeps a manifest: a folder without one that holds a save of
  // the time before manifests gets one only from a save of the whole world.
  bool named = true;
  // Set once a stop was asked for: the save ends as a crash would, leaving
  // everything where it is.
  bool stopped = false;
  // Set when the journal's rename failed and the system would not tell
  // whether it is in place: the temporaries stay, for the journal if it is
  // there, else for the start's sweep.
  bool uncertain = false;
  // Set once the journal is in place: from then on the save is finished
  // forward, never undone.
  bool committed = false;
  // Set once every step is done.
  bool finished = false;
  // Set when the folder holds another save than the one this save builds
  // on, and this save has only what changed: it writes nothing.
  bool foreign = false;
  // The manifests in force before this save and after it.
  std::optional<SaveManifest> in_force;
  std::optional<SaveManifest> next;
  std::set<server::SettlementId> undeleted;
  std::optional<kelvo::Error> first_undeleted;

  std::string name_of(const fs::path& p) const { return relative_name(dir, p); }

  kelvo::Result<void> step(std::string_view name) {
    if (!stop || !stop(name)) return {};
    stopped = true;
    return kelvo::failf("salvataggio fermato dopo: {}", name);
  }

  // The manifest after this save: the one in force with the files written
  // and without those deleted. Every commit writes it, so that each one
  // names its generation whole.
  kelvo::Result<std::optional<std::string>> next_manifest() {
    auto found = read_manifest(dir);
    if (!found) return kelvo::fail(std::move(found.error()));
    in_force = std::move(*found);
    if (snap.builds_on && snap.builds_on->manifest != in_force) {
      // Moved away, emptied or given another save while the server ran:
      // what changed alone is no world, and mixed into another world's
      // files it would make a world that never was.
      logger->warn("{}: la cartella non contiene più il salvataggio che questo server vi ha lasciato (spostata, svuotata "
                   "o sostituita mentre il server girava): vi si scrive tutto il mondo",
                   dir.string());
      if (!snap.whole) {
        foreign = true;
        return kelvo::failf("{}: la cartella non contiene più il salvataggio di questo server", dir.string());
      }
    }
    if (!in_force) {
      auto older = files::there(dir / "world.ksave");
      if (!older) return kelvo::fail(std::move(older.error()));
      if (*older && !snap.whole) {
        // The files of a save from before manifests are those in the folder:
        // a manifest of this save's alone would leave the others out.
        named = false;
        return std::optional<std::string>{};
      }
    }
    // A save of the whole world names its own files and nothing else.
    SaveManifest named_now = snap.whole ? SaveManifest{} : in_force.value_or(SaveManifest{});
    for (const SaveSnapshot::File& f : snap.files) named_now.files.insert(name_of(f.target));
    for (server::SettlementId id : snap.gone) named_now.files.erase(name_of(settlement_path(dir, id.value)));
    // One more than the save it follows: an older copy of the same files
    // put back is told apart, and two saves of one world from one folder
    // are still the same bytes.
    named_now.generation = (in_force && in_force->generation ? *in_force->generation : 0) + 1;
    next = named_now;
    return std::optional<std::string>(manifest_text(named_now));
  }

  // The bytes of every file, and a look for what would refuse them.
  kelvo::Result<void> encode() {
    for (const SaveSnapshot::File& f : snap.files) {
      auto bytes = encode_record(f.record);
      if (!bytes) return kelvo::fail(std::move(bytes.error()));
      files.push_back({f.target, std::move(*bytes), {}});
    }
    auto as_bytes = [](const std::string& text) { return codec::Bytes(text.begin(), text.end()); };
    if (snap.roster) files.push_back({dir / ROSTER_FILE, as_bytes(*snap.roster), {}});
    auto manifest = next_manifest();
    if (!manifest) return kelvo::fail(std::move(manifest.error()));
    if (*manifest) files.push_back({dir / SAVE_MANIFEST, as_bytes(**manifest), {}});
    // A folder in a file's place would refuse its rename once the journal
    // is in place; found now, the save stops with nothing changed.
    for (const File& f : files) {
      auto is_folder = files::is_folder(f.target);
      if (!is_folder) return kelvo::fail(std::move(is_folder.error()));
      if (*is_folder) return kelvo::fail(file_error(name_of(f.target), os_error(EISDIR)));
    }
    return {};
  }

  kelvo::Result<void> write_temporaries() {
    std::set<fs::path> folders{dir};
    for (const File& f : files) folders.insert(f.target.parent_path());
    for (const fs::path& folder : folders) {
      if (auto made = make_folders(folder); !made) return made;
    }
    for (File& f : files) {
      auto tmp = write_temporary(f.target, f.bytes);
      if (!tmp) return kelvo::fail(std::move(tmp.error()));
      f.temporary = std::move(*tmp);
      if (auto s = step(fmt::format("temporaneo {}", name_of(f.target))); !s) return s;
    }
    // The journal may name them only once they are sure to be found.
    for (const fs::path& folder : folders) {
      if (auto synced = sync_named(folder); !synced) return synced;
    }
    return step("cartelle dei temporanei");
  }

  kelvo::Result<void> write_journal() {
    SaveJournal journal;
    for (const File& f : files) journal.renames.push_back({name_of(f.target), name_of(f.temporary)});
    for (server::SettlementId id : snap.gone) journal.deletions.push_back(name_of(settlement_path(dir, id.value)));
    const std::string text = journal_text(journal);
    const fs::path path = dir / SAVE_JOURNAL;
    auto tmp = write_temporary(path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    if (!tmp) return kelvo::fail(std::move(tmp.error()));
    if (auto moved = rename_over(*tmp, path); !moved) {
      // A rename can fail after it happened (a network file system whose
      // answer was lost): the journal in place is the commit whatever the
      // call said, and its temporaries must then stay for it.
      auto there = kelvo::read_text_file(path);
      if (!there && !there.error().is_not_found()) {
        uncertain = true;
        logger->warn("{}: la rinomina ha risposto {} e il giornale non si legge ({}): i temporanei restano per chi lo "
                     "troverà",
                     path.string(), moved.error().message(), there.error().message());
        return moved;
      }
      if (!there || *there != text) {
        sys().unlink(tmp->c_str());
        return moved;
      }
      logger->warn("{}: la rinomina ha risposto {} ma il giornale è al suo posto; il salvataggio prosegue",
                   path.string(), moved.error().message());
    }
    committed = true;
    if (auto synced = sync_named(dir); !synced) return synced;
    return step("giornale");
  }

  kelvo::Result<void> replace_files() {
    for (const File& f : files) {
      if (auto moved = rename_over(f.temporary, f.target); !moved) return moved;
      if (auto s = step(fmt::format("rinomina {}", name_of(f.target))); !s) return s;
    }
    for (server::SettlementId id : snap.gone) {
      const std::string name = name_of(settlement_path(dir, id.value));
      if (auto kept = delete_settlement_file(dir, name)) {
        if (named) {
          // The manifest no longer names it: it is never loaded again, and
          // the next start tries once more to remove it.
          logger->warn("{}; non fa più parte del salvataggio e non viene più caricato", kept->message());
        } else {
          logger->warn("{}; riprovo al prossimo salvataggio", kept->message());
          undeleted.insert(id);
          if (!first_undeleted) first_undeleted = std::move(*kept);
        }
      }
      if (auto s = step(fmt::format("cancella {}", name)); !s) return s;
    }
    if (auto synced = sync_save_folders(dir); !synced) return synced;
    return step("cartelle");
  }

  kelvo::Result<void> remove_journal() {
    const fs::path path = dir / SAVE_JOURNAL;
    if (sys().unlink(path.c_str()) != 0) return kelvo::fail(file_error(path, os_error(errno)));
    if (auto synced = sync_named(dir); !synced) return synced;
    return step("giornale rimosso");
  }

  // A save that failed: before its journal it takes its temporaries away
  // and the folder holds the previous save; after, the journal stays for
  // the next save or the next start to finish.
  kelvo::Result<void> failed(kelvo::Error error) {
    if (stopped || uncertain) return kelvo::fail(std::move(error));
    if (!committed) {
      for (const File& f : files) {
        if (!f.temporary.empty()) sys().unlink(f.temporary.c_str());
      }
    } else {
      logger->warn("salvataggio in {} rimasto a metà ({}): {} lo completa al prossimo salvataggio o avvio",
                   dir.string(), error.message(), (dir / SAVE_JOURNAL).string());
    }
    return kelvo::fail(std::move(error));
  }

  kelvo::Result<void> run() {
    // What an earlier save left half-done comes first: this save's files
    // are newer and must land after it. A journal the system will not show
    // is not taken for none: a new one must never replace it.
    auto journal = files::there(dir / SAVE_JOURNAL);
    if (!journal) return kelvo::fail(std::move(journal.error()));
    if (*journal) {
      auto completed = complete_journal(dir);
      if (!completed) return kelvo::fail(std::move(completed.error()));
    }
    if (snap.empty()) return {};
    for (auto s : {&Writer::encode, &Writer::write_temporaries, &Writer::write_journal, &Writer::replace_files,
                   &Writer::remove_journal}) {
      if (auto r = (this->*s)(); !r) return failed(std::move(r.error()));
    }
    finished = true;
    if (first_undeleted) return kelvo::fail(std::move(*first_undeleted));
    return {};
  }
};

}  // namespace

SaveWritten write_snapshot(const SaveSnapshot& snap, const SaveStop& stop) {
  Writer writer{snap, stop};
  SaveWritten out;
  out.result = writer.run();
  if (writer.stopped || writer.uncertain) {
    out.unknown = true;
  } else if (writer.finished || writer.committed) {
    out.now_holds = KnownSave{writer.named ? writer.next : writer.in_force};
  } else if (writer.foreign) {
    out.now_holds = KnownSave{writer.in_force};
  }
  if (out.result) return out;
  if (writer.foreign) {
    out.unsaved = snap.marks;
    out.unsaved.everything = true;
  } else if (writer.finished) {
    // Everything is written but the file of a gone settlement: only its mark stays.
    out.unsaved.settlements = std::move(writer.undeleted);
  } else {
    out.unsaved = snap.marks;
  }
  return out;
}

kelvo::Result<void> save_world(World& world, const fs::path& dir, const SaveStop& stop) {
  const SaveSnapshot snap = snapshot_world(world, dir);
  SaveWritten written = write_snapshot(snap, stop);
  if (!written.result) put_back_marks(world, written.unsaved);
  return std::move(written.result);
}

}  // namespace persist
