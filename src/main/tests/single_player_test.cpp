// The game end to end: `kelvo-dawn --sp` on SDL's offscreen video driver, in
// the test world, starts its in-process server, joins it, reaches Loading and
// writes the automatic screenshot, which shows the planet. The test ends the
// game once the picture is complete and checks the picture and the log.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "kelvo/engine/render/image.hpp"
#include "kelvo/testing/game_run.hpp"
#include "kelvo/testing/picture_census.hpp"

namespace {

namespace fs = std::filesystem;

TEST(SinglePlayer, StartsJoinsItsServerReachesLoadingAndTakesTheScreenshot) {
  kelvo::testing::GameRun game({.args = {"--sp"}, .env = {{"KELVO_AUTOSHOT", "2"}}});
  ASSERT_TRUE(game.ready()) << game.ready().error().chain();
  // Generous: the sanitized game renders on the software rasteriser and its
  // server prepares the world while the client loads.
  const kelvo::testing::GameResult r = game.run([](const kelvo::testing::GameRun& g) {
    return g.log().contains("[stato] Loading") && g.screenshot_complete();
  });
  // Kept beside the build for a look, with what the game wrote.
  std::error_code ec;
  if (!r.screenshot.empty())
    fs::copy_file(r.screenshot, fs::path(KELVO_BINARY_DIR) / "single_player_auto.png",
                  fs::copy_options::overwrite_existing, ec);
  std::ofstream(fs::path(KELVO_BINARY_DIR) / "single_player_stderr.log") << r.log;
  ASSERT_TRUE(r.done) << r.log;

  EXPECT_TRUE(r.log.starts_with("[asset] filesystem")) << r.log;
  for (const char* line : {"--sp: avvio single-player, bypasso il menu", "server locale su 127.0.0.1:",
                           "[stato] Connecting", "[stato] Loading", "autoshot: cam pos"})
    EXPECT_TRUE(r.log.contains(line)) << line << "\n" << r.log;
  ASSERT_TRUE(r.status) << "the game did not end when asked";
  EXPECT_EQ(r.exit_code(), 0) << *r.status << "\n" << r.log;

  std::ifstream in(r.screenshot, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto image = engine::render::decode_image({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
  ASSERT_TRUE(image) << image.error().chain();
  EXPECT_EQ(image->width, 1280u);
  EXPECT_EQ(image->height, 720u);
  // The planet, not only the status line: land and sea in view, space around.
  const kelvo::testing::PictureCensus c = kelvo::testing::census(*image);
  EXPECT_FALSE(c.one_colour);
  EXPECT_GT(c.land, c.total / 50) << c;
  EXPECT_GT(c.sea, c.total / 50) << c;
}

}  // namespace
