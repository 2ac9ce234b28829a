#pragma once
// Saving a world into its save directory. A save is incremental: the World's
// save marks tell which files changed since the last save that completed, and
// only those are rebuilt and written. Every file goes to a temporary file
// beside it (world.ksave through world.tmp), is flushed to the device and
// renamed over the old one, and the folders are flushed after the renames,
// so a crash or a power cut at any moment leaves each file either old or new.
// The files are written in a fixed order (world, overlays, settlements,
// travellers); a failure stops the save, keeps every mark (the next save
// writes everything marked again) and logs which files the save had already
// replaced, since the folder then mixes them with older ones. A settlement
// file that cannot be deleted does not stop the save: it keeps its mark and
// the save reports it.

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <span>

#include "kelvo/base/error.hpp"
#include "kelvo/server/persist.hpp"
#include "kelvo/server/persist/format.hpp"
#include "kelvo/server/state.hpp"

namespace persist {

// Writes the bytes to the target's temporary file (its extension replaced by
// "tmp"), flushes it and renames it over the target, creating the parent
// folders first; the folder itself is the caller's to flush. A failed step
// returns the system's error and removes the temporary file.
kelvo::Result<void> write_atomic(const std::filesystem::path& target, std::span<const std::uint8_t> bytes);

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

// Writes the marked files into `dir`, flushes its folders and clears the
// marks; the first error ends the save with every mark kept. A settlement
// file that cannot be deleted keeps its mark and is returned as the error
// ("settlements/{}.ksave non cancellato: {}") once everything else is saved.
// Called with the world lock held.
kelvo::Result<void> save_world(server::World& world, const std::filesystem::path& dir);

}  // namespace persist
