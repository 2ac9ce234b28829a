// Founding the capital by hand end to end, as a player does: `kelvo-dawn
// --sp` on a virtual X display with the camera over the spawn; xdotool
// moves the pointer over the territory, where the town-hall ghost follows it
// with its wall ring; the game's own screenshot (F12) shows both; a click
// founds the capital and the game starts.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "kelvo/engine/render/image.hpp"
#include "kelvo/testing/game_run.hpp"
#include "kelvo/testing/gl_render.hpp"
#include "kelvo/testing/picture_census.hpp"
#include "kelvo/testing/x_display.hpp"
#include "x_steps.hpp"

namespace {

namespace fs = std::filesystem;
constexpr unsigned W = 1280, H = 720;

TEST(FoundingEndToEnd, TheGhostFollowsThePointerWithItsWallRingAndAClickFoundsTheCapital) {
  kelvo::testing::XDisplay x(W, H);
  ASSERT_TRUE(x.ready()) << x.ready().error().chain();
  auto env = x.game_env();
  env["KELVO_AUTOPLACE"] = std::nullopt;
  env["KELVO_START"] = "42.5,12.5,160";
  kelvo::testing::GameRun game({.args = {"--sp", "--windowed", "--preset", "low"}, .env = env});
  ASSERT_TRUE(game.ready()) << game.ready().error().chain();
  // Each gesture in a frame after the one before: a picture of a frame that
  // took it comes before the next (the frame sees the pointer where the
  // last gesture put it).
  game_steps::Player p(x, game.folder() / "screenshots");
  std::size_t gesture = 0;
  int shot = -1;
  const kelvo::testing::GameResult r = game.run([&](const kelvo::testing::GameRun& g) {
    const std::string log = g.log();
    if (!p.failure.empty()) return true;
    switch (p.step) {
      case 0: {
        if (!log.contains("[stato] TownHallPlacement") || !log.contains("ghost del town hall creato (fondazione)") ||
            !p.find_window() || !p.caught_up())
          return false;
        // Over the ground a little off the territory's centre, then a turn
        // of the ghost, then its picture.
        const game_steps::Commands gestures[] = {{p.to(600, 420)}, {p.to(620, 430)}, {{"key", "e"}}, {}};
        if (gesture < std::size(gestures)) {
          shot = p.look(gestures[gesture++]);
          return false;
        }
        ++p.step;
        return false;
      }
      case 1:
        if (!p.caught_up()) return false;
        p.act({{"click", "1"}});
        return false;
      default: return log.contains("[stato] InGame");
    }
  });
  std::ofstream(fs::path(KELVO_BINARY_DIR) / "founding_click_stderr.log") << r.log;
  ASSERT_TRUE(p.failure.empty()) << p.failure << "\n" << r.log;
  ASSERT_TRUE(r.done) << "stuck at step " << p.step << "\n" << r.log;
  EXPECT_TRUE(r.log.contains("capitale fondata @ [")) << r.log;
  EXPECT_FALSE(r.log.contains("KELVO_AUTOPLACE")) << r.log;

  auto picture = p.picture(shot);
  ASSERT_TRUE(picture);
  ASSERT_EQ(picture->width, W);
  EXPECT_TRUE(kelvo::testing::keep_picture(*picture, "founding-click-e2e"));
  // The ghost's and the wall ring's greens, which the night terrain lacks.
  int green = 0;
  for (unsigned y = 120; y < H; ++y) {
    for (unsigned px = 0; px < W; ++px) {
      const auto p = picture->pixel_rgba8(px, y);
      green += p[1] > 120 && p[1] > p[0] + 50 && p[1] > p[2] + 20 ? 1 : 0;
    }
  }
  EXPECT_GT(green, 200) << "the ghost and its wall ring";
}

}  // namespace
