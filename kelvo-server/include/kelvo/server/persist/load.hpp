#pragma once
// Loading a world at server start: from a save directory (world.ksave and the
// optional overlay, settlement and traveller files), or from an oldest save
// that is one headerless file at the save location. Older layouts are brought
// up to the current one in memory only; the next save writes the current form.
// The loader itself writes, renames and deletes nothing, and never reads a
// temporary file or a file the save's manifest does not name. The start-up's
// restore does: before the load it finishes a save that was cut short
// (persist/save.hpp), a save that does not load is moved aside whole before
// a new world can be saved over it, and after a whole load the leftovers go.

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "kelvo/base/error.hpp"
#include "kelvo/server/persist/format.hpp"
#include "kelvo/server/state.hpp"

namespace persist {

// Restores the world in place from the save location: a regular file is an
// oldest save, anything else is taken as the save directory, whose manifest
// names the files to load (a save without one loads every file there). The world is
// the one just created for the server and not yet shared. On success its
// id counters lie above every loaded building and unit, its derived indexes
// agree with its tables and its save marks are clear; on failure it holds
// part of the load and must be dropped (see restore_at_start).
kelvo::Result<void> load_world(server::World& world, const std::filesystem::path& location);

// The branch of an oldest save; refuses a file that begins with a current
// header ("{}: è già v2").
kelvo::Result<void> load_single_file(server::World& world, const std::filesystem::path& path);

// The world record into the world: settings and time scale, clock, phase, the
// per-player tables, the counters (0 read as 1), the buildings of no
// settlement, the guilds with their members' index and the owner.
void restore_global(server::World& world, const WorldFileV4& record);

// The job states of the records, each unit scheduled at its saved event time
// when that lies after the clock, else at the clock.
void restore_jobs(server::World& world, const std::vector<JobRecord>& jobs);

// The other files into the world, as the directory load does: the overlay
// lists replace the world's; a settlement's buildings and units are linked to
// it and its jobs restored; travellers and their jobs likewise. Each raises
// the id counters above the ids it brings.
void restore_overlays(server::World& world, const OverlayFile& file);
void restore_settlement(server::World& world, const SettlementFile& file);
void restore_travelers(server::World& world, const TravelerFile& file);
// The end of every load: the derived indexes rebuilt from the records and the
// save marks cleared; then the settlements brought into step with the town
// halls (World::sync_settlements), which marks what that changes against
// the files for the first save.
void finish_load(server::World& world);

// Whether the location holds a save to restore: a regular file, or a
// directory whose manifest names world.ksave (without a manifest: that holds
// a regular file world.ksave). The system's refusal is an error, never "no".
kelvo::Result<bool> save_present(const std::filesystem::path& location);

// Logs the line of an older layout brought up on reading (INFO on
// kelvo_server::persist).
void log_migration(std::string_view message);

// Moves a file that cannot be read out of the way, beside itself, under a
// name for the wall-clock second `now` (UTC): "<stem>.unreadable-YYYYMMDD-
// HHMMSS<extension>", "-2", "-3", ... after the time when that is taken (a
// file already there is never replaced). Returns where it lies now.
kelvo::Result<std::filesystem::path> move_aside(const std::filesystem::path& path, std::uint64_t now);

// The start-up's restore. First a save cut short in the save directory is
// finished. Then, when the location holds a save, it is loaded into a fresh
// world made from `world`'s settings (keeping `world`'s in-process flag, save
// location and wall clock) that takes `world`'s place, logging "mondo
// ripristinato da {}". An oldest single-file save is converted with every
// file marked, so that the first save writes the whole world beside it; a
// save written before saves named their files is marked whole the same way.
// Once the load is whole the files the manifest does not name are removed
// (each logged; one that stays is never loaded). The save folder is fixed
// for the world's saves from then on (persist.hpp), whatever later happens
// at the location; an oldest file moved or removed while its folder holds
// the world is said, and the world goes on from the folder.
//
// Two kinds of failure are told apart. Content that does not decode (or save
// files without their world.ksave) is a damaged save: it is moved whole
// (world.ksave, overlays.ksave, settlements/, travelers/, the journal and the
// temporaries) into a new folder "world.unreadable-YYYYMMDD-HHMMSS" of the
// save directory, all or nothing, logged at ERROR with the file and the
// folder, then "save illeggibile ({}); nuovo mondo" at WARN, and `world`
// stays as it was; an oldest single-file save is never written and stays
// where it is. What the system refuses (a file or folder that cannot be
// read or searched, an I/O error, a file that is no regular file) and a
// journal that cannot be read or completed stop the start instead: an ERROR
// names the file and says what to fix, nothing is moved, and the failure is
// returned, as it is when a damaged save cannot be moved. Nothing is logged
// without a save.
kelvo::Result<void> restore_at_start(server::World& world, const std::filesystem::path& location);

}  // namespace persist
