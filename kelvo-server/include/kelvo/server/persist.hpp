#pragma once
// The one way every save goes (the periodic save, the administrator's, the
// end of a countdown, the drop of the server) and the save directory of a
// save location. The files themselves: persist/save.hpp and persist/load.hpp.
//
// A save reads the world under the world lock only as long as it takes to
// copy the records of what changed (and the roster's text); the files are
// written, flushed and renamed without it, so play goes on meanwhile. Saves
// of one world take turns in the order they read it, one writing at a time:
// a later save's files, written from a later world, always land after an
// earlier one's. A save that fails gives back the marks it took; a save that
// read the world before that failure then writes nothing (its files alone
// would leave the disk with a mix) and gives back its marks too, so the next
// save writes everything that was lost.

#include <filesystem>
#include <optional>

#include "kelvo/base/error.hpp"
#include "kelvo/server/state.hpp"

namespace persist {

// Writes the world files and the roster into the save folder of `location`,
// one commit for both (persist/save.hpp); nothing without a location. A
// failed save is logged ("salvataggio mondo fallito: {}") and returned, and
// writes neither: the next save writes both. Must not be called with the
// world lock held.
kelvo::Result<void> save_now(server::SharedWorld& world, const std::optional<std::filesystem::path>& location);
// The same for a caller that holds the world lock already and must keep it
// across the save and what depends on its outcome (the end of a countdown):
// it waits for the saves before it to finish writing, then reads the world
// and writes it.
kelvo::Result<void> save_held(server::World& world, const std::optional<std::filesystem::path>& location);
// The periodic save: save_now, and while saves keep failing an ERROR line and
// a notice to the staff online ("salvataggio automatico fallito ({} di
// fila): {}"), at most once a minute; the first save that succeeds again is
// logged.
void autosave(server::SharedWorld& world, const std::optional<std::filesystem::path>& location);

// The folder of a save location: the location followed by ".d" when it is an
// existing regular file (an oldest save, never overwritten), or when nothing
// is at the location and that ".d" folder holds a save (the oldest file was
// moved or removed: its world is there); else the location itself. The
// roster and the chat log live there too. An error when the system will not
// say what lies there.
kelvo::Result<std::filesystem::path> save_dir(const std::filesystem::path& location);
// Fixes the folder the world's saves of `location` write into, as the start
// found it: a save never works the folder out again, so an oldest file moved
// away while the server runs does not send the next save into a new, empty
// folder. The saves of a location not fixed work it out at their first save.
void keep_save_folder(server::World& world, const std::filesystem::path& location,
                      const std::filesystem::path& folder);

// The folder the world's saves of `location` write into: the one the start
// fixed, else worked out now and fixed. The roster and the chat log belong
// there with them: worked out again after the start, the location could
// name another folder (a save kept aside leaves an oldest file's folder
// without one), and what the start made there would be found first by the
// next start.
kelvo::Result<std::filesystem::path> save_folder(server::World& world, const std::filesystem::path& location);

}  // namespace persist
