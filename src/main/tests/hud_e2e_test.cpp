// The in-game HUD end to end: `kelvo-dawn --sp` founds its capital by itself
// (KELVO_AUTOPLACE) with the camera close over the test world's spawn, where
// the capital stands, reaches the game and takes its automatic picture. The
// top right corner shows the clock, the weather widget below it and the
// settlement panel below that; the picture is kept beside the build.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "kelvo/engine/render/image.hpp"
#include "kelvo/testing/game_run.hpp"
#include "kelvo/testing/picture_census.hpp"

namespace {

namespace fs = std::filesystem;

// Warm parchment pixels in a band of the picture's right side.
int parchment(const engine::render::Image& img, std::uint32_t top, std::uint32_t bottom) {
  int n = 0;
  for (std::uint32_t y = top; y < bottom; y += 2)
    for (std::uint32_t x = 1000; x < 1266; x += 2) {
      const auto p = img.pixel_rgba8(x, y);
      n += p[0] > 150 && p[0] > p[2] + 30 ? 1 : 0;
    }
  return n;
}

TEST(SinglePlayerHud, TheGameShowsTheWeatherWidgetAndTheSettlementPanel) {
  kelvo::testing::GameRun game({.args = {"--sp", "--preset", "low"},
                                .env = {{"KELVO_AUTOPLACE", "1"},
                                        {"KELVO_AUTOSHOT", "40"},
                                        {"KELVO_START", "42.5,12.5,60"}}});
  ASSERT_TRUE(game.ready()) << game.ready().error().chain();
  const kelvo::testing::GameResult r = game.run([](const kelvo::testing::GameRun& g) { return g.screenshot_complete(); });
  std::error_code ec;
  if (!r.screenshot.empty())
    fs::copy_file(r.screenshot, fs::path(KELVO_BINARY_DIR) / "single_player_hud.png",
                  fs::copy_options::overwrite_existing, ec);
  ASSERT_TRUE(r.done) << r.log;
  const auto in_game = r.log.find("[stato] InGame");
  ASSERT_NE(in_game, std::string::npos) << r.log;
  EXPECT_LT(in_game, r.log.find("autoshot: cam pos")) << "the picture came before the game\n" << r.log;

  auto image = kelvo::testing::read_picture(r.screenshot);
  ASSERT_TRUE(image) << r.screenshot;
  ASSERT_EQ(image->width, 1280u);
  // The clock from 10 px down, the weather widget from 96, the settlement panel from 148.
  EXPECT_GT(parchment(*image, 14, 80), 500);
  EXPECT_GT(parchment(*image, 100, 136), 150);
  EXPECT_GT(parchment(*image, 156, 230), 500);
}

}  // namespace
