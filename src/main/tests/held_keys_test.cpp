// The keys a player holds a little long, end to end: `kelvo-dawn --sp` as the
// README starts it (no other switch), on a virtual X display, the pointer over
// the world, each key held for about a second as a hand that lingers holds
// it, past the X server's repeat delay (660 ms), so that the window system
// sends its auto-repeats as it does for a player. Escape opens and closes the
// pause menu twice in a row; "\" opens and closes the console in the
// placement (over the open menu too) and in the game; Enter opens the chat
// card. The screenshot is moved to the mouse's forward button first (the
// console's "/bind", typed with quick taps), because bound keys are muted
// while the console or the chat owns the keyboard; the pictures are kept
// beside the build.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "console_text.hpp"
#include "kelvo/engine/render/image.hpp"
#include "kelvo/testing/game_run.hpp"
#include "kelvo/testing/gl_render.hpp"
#include "kelvo/testing/picture_census.hpp"
#include "kelvo/testing/x_display.hpp"
#include "menu_layout.hpp"
#include "x_steps.hpp"

namespace {

namespace fs = std::filesystem;
using Commands = std::vector<std::vector<std::string>>;

constexpr unsigned W = 1280, H = 720;
// Over the globe, clear of the lobby panel and the clock.
const std::vector<std::string> OVER_THE_WORLD{"640", "400"};

// Down, a sleep and up, each command 300 ms after the one before: held for
// a little over a second.
Commands held(const std::string& key) { return {{"keydown", key}, {"sleep", "0.5"}, {"keyup", key}}; }
Commands then(Commands a, const Commands& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
const Commands SHOT{{"click", "9"}};  // the mouse's forward button, once bound
// The console opened and closed with quick taps around the "/bind".
const Commands BIND_SHOT{{"key", "backslash"},
                         {"type", "--delay", "30", "/bind screenshot mouseforward"},
                         {"key", "Return"},
                         {"key", "backslash"}};

int luma(const engine::render::Image& img, float x, float y) {
  const auto p = img.pixel_rgba8(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
  return (p[0] * 3 + p[1] * 6 + p[2]) / 10;
}

// The run's pictures, numbered by the game, as they become whole.
struct Shots {
  fs::path dir;
  fs::path path(int n) const { return dir / fmt::format("kelvo-{:03}.png", n); }
  bool has(int n) const { return kelvo::testing::read_picture(path(n)).has_value(); }
  std::vector<engine::render::Image> read(int count, std::string_view name) const {
    std::vector<engine::render::Image> out;
    for (int i = 0; i < count; ++i) {
      auto p = kelvo::testing::read_picture(path(i));
      EXPECT_TRUE(p) << path(i);
      if (!p) return {};
      EXPECT_EQ(p->width, W);
      EXPECT_TRUE(kelvo::testing::keep_picture(*p, fmt::format("{}-{}", name, i)));
      out.push_back(std::move(*p));
    }
    return out;
  }
};

// The run's log kept beside the build, and whether the player's steps all
// went through to the end.
::testing::AssertionResult played(const kelvo::testing::GameResult& r, const game_steps::XSteps& steps,
                                  std::string_view log_name) {
  std::ofstream(fs::path(KELVO_BINARY_DIR) / log_name) << r.log;
  if (!steps.failure.empty()) return ::testing::AssertionFailure() << steps.failure << "\n" << r.log;
  if (!r.done) return ::testing::AssertionFailure() << "stuck at step " << steps.step << "\n" << r.log;
  return ::testing::AssertionSuccess();
}

// The first window named "Kelvo Dawn", once it exists.
std::optional<std::string> game_window(const kelvo::testing::XDisplay& x) {
  auto found = x.xdotool({"search", "--name", "^Kelvo Dawn$"});
  if (!found || found->empty()) return std::nullopt;
  return found->substr(0, found->find('\n'));
}

TEST(HeldKeysEndToEnd, InThePlacementEscapeTogglesThePauseMenuTwiceAndBackslashTheConsole) {
  const screens_e2e::Layout menu = screens_e2e::pause_menu({W, H});
  const engine::ui::Rect panel = menu.panel;
  kelvo::testing::XDisplay x(W, H);
  ASSERT_TRUE(x.ready()) << x.ready().error().chain();
  kelvo::testing::GameRun game({.args = {"--sp"}, .env = x.game_env()});
  ASSERT_TRUE(game.ready()) << game.ready().error().chain();
  const Shots shots{game.folder() / "screenshots"};

  game_steps::XSteps steps(x);
  const kelvo::testing::GameResult r = game.run([&](const kelvo::testing::GameRun& g) {
    switch (steps.step) {
      case 0: {
        if (!g.log().contains("[stato] TownHallPlacement")) return false;
        const auto window = game_window(x);
        if (!window) return false;
        // Keys go where the pointer is: there is no window manager.
        steps.act(then({{"mousemove", "--window", *window, OVER_THE_WORLD[0], OVER_THE_WORLD[1]}}, BIND_SHOT));
        break;
      }
      case 1:
        if (!g.log().contains("bind screenshot → ")) return false;
        steps.act(SHOT);  // 0: the placement
        break;
      // 1 and 3: the menu open, 2 and 4: shut again; 5 and 7: the console
      // open, 6 and 8: shut again; 9: the menu open, 10: the console over
      // it, 11: the console shut and the menu still open, 12: the menu shut.
      case 2: case 3: case 4: case 5: case 10: case 13:
        if (!shots.has(steps.step - 2)) return false;
        steps.act(then(held("Escape"), SHOT));
        break;
      case 6: case 7: case 8: case 9: case 11: case 12:
        if (!shots.has(steps.step - 2)) return false;
        steps.act(then(held("backslash"), SHOT));
        break;
      default: return shots.has(12);
    }
    return !steps.failure.empty();
  });
  ASSERT_TRUE(played(r, steps, "held_keys_placement.log"));

  const std::vector<engine::render::Image> p = shots.read(13, "held-keys-placement");
  ASSERT_EQ(p.size(), 13u);
  // The panel's paper over the dimmed world while the menu is open, the
  // world itself (dark globe and space) while it is shut.
  const float px = panel.min.x + 20, py = panel.min.y + 6;
  for (const int open : {1, 3, 9, 10, 11}) {
    EXPECT_GT(luma(p[open], px, py), 170) << "open after Escape, picture " << open;
    EXPECT_LT(luma(p[open], 5, 5), 110) << open;
  }
  for (const int shut : {0, 2, 4, 5, 6, 7, 8, 12})
    EXPECT_LT(luma(p[shut], px, py), 150) << "shut, picture " << shut;
  // "\": the console's bar at the bottom edge, then none, twice, and once
  // more over the open menu.
  for (const int open : {5, 7, 10}) {
    const std::vector<unsigned> bar = game_e2e::console_text_rows(p[open]);
    EXPECT_FALSE(bar.empty()) << "the console open after \\, picture " << open;
    if (!bar.empty()) EXPECT_GT(bar.back(), H - 20) << open;
  }
  for (const int shut : {0, 4, 6, 8, 9, 11, 12})
    EXPECT_TRUE(game_e2e::console_text_rows(p[shut]).empty()) << "the console shut, picture " << shut;
}

// Warm paper in the chat card's place (its default corner: 16 px from the
// left, 140 px from the bottom, 460 px wide).
int card_paper(const engine::render::Image& img) {
  int n = 0;
  for (unsigned y = H - 140 - 200; y < H - 140; y += 2)
    for (unsigned px = 20; px < 470; px += 2) {
      const auto p = img.pixel_rgba8(px, y);
      n += p[0] > 150 && p[0] > p[2] + 30 ? 1 : 0;
    }
  return n;
}

TEST(HeldKeysEndToEnd, InTheGameEnterOpensTheChatAndBackslashTogglesTheConsole) {
  kelvo::testing::XDisplay x(W, H);
  ASSERT_TRUE(x.ready()) << x.ready().error().chain();
  auto env = x.game_env();
  // The camera over the spawn, where the capital is founded by a click.
  env["KELVO_START"] = "42.5,12.5,160";
  kelvo::testing::GameRun game({.args = {"--sp"}, .env = env});
  ASSERT_TRUE(game.ready()) << game.ready().error().chain();
  const Shots shots{game.folder() / "screenshots"};

  game_steps::XSteps steps(x);
  const kelvo::testing::GameResult r = game.run([&](const kelvo::testing::GameRun& g) {
    const std::string log = g.log();
    switch (steps.step) {
      case 0: {
        if (!log.contains("[stato] TownHallPlacement") || !log.contains("ghost del town hall creato")) return false;
        const auto window = game_window(x);
        if (!window) return false;
        // A click (not a drag) on the ground inside the territory founds the capital.
        steps.act({{"mousemove", "--window", *window, "600", "420"},
                   {"mousemove", "--window", *window, "620", "430"},
                   {"click", "1"}});
        break;
      }
      case 1:
        if (!log.contains("[stato] InGame")) return false;
        steps.act(BIND_SHOT);
        break;
      case 2:
        if (!log.contains("bind screenshot → ")) return false;
        steps.act(SHOT);  // 0: the game
        break;
      case 3:
        if (!shots.has(0)) return false;
        steps.act(then(held("Return"), SHOT));  // 1: the chat card open
        break;
      case 4:
        if (!shots.has(1)) return false;
        steps.act(then({{"key", "Escape"}}, SHOT));  // 2: the chat shut with a tap of Escape
        break;
      case 5: case 6:
        if (!shots.has(steps.step - 3)) return false;
        steps.act(then(held("backslash"), SHOT));  // 3: the console open; 4: shut
        break;
      default: return shots.has(4);
    }
    return !steps.failure.empty();
  });
  ASSERT_TRUE(played(r, steps, "held_keys_game.log"));
  EXPECT_TRUE(r.log.contains("capitale fondata @ [")) << r.log;

  const std::vector<engine::render::Image> p = shots.read(5, "held-keys-game");
  ASSERT_EQ(p.size(), 5u);
  // The card's paper comes with the open chat and goes with Escape.
  EXPECT_GT(card_paper(p[1]), card_paper(p[0]) + 2000) << card_paper(p[0]) << " before, " << card_paper(p[1]);
  EXPECT_LT(card_paper(p[2]), card_paper(p[0]) + 500) << card_paper(p[2]);
  for (const int shut : {0, 2}) EXPECT_TRUE(game_e2e::console_text_rows(p[shut]).empty()) << shut;
  const std::vector<unsigned> bar = game_e2e::console_text_rows(p[3]);
  ASSERT_FALSE(bar.empty()) << "the console open after \\";
  EXPECT_GT(bar.back(), H - 20);
  EXPECT_TRUE(game_e2e::console_text_rows(p[4]).empty()) << "the console shut after the second \\";
}

}  // namespace
