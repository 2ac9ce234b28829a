#pragma once
// The one way every save goes (the periodic save, the administrator's, the
// end of a countdown, the drop of the in-process server) and the messages of
// the save files' header that the loader shares.

#include <filesystem>
#include <optional>
#include <string>

#include "kelvo/base/error.hpp"
#include "kelvo/server/state.hpp"

namespace persist {

// Writes the world files and the roster into the save folder of `location`,
// holding the world lock for the whole save; nothing without a location. A
// failed world save is logged ("salvataggio mondo fallito: {}") and returned;
// the roster is written either way. Must not be called with the world lock held.
kelvo::Result<void> save_now(server::SharedWorld& world, const std::optional<std::filesystem::path>& location);

// The folder of a save location: the location followed by ".d" when it is an
// existing regular file, else the location itself.
std::filesystem::path save_dir(const std::filesystem::path& location);

// The world file of a location: the location itself when it is a regular
// file, else "world.ksave" inside it.
std::filesystem::path world_file_of(const std::filesystem::path& location);

// "{}: intestazione non riconosciuta" naming the file.
kelvo::Error header_error(const std::filesystem::path& path);

// Refuses a save file shorter than 8 bytes, without "KSAVE" and a zero byte
// at its start, or whose little-endian u16 format version is not 1.
kelvo::Result<void> check_header(const std::filesystem::path& path);

// A migration message of the loader, at info level on kelvo_server::persist.
void log_migration(const std::string& message);

}  // namespace persist
