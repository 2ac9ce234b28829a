// `kelvo-dawn --sp` started where there is no world (the repository root after
// a build is the natural mistake) must say so and end as a game that cannot
// start, before any window or in-process server.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "kelvo/testing/game_run.hpp"

namespace {

namespace fs = std::filesystem;

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

TEST(NoWorldData, SinglePlayerWithoutAnAtlasSaysWhereItLookedAndDoesNotStart) {
  // An empty folder, and one like the repository root: the game's own assets
  // (its shaders) but no world.
  for (const bool sources : {false, true}) {
    SCOPED_TRACE(sources ? "sources" : "empty");
    kelvo::testing::GameRun game({.args = {"--sp"}, .world = false, .timeout = std::chrono::seconds(60)});
    const fs::path& folder = game.folder();
    if (sources) {
      fs::create_directories(folder / "assets");
      fs::create_directory_symlink(fs::path(KELVO_SOURCE_DIR) / "assets/shaders", folder / "assets/shaders");
    }
    const kelvo::testing::GameResult r = game.run();
    const std::string& text = r.log;
    ASSERT_FALSE(r.stopped) << "the game did not end by itself\n" << text;
    EXPECT_EQ(r.exit_code(), 1) << text;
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
