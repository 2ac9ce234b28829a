// The pause menu end to end, played as a player plays: `kelvo-dawn --sp` in
// the test world on a virtual X display, driven through xdotool once the
// capital is to be placed. The pause key opens the menu over the world, the
// screenshot key keeps it as the game's own first screenshot, and a click on
// "Quit game" (where the same menu, laid out headless, puts that button)
// ends the game with success.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "kelvo/engine/render/image.hpp"
#include "kelvo/testing/game_run.hpp"
#include "kelvo/testing/picture_census.hpp"
#include "kelvo/testing/x_display.hpp"
#include "x_steps.hpp"
#include "kelvo/testing/gl_render.hpp"
#include "menu_layout.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr unsigned W = 1280, H = 720;

using kelvo::testing::read_picture;

int luma(const engine::render::Image& img, float x, float y) {
  const auto p = img.pixel_rgba8(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
  return (p[0] * 3 + p[1] * 6 + p[2]) / 10;
}

TEST(PauseMenuEndToEnd, ThePauseKeyOpensItTheShotShowsItAndQuitEndsTheGame) {
  const screens_e2e::Layout menu = screens_e2e::pause_menu({W, H});
  const auto quit = menu.button("Quit game");
  ASSERT_TRUE(quit);
  const auto panel = menu.panel;

  kelvo::testing::XDisplay x(W, H);
  ASSERT_TRUE(x.ready()) << x.ready().error().chain();
  kelvo::testing::GameRun game({.args = {"--sp", "--windowed"}, .env = x.game_env()});
  ASSERT_TRUE(game.ready()) << game.ready().error().chain();
  const fs::path shot = game.folder() / "screenshots" / "kelvo-000.png";

  game_steps::XSteps steps(x);
  int& step = steps.step;
  std::string& failure = steps.failure;
  auto act = [&](const std::vector<std::vector<std::string>>& commands) { steps.act(commands); };
  std::string window;
  // Without `done` holding, the run waits for the game to exit by itself.
  const kelvo::testing::GameResult r = game.run([&](const kelvo::testing::GameRun& g) {
    switch (step) {
      case 0: {
        if (!g.log().contains("[stato] TownHallPlacement")) return false;
        auto found = x.xdotool({"search", "--name", "^Kelvo Dawn$"});
        if (!found || found->empty()) return false;
        window = found->substr(0, found->find('\n'));
        // Keys go where the pointer is: there is no window manager.
        act({{"mousemove", "--window", window, "5", "5"}, {"key", "Escape"}, {"key", "F12"}});
        break;
      }
      case 1:
        if (!read_picture(shot)) return false;
        // A press held over a frame, as a hand holds it.
        act({{"mousemove", "--window", window, fmt::format("{:.0f}", quit->x), fmt::format("{:.0f}", quit->y)},
             {"mousedown", "1"},
             {"sleep", "0.6"},
             {"mouseup", "1"}});
        break;
      default: break;
    }
    return !failure.empty();
  });
  std::ofstream(fs::path(KELVO_BINARY_DIR) / "pause_menu_e2e.log") << r.log;
  ASSERT_TRUE(failure.empty()) << failure << "\n" << r.log;
  EXPECT_EQ(step, 2) << r.log;
  EXPECT_FALSE(r.stopped) << "the game did not end by itself\n" << r.log;
  EXPECT_EQ(r.exit_code(), 0) << r.log;

  auto picture = read_picture(shot);
  ASSERT_TRUE(picture);
  ASSERT_EQ(picture->width, W);
  EXPECT_TRUE(kelvo::testing::keep_picture(*picture, "pause-menu-e2e"));
  // The panel's paper in the middle, bright; the world around it dimmed.
  const float cx = (panel.min.x + panel.max.x) / 2;
  EXPECT_GT(luma(*picture, panel.min.x + 20, panel.min.y + 6), 170);
  EXPECT_LT(luma(*picture, 5, 5), 110);
  EXPECT_LT(luma(*picture, cx, H - 5), 110);
}

// Leaving on purpose: in the game the pause key, a click on "Back to main
// menu" and "Leave" on the question that follows (the village of a
// single-player game is lost) bring the main menu, which shows no failure
// line for the chosen leave (the red "⚠ chiuso" of a lost connection), and,
// the web service not answering this player who never signed in, offers
// "Multiplayer (no connection)" in its greyed look where "Multiplayer" stands.
TEST(PauseMenuEndToEnd, BackToTheMainMenuShowsNoFailureAndNoMultiplayerWithoutTheService) {
  const screens_e2e::Layout pause = screens_e2e::pause_menu({W, H});
  const auto back = pause.button("Back to main menu");
  ASSERT_TRUE(back);
  const auto leave = screens_e2e::pause_menu({W, H}, {true, false, game::pause::Leave::MainMenu}).button("Leave");
  ASSERT_TRUE(leave);
  const screens_e2e::Layout menu = screens_e2e::main_menu_offline({W, H}, std::nullopt);
  const screens_e2e::Layout failed = screens_e2e::main_menu_offline({W, H}, "chiuso");
  engine::ui::Rect failure_line{}, offline{}, settings{};
  for (const auto& [t, r] : failed.texts)
    if (t == "\u26a0 chiuso") failure_line = r;
  for (const auto& [t, r] : menu.texts) {
    if (t == "Multiplayer (no connection)") offline = r;
    if (t == "Settings") settings = r;
  }
  ASSERT_FALSE(failure_line.empty());
  ASSERT_FALSE(offline.empty());
  ASSERT_FALSE(settings.empty());

  kelvo::testing::XDisplay x(W, H);
  ASSERT_TRUE(x.ready()) << x.ready().error().chain();
  auto env = x.game_env();
  env["KELVO_AUTOPLACE"] = "1";
  kelvo::testing::GameRun game({.args = {"--sp", "--windowed"}, .env = env});
  ASSERT_TRUE(game.ready()) << game.ready().error().chain();
  const fs::path shot = game.folder() / "screenshots" / "kelvo-000.png";

  game_steps::XSteps steps(x);
  std::string window;
  const kelvo::testing::GameResult r = game.run([&](const kelvo::testing::GameRun& g) {
    switch (steps.step) {
      case 0: {
        if (!g.log().contains("[stato] InGame")) return false;
        auto found = x.xdotool({"search", "--name", "^Kelvo Dawn$"});
        if (!found || found->empty()) return false;
        window = found->substr(0, found->find('\n'));
        steps.act({{"mousemove", "--window", window, "5", "5"}, {"key", "Escape"}, {"sleep", "1"},
                   {"mousemove", "--window", window, fmt::format("{:.0f}", back->x), fmt::format("{:.0f}", back->y)},
                   {"mousedown", "1"},
                   {"sleep", "0.6"},
                   {"mouseup", "1"}});
        break;
      }
      case 1:
        if (!g.log().contains("[pausa] chiesto prima di lasciare il villaggio")) return false;
        steps.act({{"mousemove", "--window", window, fmt::format("{:.0f}", leave->x), fmt::format("{:.0f}", leave->y)},
                   {"mousedown", "1"},
                   {"sleep", "0.6"},
                   {"mouseup", "1"}});
        break;
      case 2:
        if (!g.log().contains("[stato] MainMenu")) return false;
        steps.act({{"mousemove", "--window", window, "5", "5"}, {"sleep", "1"}, {"key", "F12"}});
        break;
      default: return read_picture(shot).has_value();
    }
    return !steps.failure.empty();
  });
  std::ofstream(fs::path(KELVO_BINARY_DIR) / "pause_menu_leave_e2e.log") << r.log;
  ASSERT_TRUE(steps.failure.empty()) << steps.failure << "\n" << r.log;
  ASSERT_TRUE(r.done) << "stuck at step " << steps.step << "\n" << r.log;

  auto picture = read_picture(shot);
  ASSERT_TRUE(picture);
  ASSERT_EQ(picture->width, W);
  EXPECT_TRUE(kelvo::testing::keep_picture(*picture, "main-menu-after-leave-e2e"));
  // No red line where the failure would be (the first button stands there now).
  int red = 0;
  for (auto y = static_cast<unsigned>(failure_line.min.y); y < static_cast<unsigned>(failure_line.max.y); ++y)
    for (auto px = static_cast<unsigned>(failure_line.min.x); px < static_cast<unsigned>(failure_line.max.x); ++px) {
      const auto c = picture->pixel_rgba8(px, y);
      red += c[0] > 120 && c[0] > c[1] + 60 && c[0] > c[2] + 60 ? 1 : 0;
    }
  EXPECT_LT(red, 5) << "a failure line for a chosen leave";
  // The greyed multiplayer button, darker than the plain "Settings" one.
  auto mean = [&](const engine::ui::Rect& b) {
    double sum = 0;
    int n = 0;
    for (auto y = static_cast<unsigned>(b.min.y) + 4; y + 4 < static_cast<unsigned>(b.max.y); ++y)
      for (auto px = static_cast<unsigned>(b.min.x) + 6; px < static_cast<unsigned>(b.min.x) + 40; ++px, ++n)
        sum += luma(*picture, static_cast<float>(px), static_cast<float>(y));
    return sum / std::max(n, 1);
  };
  EXPECT_LT(mean(offline), mean(settings) - 25) << "\"Multiplayer\" offered without the web service";
}

}  // namespace
