/*
 * Works out which directory an update would replace and launches the executable found there.
 * classify_install turns the executable's path into that directory or a reason to refuse,
 * restart_command looks in it for a file with the captured executable's name, and start_process
 * runs that file with the directory as its working directory.
 */
#include "kelvo/update/install.hpp"

#include <spawn.h>
#include <sys/stat.h>

#include <string>
#include <system_error>

#include "kelvo/update/apply.hpp"

extern char** environ;

namespace update {

namespace fs = std::filesystem;

Install classify_install(bool serves_plain_files, const std::optional<fs::path>& executable) {
  if (serves_plain_files) return {BlockReason::DevelopmentBuild, {}};
  if (!executable) return {BlockReason::LocationNotFound, {}};
  fs::path candidate = executable->parent_path();
  if (candidate.empty() || candidate.filename().empty()) return {BlockReason::LocationNotFound, {}};
  // Inside a bundle the unit to replace is the bundle: Game.app/Contents/MacOS/game yields
  // Game.app. A MacOS directory whose parent is not Contents stays the candidate itself.
  if (candidate.filename() == "MacOS") {
    fs::path contents = candidate.parent_path();
    if (contents.empty() || contents.filename().empty()) return {BlockReason::LocationNotFound, {}};
    if (contents.filename() == "Contents") {
      fs::path bundle = contents.parent_path();
      if (bundle.empty() || bundle.filename().empty()) return {BlockReason::LocationNotFound, {}};
      candidate = bundle;
    }
  }
  // This refusal carries the directory, while the earlier ones leave it empty.
  if (!apply::write_test(candidate)) return {BlockReason::NotWritable, candidate};
  return {std::nullopt, candidate};
}

Result<RestartCommand> restart_command(const fs::path& install_dir, const std::optional<fs::path>& captured) {
  if (!captured) return kelvo::fail("percorso dell'eseguibile non disponibile");
  fs::path name = captured->filename();
  if (name.empty()) return kelvo::fail("eseguibile senza nome");
  fs::path exe = install_dir / name;
  struct stat st {};
  if (::stat(exe.c_str(), &st) != 0) return kelvo::fail("l'eseguibile nuovo non è dove me lo aspettavo");
  return RestartCommand{exe, install_dir};
}

Result<pid_t> start_process(const RestartCommand& command) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, command.working_dir.c_str());
  std::string path = command.executable.string();
  char* argv[] = {path.data(), nullptr};
  pid_t pid = 0;
  // posix_spawn returns the error number instead of setting errno, so the message is built from
  // rc.
  int rc = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return kelvo::fail(std::generic_category().message(rc));
  return pid;
}

}  // namespace update
