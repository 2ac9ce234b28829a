// `kelvo-dawn --sp` started where there is no world (the repository root after
// a build is the natural mistake) must say so and end as a game that cannot
// start, before any window or in-process server.

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "game_process.hpp"
#include "kelvo/testing/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

using kelvo::testing::game::read_file;

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// Runs the game in `cwd` with its standard error in `log`; the exit status,
// or none when it had to be killed.
std::optional<int> run_game(const fs::path& cwd, std::vector<std::string> args,
                            const std::map<std::string, std::optional<std::string>>& env, const fs::path& log) {
  kelvo::testing::game::GameProcess game(cwd, std::move(args), env, log);
  if (!game.started()) return std::nullopt;
  return game.wait(std::chrono::seconds(60));
}

TEST(NoWorldData, SinglePlayerWithoutAnAtlasSaysWhereItLookedAndDoesNotStart) {
  kelvo::testing::TempDir dir("kelvo-no-world");
  // An empty folder, and one like the repository root: the game's own assets
  // (its shaders) but no world.
  const fs::path empty = dir / "empty";
  fs::create_directory(empty);
  const fs::path sources = dir / "sources";
  fs::create_directories(sources / "assets");
  fs::create_directory_symlink(fs::path(KELVO_SOURCE_DIR) / "assets/shaders", sources / "assets/shaders");

  for (const fs::path& folder : {empty, sources}) {
    SCOPED_TRACE(folder.filename().string());
    const fs::path log = dir / (folder.filename().string() + ".log");
    const auto status = run_game(folder, {"--sp"},
                                 {{"SDL_VIDEODRIVER", "offscreen"},
                                  {"DISPLAY", std::nullopt},
                                  {"WAYLAND_DISPLAY", std::nullopt},
                                  {"KELVO_ATLAS_DIR", std::nullopt},
                                  {"XDG_CONFIG_HOME", (dir / "config").string()},
                                  {"KELVO_CACHE_DIR", (dir / "cache").string()},
                                  {"KELVO_NO_UPDATE_CHECK", "1"},
                                  {"KELVO_API_URL", "http://127.0.0.1:9"},
                                  {"ASAN_OPTIONS", "detect_leaks=0"}},
                                 log);
    const std::string text = read_file(log);
    ASSERT_TRUE(status) << "the game did not end by itself\n" << text;
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << *status << "\n" << text;
    // Once, with the folder looked in and the way to start.
    EXPECT_EQ(occurrences(text, "No world data in " + folder.string() + ":"), 1u) << text;
    EXPECT_EQ(occurrences(text, "assets/atlas"), 1u) << text;
    EXPECT_NE(text.find("scripts/run.sh"), std::string::npos) << text;
    // Nothing of the game ran: no server, no window.
    for (const char* line : {"server locale su", "avvio single-player", "[gfx]", "footprint"})
      EXPECT_EQ(text.find(line), std::string::npos) << line << "\n" << text;
  }
}

}  // namespace
