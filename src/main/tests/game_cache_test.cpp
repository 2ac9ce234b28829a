// Prepares, once per build, what the in-process server derives from the test
// world, so that every end-to-end run starts as a player's second start does.
// CTest runs this first (the fixture `game-cache`, src/main/CMakeLists.txt);
// it is disabled among the discovered tests so it runs only there.

#include <gtest/gtest.h>

#include <filesystem>
#include <system_error>

#include "kelvo/testing/game_run.hpp"

namespace {

namespace fs = std::filesystem;

TEST(GameCache, DISABLED_PrepareTheTestWorld) {
  const fs::path prepared = kelvo::testing::GameRun::prepared_cache_dir();
  if (fs::is_directory(prepared)) GTEST_SKIP() << "prepared already: " << prepared;
  kelvo::testing::GameRun game({.args = {"--sp"}, .timeout = std::chrono::seconds(540)});
  ASSERT_TRUE(game.ready()) << game.ready().error().chain();
  // The loading screen lets the player in once the server is ready.
  const kelvo::testing::GameResult r =
      game.run([](const kelvo::testing::GameRun& g) { return g.log().contains("[stato] TownHallPlacement"); });
  ASSERT_TRUE(r.done) << r.log;
  ASSERT_TRUE(fs::is_directory(game.folder() / "cache")) << r.log;
  // Whole or not at all: copied beside it, then renamed into place.
  const fs::path part = prepared.string() + ".part";
  std::error_code ec;
  fs::remove_all(part, ec);
  fs::copy(game.folder() / "cache", part, fs::copy_options::recursive, ec);
  ASSERT_FALSE(ec) << ec.message();
  fs::rename(part, prepared, ec);
  ASSERT_FALSE(ec) << ec.message();
}

}  // namespace
