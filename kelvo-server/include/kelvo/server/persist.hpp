#pragma once
// The one way every save goes (the periodic save, the administrator's, the
// end of a countdown, the drop of the server) and the save directory of a
// save location. The files themselves: persist/save.hpp and persist/load.hpp.

#include <filesystem>
#include <optional>

#include "kelvo/base/error.hpp"
#include "kelvo/server/state.hpp"

namespace persist {

// Writes the world files and the roster into the save folder of `location`,
// holding the world lock for the whole save; nothing without a location. A
// failed world save is logged ("salvataggio mondo fallito: {}") and returned;
// the roster is written either way. Must not be called with the world lock held.
kelvo::Result<void> save_now(server::SharedWorld& world, const std::optional<std::filesystem::path>& location);
// The same for a caller that holds the world lock already and must keep it
// across the save and what depends on its outcome (the end of a countdown).
kelvo::Result<void> save_held(server::World& world, const std::optional<std::filesystem::path>& location);

// The folder of a save location: the location followed by ".d" when it is an
// existing regular file (an oldest save, never overwritten), else the
// location itself. The roster and the chat log live there too.
std::filesystem::path save_dir(const std::filesystem::path& location);

}  // namespace persist
