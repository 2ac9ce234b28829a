// Founding the capital by hand end to end, as a player does: `kelvo-dawn
// --sp` on a virtual X display with the camera over the spawn; xdotool
// moves the pointer over the territory, where the town-hall ghost follows it
// with its wall ring; the game's own screenshot (F12) shows both; a click
// founds the capital and the game starts.

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <string>

#include "kelvo/engine/render/image.hpp"
#include "kelvo/testing/game_run.hpp"
#include "kelvo/testing/gl_render.hpp"
#include "kelvo/testing/picture_census.hpp"
#include "kelvo/testing/x_display.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr unsigned W = 1280, H = 720;

TEST(FoundingEndToEnd, TheGhostFollowsThePointerWithItsWallRingAndAClickFoundsTheCapital) {
  kelvo::testing::XDisplay x(W, H);
  ASSERT_TRUE(x.ready()) << x.ready().error().chain();
  auto env = x.game_env();
  env["KELVO_AUTOPLACE"] = std::nullopt;
  env["KELVO_START"] = "42.5,12.5,160";
  kelvo::testing::GameRun game({.args = {"--sp", "--windowed", "--preset", "low"}, .env = env});
  ASSERT_TRUE(game.ready()) << game.ready().error().chain();
  const fs::path shot = game.folder() / "screenshots" / "kelvo-000.png";

  int step = 0;
  std::string failure, id;
  std::deque<std::vector<std::string>> gestures;
  Clock::time_point next = Clock::now();
  // One gesture a second: each frame sees the pointer where the last one put it.
  auto act = [&] {
    if (gestures.empty()) return true;
    if (Clock::now() < next) return false;
    if (auto r = x.xdotool(gestures.front()); !r) failure = r.error().chain();
    gestures.pop_front();
    next = Clock::now() + std::chrono::seconds(1);
    return gestures.empty();
  };
  const kelvo::testing::GameResult r = game.run([&](const kelvo::testing::GameRun& g) {
    const std::string log = g.log();
    if (!act()) return !failure.empty();
    switch (step) {
      case 0: {
        if (!log.contains("[stato] TownHallPlacement") || !log.contains("ghost del town hall creato (fondazione)"))
          return false;
        auto window = x.xdotool({"search", "--name", "^Kelvo Dawn$"});
        if (!window || window->empty()) return false;
        id = window->substr(0, window->find('\n'));
        // Over the ground a little off the territory's centre, then a turn
        // of the ghost, then the picture.
        gestures = {{"mousemove", "--window", id, "600", "420"},
                    {"mousemove", "--window", id, "620", "430"},
                    {"key", "e"},
                    {"key", "F12"}};
        ++step;
        break;
      }
      case 1:
        if (!kelvo::testing::read_picture(shot)) return false;
        gestures = {{"click", "1"}};
        ++step;
        break;
      default: return log.contains("[stato] InGame");
    }
    return !failure.empty();
  });
  std::ofstream(fs::path(KELVO_BINARY_DIR) / "founding_click_stderr.log") << r.log;
  ASSERT_TRUE(failure.empty()) << failure << "\n" << r.log;
  ASSERT_TRUE(r.done) << "stuck at step " << step << "\n" << r.log;
  EXPECT_TRUE(r.log.contains("capitale fondata @ [")) << r.log;
  EXPECT_FALSE(r.log.contains("KELVO_AUTOPLACE")) << r.log;

  auto picture = kelvo::testing::read_picture(shot);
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
