#pragma once
// The game executable run as a player starts it, for end-to-end tests
// (kelvo-testing-game): `kelvo-dawn` with the given arguments in a fresh
// folder laid out as an installation around the build's test world (its
// atlas, rivers, building composites and stand-in art, with the repository's
// own assets beside them), on SDL's offscreen video driver, its
// configuration, cache and screenshots kept in that folder. The test world is
// made once per build (the target `test-world`, a dependency of this library,
// as `kelvo-dawn` is), so a run costs only the game's own start.
//
//   kelvo::testing::GameRun game({.args = {"--sp"}, .env = {{"KELVO_AUTOSHOT", "2"}}});
//   ASSERT_TRUE(game.ready()) << game.ready().error().chain();
//   const kelvo::testing::GameResult r = game.run([](const kelvo::testing::GameRun& g) {
//     return g.log().contains("[stato] Loading") && g.screenshot_complete();
//   });
//   ASSERT_TRUE(r.done) << r.log;
//   EXPECT_EQ(r.exit_code(), 0) << r.log;
//   ... decode r.screenshot ...

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "kelvo/base/error.hpp"
#include "kelvo/testing/temp_dir.hpp"

namespace kelvo::testing {

struct GameOptions {
  std::vector<std::string> args{"--sp"};
  // Over the test's own environment and the defaults: SDL_VIDEODRIVER
  // offscreen; no DISPLAY, WAYLAND_DISPLAY or KELVO_ATLAS_DIR; XDG_CONFIG_HOME
  // <folder>/config and KELVO_CACHE_DIR <folder>/cache (a copy of the
  // prepared cache, see prepared_cache_dir); no update check and a
  // KELVO_API_URL where nothing answers; ASAN_OPTIONS without leak checks.
  // A value sets a variable (KELVO_AUTOSHOT, KELVO_START, ...), nullopt
  // removes it.
  std::map<std::string, std::optional<std::string>> env;
  // Start in the test world; false: in an empty folder the test fills itself.
  bool world = true;
  // How long a run may take before the game is asked to end.
  std::chrono::seconds timeout{240};
};

struct GameResult {
  // What the game wrote on standard error and standard output, as written.
  std::string log;
  // As waitpid gives it; none when the game did not start or had to be killed.
  std::optional<int> status;
  // The run's condition held (else the game exited or ran out of time first).
  bool done = false;
  // The run ended the game (its condition held or the time ran out); false
  // when the game exited by itself.
  bool stopped = false;
  // <folder>/screenshots/auto.png when the game wrote it, else empty.
  std::filesystem::path screenshot;

  // The code of a game that exited (by itself or when asked), else none.
  std::optional<int> exit_code() const;
};

class GameRun {
 public:
  explicit GameRun(GameOptions options = {});
  GameRun(const GameRun&) = delete;
  GameRun& operator=(const GameRun&) = delete;

  // The server's derived data of the test world (navigation grids, veins,
  // tree index, river proximity), made once per build by the CTest fixture
  // `game-cache`; each run in the test world starts with a copy of it when
  // it exists, so its server is ready in seconds, as on a player's second
  // start.
  static std::filesystem::path prepared_cache_dir();

  // Whether the folder is laid out (the test world exists); runs refuse otherwise.
  const kelvo::Result<void>& ready() const { return ready_; }
  // The folder the game starts in (its current directory), free for the
  // test's own files; it goes with this object.
  const std::filesystem::path& folder() const { return dir_.path(); }
  // What a run changes in the game's environment (the defaults above, then
  // the options' own), for a process that builds the game in itself around
  // this folder.
  std::map<std::string, std::optional<std::string>> run_environment() const;

  // Starts the game and waits until `done` holds (asked every 100 ms), the
  // game exits, or the timeout passes; a game still running then is asked to
  // end (SIGTERM, which the window system turns into a close) and killed
  // after a minute more. Without `done` the run waits for the game to exit.
  // Each run starts with an empty log and no screenshot; the configuration
  // and cache stay, as they would for a player starting the game again.
  GameResult run(const std::function<bool(const GameRun&)>& done = {});

  // During a run (from `done`) and after it: what the game has written so
  // far, and the screenshot's path and whether the PNG is complete.
  std::string log() const;
  std::filesystem::path screenshot() const { return folder() / "screenshots/auto.png"; }
  bool screenshot_complete() const;

 private:
  GameOptions options_;
  TempDir dir_;
  kelvo::Result<void> ready_;
};

}  // namespace kelvo::testing
