// The capital's yard in the game: the town hall, finished as it is founded,
// has its trodden yard painted into the terrain and tall grass standing on
// it. The picture is kept beside the build for a look.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "kelvo/testing/game_run.hpp"
#include "kelvo/testing/picture_census.hpp"

namespace {

namespace fs = std::filesystem;

TEST(SinglePlayerFarms, TheCapitalsYardIsPaintedWithGrassOnIt) {
  // Close above the spawn (42.5N 12.5E), where the capital is founded.
  kelvo::testing::GameRun game({.args = {"--sp", "--preset", "low"},
                                .env = {{"KELVO_AUTOPLACE", "1"},
                                        {"KELVO_AUTOSHOT", "40"},
                                        {"KELVO_START", "42.5,12.5,45"}}});
  ASSERT_TRUE(game.ready()) << game.ready().error().chain();
  const kelvo::testing::GameResult r = game.run([](const kelvo::testing::GameRun& g) {
    return g.log().contains("KELVO_AUTOPLACE: capitale fondata") && g.screenshot_complete();
  });
  std::ofstream(fs::path(KELVO_BINARY_DIR) / "farm_yard_stderr.log") << r.log;
  ASSERT_TRUE(r.done) << r.log;
  ASSERT_FALSE(r.screenshot.empty()) << r.log;
  std::error_code ec;
  fs::copy_file(r.screenshot, fs::path(KELVO_BINARY_DIR) / "farm_yard.png", fs::copy_options::overwrite_existing, ec);
  EXPECT_LT(r.log.find("KELVO_AUTOPLACE: capitale fondata"), r.log.find("autoshot: cam pos")) << r.log;
  auto picture = kelvo::testing::read_picture(r.screenshot);
  ASSERT_TRUE(picture);
  const kelvo::testing::PictureCensus c = kelvo::testing::census(*picture);
  EXPECT_FALSE(c.one_colour);
  EXPECT_GT(c.land, c.total / 4) << c;
}

}  // namespace
