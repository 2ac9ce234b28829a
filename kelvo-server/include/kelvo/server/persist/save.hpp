#pragma once
// Saving a world into its save directory. A save is incremental: the World's
// save marks tell which files changed since the last save that completed, and
// only those are rebuilt and written.
//
// A save is all or nothing: after a crash or a power cut at any moment the
// next start loads either the whole previous save or the whole new one, never
// some files of each (a settlement deleted while the travellers that now hold
// its units are still old, a world.ksave whose counters run ahead of the
// settlements). It goes in steps, each finished before the next begins:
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
//   3. The temporaries are renamed over their targets and the settlement
//      files of settlements that are gone are deleted; the folders flushed.
//   4. The journal is removed and the folder flushed; the marks are cleared.
//
// A journal found later (at start, or by the next save when step 3 failed
// with the server still up) is completed: each temporary still there is
// renamed over its target (one that is gone was renamed already, since the
// temporaries reach the device before the journal names them), each deletion
// done, the journal removed. Temporaries without a journal are the remains of
// a save that never reached step 2 and are removed at start. A journal that
// cannot be completed or read leaves the save unreadable: the start keeps it
// aside (see persist/load.hpp) rather than load a mix.
//
// Saves written before the journal existed have none and load as before; the
// files themselves are unchanged. A failure stops the save and keeps every
// mark, so the next save writes everything marked again. A settlement file
// that cannot be deleted does not stop the save: it keeps its mark and the
// save reports it (the loader would bring the settlement back meanwhile).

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
#include <vector>

#include "kelvo/base/error.hpp"
#include "kelvo/server/persist.hpp"
#include "kelvo/server/persist/format.hpp"
#include "kelvo/server/state.hpp"

namespace persist {

// The journal's name in the save directory.
inline constexpr std::string_view SAVE_JOURNAL = "save.journal";

// Writes the bytes to a new temporary file beside the target (created
// exclusively, owner-only), flushes it and renames it over the target,
// creating the missing parent folders (owner-only) first; the folder itself is
// the caller's to flush. A failed step returns the system's error and removes
// the temporary file.
kelvo::Result<void> write_atomic(const std::filesystem::path& target, std::span<const std::uint8_t> bytes);

// What a save changes once its journal is in place, with paths relative to
// the save directory ("world.ksave", "settlements/12.ksave",
// "travelers/3.ksave"): the renames in their order, then the deletions.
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
// each temporary beside its target), each target once, renames before
// deletions, nothing after "end": a journal never makes the start rename or
// delete anything else.
kelvo::Result<SaveJournal> parse_journal(std::string_view text);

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

// Writes the marked files into `dir` as described above and clears the
// marks; the first error ends the save with every mark kept. A journal left
// by an earlier save of this process is completed first. A settlement file
// that cannot be deleted keeps its mark and is returned as the error
// ("settlements/{}.ksave non cancellato: {}") once everything else is saved.
// Called with the world lock held.
kelvo::Result<void> save_world(server::World& world, const std::filesystem::path& dir, const SaveStop& stop = {});

}  // namespace persist
