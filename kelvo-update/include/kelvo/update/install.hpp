#pragma once
// Where the running copy is installed and whether it can update itself in
// place, and the restart into the new executable after an update. The
// caller passes what only the application knows: whether the asset file
// system serves plain files, and the executable path captured at start-up
// (after the swap the running process's own path names the old file).

#include <sys/types.h>

#include <filesystem>
#include <optional>

#include "kelvo/base/error.hpp"

namespace update {

using kelvo::Result;

enum class BlockReason { DevelopmentBuild, NotWritable, LocationNotFound };

struct Install {
  // Nothing: ready to update in place.
  std::optional<BlockReason> blocked;
  // Ready: the install directory; NotWritable: the directory that failed the probe.
  std::filesystem::path dir;

  bool is_ready() const { return !blocked; }
  friend bool operator==(const Install&, const Install&) = default;
};

// The first rule that decides wins: plain asset files make a development build
// (nothing probed); no executable path, no parent directory or a parent without
// a name: location not found; an executable in "…/Contents/MacOS" makes the
// bundle's directory the candidate; then the write test of the candidate.
Install classify_install(bool serves_plain_files, const std::optional<std::filesystem::path>& executable);

struct RestartCommand {
  std::filesystem::path executable;
  std::filesystem::path working_dir;
};

// The new executable: the install directory joined with the captured
// executable's file name. Errors: "percorso dell'eseguibile non disponibile",
// "eseguibile senza nome", "l'eseguibile nuovo non è dove me lo aspettavo".
Result<RestartCommand> restart_command(const std::filesystem::path& install_dir,
                                       const std::optional<std::filesystem::path>& captured_executable);

// Starts it with no arguments, the install directory as working directory and
// the standard streams inherited; not waited for. Returns the child's id.
Result<pid_t> start_process(const RestartCommand& command);

}  // namespace update
