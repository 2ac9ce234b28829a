// The console end to end, typed as a player types: `kelvo-dawn --sp` in the
// test world on a virtual X display, driven through xdotool while the world
// loads. "\" opens the console over the bottom of the window, "/help" fills
// it with the owner's forty commands, a further "\" closes it; the game's
// own screenshots show each step.
//
// The screenshot key is muted while the console owns the keyboard, as every
// bound key is, so the player first moves the screenshot to a mouse button
// with the console's own "/bind".

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "kelvo/engine/render/image.hpp"
#include "kelvo/testing/game_run.hpp"
#include "kelvo/testing/gl_render.hpp"
#include "kelvo/testing/picture_census.hpp"
#include "kelvo/testing/x_display.hpp"
#include "console_text.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr unsigned W = 1280, H = 720;

TEST(ConsoleEndToEnd, TheBarOverTheLoadingWorldGrowsWithTheHelpAndGoes) {
  kelvo::testing::XDisplay x(W, H);
  ASSERT_TRUE(x.ready()) << x.ready().error().chain();
  kelvo::testing::GameRun game({.args = {"--sp", "--windowed"}, .env = x.game_env()});
  ASSERT_TRUE(game.ready()) << game.ready().error().chain();
  const fs::path shots = game.folder() / "screenshots";
  auto shot = [&](int n) { return shots / fmt::format("kelvo-{:03}.png", n); };

  // One step of the player's each time the game has caught up with the last.
  int step = 0;
  std::string failure;
  auto act = [&](std::vector<std::vector<std::string>> commands) {
    if (auto r = x.xdotool_each(commands); !r)
      failure = r.error().chain();
    else
      ++step;
  };
  const std::vector<std::string> SHOT{"click", "9"};  // the mouse's forward button
  const kelvo::testing::GameResult r = game.run([&](const kelvo::testing::GameRun& g) {
    switch (step) {
      case 0: {
        if (!g.log().contains("[stato] Loading")) return false;
        auto window = x.xdotool({"search", "--name", "^Kelvo Dawn$"});
        if (!window || window->empty()) return false;
        const std::string id = window->substr(0, window->find('\n'));
        // Keys go where the pointer is: there is no window manager.
        act({{"mousemove", "--window", id, "640", "360"},
             {"key", "backslash"},
             {"type", "--delay", "30", "/bind screenshot mouseforward"},
             {"key", "Return"}});
        break;
      }
      case 1:
        if (!g.log().contains("bind screenshot → ")) return false;
        act({{"key", "backslash"}});
        break;
      case 2: act({{"key", "backslash"}, SHOT}); break;
      case 3:
        if (!kelvo::testing::read_picture(shot(0))) return false;
        act({{"type", "--delay", "30", "/help"}, {"key", "Return"}, SHOT});
        break;
      case 4:
        if (!kelvo::testing::read_picture(shot(1))) return false;
        act({{"key", "backslash"}, SHOT});
        break;
      default: return kelvo::testing::read_picture(shot(2)).has_value();
    }
    return !failure.empty();
  });
  ASSERT_TRUE(failure.empty()) << failure << "\n" << r.log;
  ASSERT_TRUE(r.done) << "stuck at step " << step << "\n" << r.log;

  const char* names[] = {"console-e2e-open", "console-e2e-help", "console-e2e-closed"};
  std::vector<engine::render::Image> pictures;
  for (int i = 0; i < 3; ++i) {
    auto p = kelvo::testing::read_picture(shot(i));
    ASSERT_TRUE(p);
    ASSERT_EQ(p->width, W);
    ASSERT_EQ(p->height, H);
    EXPECT_TRUE(kelvo::testing::keep_picture(*p, names[i]));
    pictures.push_back(std::move(*p));
  }
  // Open: a band of text at the bottom edge (the /bind echo, its "ok", the
  // handler's answer and the prompt).
  const std::vector<unsigned> open = game_e2e::console_text_rows(pictures[0]);
  ASSERT_FALSE(open.empty());
  EXPECT_GT(open.front(), H - 110) << open.front();
  EXPECT_GT(open.back(), H - 20) << open.back();
  // With the help listing the bar reaches far up the window.
  const std::vector<unsigned> help = game_e2e::console_text_rows(pictures[1]);
  ASSERT_FALSE(help.empty());
  EXPECT_LT(help.front(), H / 4) << help.front();
  EXPECT_GT(help.back(), H - 20) << help.back();
  // Closed: no console text anywhere.
  EXPECT_TRUE(game_e2e::console_text_rows(pictures[2]).empty()) << game_e2e::console_text_rows(pictures[2]).front();
}

}  // namespace
