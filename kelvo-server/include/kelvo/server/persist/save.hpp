#pragma once
// Saving a world into its save directory. A save is incremental: the World's
// save marks tell which files changed since the last save that completed, and
// only those are rebuilt and written. A save is taken in two halves: under
// the world lock it takes the marks and copies the records of what they mark
// (a snapshot); then, without the lock, it encodes and writes them. A save
// that fails gives the marks back, so the next one writes what it lost
// (persist.hpp orders the saves of one world).
//
// A save is all or nothing: after a crash or a power cut at any moment the
// next start loads either the whole previous save or the whole new one, never
// some files of each (a settlement deleted while the travellers that now hold
// its units are still old, a world.ksave whose counters run ahead of the
// settlements, a world that knows a player the roster forgot). The roster is
// one of the save's files, written with the world's. It goes in steps, each
// finished before the next begins:
//
//   1. Every new file is written under a temporary name beside its target
//      ("<stem>.<16 hex digits>.tmp": created exclusively, never through a
//      link, owner-only) and flushed to the device; then the folders holding
//      them are flushed. A failure here removes the temporaries: the folder
//      still holds the previous save, untouched.
//   2. The journal, save.journal, is written the same way and renamed into
//      place, and the folder flushed. It names every rename (target and
//      temporary) and every settlement file to delete. Its rename is the
//      moment the save happens: from here on the save is finished forward.
//      A rename that reports a failure is looked after: a journal found in
//      place is the commit all the same, and its temporaries stay.
//   3. The temporaries are renamed over their targets and the settlement
//      files of settlements that are gone are deleted; the folders flushed.
//   4. The journal is removed and the folder flushed.
//
// One generation is the truth: the save's manifest, save.manifest, names
// every world file of the save in force (world, overlays, settlements,
// travellers), and a start loads those and nothing else. It is one of the
// files every save renames through its journal. A file
// of the save's names that the manifest does not name (a settlement file that
// could not be deleted, one left by an older server) is a leftover: never
// loaded, and removed once a start is whole. A settlement file that cannot be
// deleted therefore does not stop the save; it is logged and stays a
// leftover. Saves written before the manifest existed have none and load as
// before (every settlement file in the folder); the start marks such a world
// whole, so its first save writes every file and the manifest.
//
// A journal found later (at start, or by the next save when step 3 failed
// with the server still up) is completed: each temporary still there is
// renamed over its target (one that is gone was renamed already, since the
// temporaries reach the device before the journal names them), each deletion
// done, the journal removed. Before anything is renamed every temporary still
// there must decode, and every one that is gone must have left its target;
// otherwise nothing is done. Temporaries without a journal are the remains of
// a save that never reached step 2 and are removed at start. A journal that
// cannot be read or completed, or a file system that will not say whether a
// temporary or a target is there, stops the start (see persist/load.hpp): the
// save beside it may be whole, and a new world must not start over it.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kelvo/base/error.hpp"
#include "kelvo/server/persist.hpp"
#include "kelvo/server/persist/format.hpp"
#include "kelvo/server/state.hpp"

namespace persist {

// The journal's and the manifest's names in the save directory.
inline constexpr std::string_view SAVE_JOURNAL = "save.journal";
inline constexpr std::string_view SAVE_MANIFEST = "save.manifest";
// The roster's file, written with the world's.
inline constexpr std::string_view ROSTER_FILE = "roster.json";

// Writes the bytes to a new temporary file beside the target (created
// exclusively, owner-only), flushes it and renames it over the target,
// creating the missing parent folders (owner-only) first; the folder itself is
// the caller's to flush. A failed step returns the system's error and removes
// the temporary file.
kelvo::Result<void> write_atomic(const std::filesystem::path& target, std::span<const std::uint8_t> bytes);

// What a save changes once its journal is in place, with paths relative to
// the save directory ("world.ksave", "settlements/12.ksave",
// "travelers/3.ksave", "roster.json", "save.manifest"): the renames in their
// order, then the deletions.
struct SaveJournal {
  struct Rename {
    std::string target;
    std::string temporary;
    friend bool operator==(const Rename&, const Rename&) = default;
  };
  std::vector<Rename> renames;
  std::vector<std::string> deletions;
  friend bool operator==(const SaveJournal&, const SaveJournal&) = default;
};

// The journal's text: a first line "kelvo-save-journal 1", a line
// "rename <target> <temporary>" per rename, "delete <target>" per deletion,
// and a last line "end".
std::string journal_text(const SaveJournal& journal);
// Reads it back. Only names a save writes are accepted (the save's own files,
// the roster and the manifest, each temporary beside its target), each target
// once, deletions of settlement files only and after the renames, nothing
// after "end": a journal never makes the start rename or delete anything else.
kelvo::Result<SaveJournal> parse_journal(std::string_view text);

// The world files of the save in force, relative to the save directory, in
// name order.
struct SaveManifest {
  std::set<std::string> files;
  // Counted up by every save that writes the manifest (one more than the
  // manifest it follows), so that two saves of the same files are told
  // apart (an older copy of the save put back in the folder). None in the
  // manifests of the first saves that kept one.
  std::optional<std::uint64_t> generation;
  friend bool operator==(const SaveManifest&, const SaveManifest&) = default;
};
// Its text: a first line "kelvo-save-manifest 1", a line "generation <16
// lower-case hex digits>" when it has one, a line "file <name>" per file,
// and a last line "end".
std::string manifest_text(const SaveManifest& manifest);
// Reads it back: at most one generation, before the files; only the save's
// own file names (world.ksave, overlays.ksave, settlements/<id>.ksave,
// travelers/<0-5>.ksave), each once, nothing after "end".
kelvo::Result<SaveManifest> parse_manifest(std::string_view text);
// The manifest of a save directory; none when there is no manifest (a save
// written before saves named their files, or no save). A manifest that cannot
// be read or does not parse is an error naming it.
kelvo::Result<std::optional<SaveManifest>> read_manifest(const std::filesystem::path& dir);

// Brings a save directory back to one whole save before anything reads it: a
// journal is completed and removed (logged at INFO), then the temporaries of
// the save's files are removed. Nothing to do without a journal or a
// temporary. Fails, naming the file, when the journal cannot be read or
// completed; its files are then left as they are.
kelvo::Result<void> complete_interrupted_save(const std::filesystem::path& dir);

// The time of each unit's earliest live event (one whose generation is the
// unit's current one).
std::map<server::UnitId, double> next_event_times(const server::World& world);
// The same for the units of a set only.
std::map<server::UnitId, double> next_event_times(const server::World& world, const std::set<server::UnitId>* only);

// The records of the save files as the world holds them now, lists in id order.
WorldFileV4 world_record(const server::World& world);
OverlayFile overlay_record(const server::World& world);
// None when the world has no such settlement.
std::optional<SettlementFile> settlement_record(const server::World& world, server::SettlementId id,
                                                const std::map<server::UnitId, double>& next_events);
std::array<TravelerFile, 6> traveler_records(const server::World& world,
                                             const std::map<server::UnitId, double>& next_events);

// Asked after each step of a save with the step's name ("temporaneo
// world.ksave", "giornale", "rinomina travelers/3.ksave", ...); true stops the
// save right there, as a crash would: nothing is cleaned up or undone. For
// the tests of what a save cut short leaves behind.
using SaveStop = std::function<bool(std::string_view step)>;

// The save marks a save took from the world: what it writes. A save that
// fails gives them back, so the next one writes what this one lost.
struct SaveMarksTaken {
  bool world = false;
  bool overlays = false;
  bool travellers = false;
  std::set<server::SettlementId> settlements;
  // Every file of the world, whatever was marked: the folder no longer holds
  // the save the marks were counted from.
  bool everything = false;
  void merge(const SaveMarksTaken& other);
};
// The world's marks, which are cleared.
SaveMarksTaken take_marks(server::World& world);
// Marks again what a failed save took.
void put_back_marks(server::World& world, const SaveMarksTaken& marks);

// The save a folder holds as its server last saw it: the manifest that the
// start loaded or the server's last save committed; none for a folder without
// one (no save yet, or one from before manifests).
struct KnownSave {
  std::optional<SaveManifest> manifest;
  friend bool operator==(const KnownSave&, const KnownSave&) = default;
};

// A save as the world held it at one moment: the records of every marked
// file (copies: the world goes on meanwhile), the settlements whose files
// go and the roster's text. Taken under the world lock; written without it.
struct SaveSnapshot {
  using Record = std::variant<WorldFile, OverlayFile, SettlementFile, TravelerFile>;
  struct File {
    std::filesystem::path target;
    Record record;
  };
  std::filesystem::path dir;
  SaveMarksTaken marks;
  std::vector<File> files;  // world, overlays, settlements, travellers
  std::vector<server::SettlementId> gone;
  // The roster, committed with the world's files; none: not written.
  std::optional<std::string> roster;
  // Every file of the world is in it (every mark was set): a save written
  // before the manifest existed gets one only from such a save.
  bool whole = false;
  // The save in the folder that this one builds on; not set: whatever the
  // folder holds. A save of what changed is written only over that save: in
  // a folder that holds another one, or none, it would name a world of its
  // own files alone, or mix them into another world's. It then writes
  // nothing and asks for everything (SaveMarksTaken::everything).
  std::optional<KnownSave> builds_on;
  bool empty() const { return files.empty() && gone.empty() && !roster; }
};
// Takes the world's marks and the records of what they mark, for `dir`.
SaveSnapshot snapshot_world(server::World& world, const std::filesystem::path& dir);

// What writing a snapshot did: its result, and the marks of what it could
// not bring up to date (every mark it took; only the file of a gone
// settlement when that alone stayed in a save without a manifest).
struct SaveWritten {
  kelvo::Result<void> result;
  SaveMarksTaken unsaved;
  // The save the folder holds after it, when it changed; not set: as before,
  // or, with `unknown`, not known (a journal whose rename went unanswered).
  std::optional<KnownSave> now_holds;
  bool unknown = false;
};
// Writes a snapshot into its folder as described above: a journal left by
// an earlier save is completed first; the first error ends the save. The
// manifest in force is read, and the new one (what it named, with the files
// written, without the files deleted) goes through the journal with them.
// A settlement file that cannot be deleted is logged and left out of the
// manifest; in a folder without a manifest it is returned as the error
// ("settlements/{}.ksave non cancellato: {}") once everything else is saved.
// Touches no world: it runs without the world lock, one at a time per folder
// (persist.hpp).
SaveWritten write_snapshot(const SaveSnapshot& snapshot, const SaveStop& stop = {});

// Tells the world's saves which save their folder holds as the start left
// it, for the saves to build on (persist.hpp fixes the folder itself).
void remember_saved(server::World& world, const KnownSave& held);

// A whole save for a caller that holds the world: the snapshot, its writing,
// and the marks given back when it fails.
kelvo::Result<void> save_world(server::World& world, const std::filesystem::path& dir, const SaveStop& stop = {});

}  // namespace persist
