// A new player on a small screen, end to end: `kelvo-dawn --sp` as the README
// starts it (no settings yet, so the window asks for its default 1280 x 720)
// on an 800 x 500 virtual display, the capital founded by itself
// (KELVO_AUTOPLACE), xdotool playing as a player.
//
// The window opens whole on the screen, at its top-left corner and no larger
// than it (SDL alone put it at -240, -110, its edges off the screen): the
// screen shows the game's whole picture, the clock and the settlement panel
// in its top right corner included; and the settings' resolution list offers
// the screen's own size.
//
// Then the village is left as a player leaves it, and the game asks first
// each time ("Your village will be lost. Leave?"): Escape and "Back to main
// menu" ask, "Cancel" returns to the game; the window's close button (the
// window manager's WM_DELETE_WINDOW) asks again, and "Leave" ends the game.
// The pointer on the settlement panel shows what its figures count. The
// game's own screenshots (F12) pace the steps and show each one.
//
// A resolution saved on a larger screen is fitted to this one too.

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "kelvo/engine/render/image.hpp"
#include "kelvo/testing/game_run.hpp"
#include "kelvo/testing/gl_render.hpp"
#include "kelvo/testing/picture_census.hpp"
#include "kelvo/testing/x_display.hpp"
#include "menu_layout.hpp"
#include "x_steps.hpp"

namespace {

namespace fs = std::filesystem;
using kelvo::testing::read_picture;

constexpr unsigned W = 800, H = 500;


std::size_t count(const std::string& log, std::string_view what) {
  std::size_t n = 0;
  for (auto at = log.find(what); at != std::string::npos; at = log.find(what, at + 1)) ++n;
  return n;
}

// The panels' parchment: warm and bright, which neither the night forest nor
// the sky is.
bool parchment(const std::array<std::uint8_t, 4>& p) { return p[0] > 150 && p[0] > p[2] + 30; }
int parchment_in(const engine::render::Image& img, unsigned x0, unsigned y0, unsigned x1, unsigned y1) {
  int n = 0;
  for (unsigned y = y0; y < y1 && y < img.height; ++y)
    for (unsigned x = x0; x < x1 && x < img.width; ++x) n += parchment(img.pixel_rgba8(x, y)) ? 1 : 0;
  return n;
}

// "X=0" and the like from xdotool's getwindowgeometry --shell.
std::optional<int> shell_value(const std::string& text, const std::string& name) {
  std::smatch m;
  if (!std::regex_search(text, m, std::regex("(^|\n)" + name + "=(-?\\d+)"))) return std::nullopt;
  return std::stoi(m[2]);
}

TEST(SmallScreenEndToEnd, TheWindowIsWholeAndLeavingTheVillageAsksFirst) {
  // Where the menu and its question put their buttons in a window of this size.
  const auto back_to_menu = screens_e2e::pause_menu({W, H}).button("Back to main menu");
  const screens_e2e::Layout question = screens_e2e::pause_menu({W, H}, {true, false, game::pause::Leave::Quit});
  const auto leave = question.button("Leave"), cancel = question.button("Cancel");
  ASSERT_TRUE(back_to_menu && leave && cancel);
  kelvo::testing::XDisplay x(W, H);
  ASSERT_TRUE(x.ready()) << x.ready().error().chain();
  auto env = x.game_env();
  env["KELVO_AUTOPLACE"] = "1";
  kelvo::testing::GameRun game({.args = {"--sp"}, .env = env});
  ASSERT_TRUE(game.ready()) << game.ready().error().chain();
  const auto shot = [&](int n) { return game.folder() / "screenshots" / fmt::format("kelvo-{:03}.png", n); };

  game_steps::XSteps steps(x);
  std::string window, geometry, failure;
  std::optional<kelvo::testing::XDisplay::Screen> screen;
  game_steps::Pointer at;
  const auto click = [&](glm::vec2 p) {
    const int px = static_cast<int>(p.x), py = static_cast<int>(p.y);
    return std::vector<std::vector<std::string>>{at.to(px, py), at.to(px + 1, py), {"click", "1"}};
  };
  const kelvo::testing::GameResult r = game.run([&](const kelvo::testing::GameRun& g) {
    if (!steps.failure.empty() || !failure.empty()) return true;
    const std::string log = g.log();
    switch (steps.step) {
      case 0: {
        // In the game, the settlement panel up (it says so in the log).
        if (!log.contains("[stato] InGame") || !log.contains("[insediamento] Population")) return false;
        auto found = x.xdotool({"search", "--name", "^Kelvo Dawn$"});
        if (!found || found->empty()) return false;
        window = found->substr(0, found->find('\n'));
        at.window = window;
        auto g2 = x.xdotool({"getwindowgeometry", "--shell", window});
        if (!g2) {
          failure = g2.error().chain();
          return true;
        }
        geometry = *g2;
        steps.act({game_steps::F12});
        return false;
      }
      case 1: {
        if (!read_picture(shot(0))) return false;
        // What the player sees: the screen itself, not the game's picture.
        auto s = x.screen();
        if (!s) {
          failure = s.error().chain();
          return true;
        }
        screen = std::move(*s);
        // The pointer on the settlement panel: what its figures count.
        steps.act({at.to(650, 200), at.to(651, 200), game_steps::F12});
        return false;
      }
      case 2:
        if (!read_picture(shot(1))) return false;
        steps.act({{"key", "Escape"}, game_steps::F12});
        return false;
      case 3:
        if (!read_picture(shot(2))) return false;
        steps.act(click(*back_to_menu));
        return false;
      case 4:
        if (count(log, "[pausa] chiesto prima di lasciare il villaggio") < 1) return false;
        steps.act({game_steps::F12});
        return false;
      case 5:
        if (!read_picture(shot(3))) return false;
        steps.act(click(*cancel));
        return false;
      case 6:
        if (count(log, "[pausa] il giocatore resta") < 1) return false;
        steps.act({game_steps::F12});
        return false;
      case 7:
        if (!read_picture(shot(4))) return false;
        // The window manager's close, as its close button or Alt+F4 sends it.
        if (auto closed = x.close_window(window); !closed) {
          failure = closed.error().chain();
          return true;
        }
        ++steps.step;
        return false;
      case 8:
        if (count(log, "[pausa] chiesto prima di lasciare il villaggio") < 2) return false;
        steps.act({game_steps::F12});
        return false;
      case 9:
        if (!read_picture(shot(5))) return false;
        steps.act(click(*leave));
        return false;
      default:
        // The game ends by itself.
        return false;
    }
  });
  std::ofstream(fs::path(KELVO_BINARY_DIR) / "small_screen_e2e_stderr.log") << r.log;
  ASSERT_TRUE(failure.empty() && steps.failure.empty()) << failure << steps.failure << "\n" << r.log;
  ASSERT_GE(steps.step, 10) << "stuck at step " << steps.step << "\n" << r.log;

  // The window whole on the screen.
  const auto left = shell_value(geometry, "X"), top = shell_value(geometry, "Y");
  const auto width = shell_value(geometry, "WIDTH"), height = shell_value(geometry, "HEIGHT");
  ASSERT_TRUE(left && top && width && height) << geometry;
  EXPECT_GE(*left, 0) << geometry;
  EXPECT_GE(*top, 0) << geometry;
  EXPECT_LE(*left + *width, static_cast<int>(W)) << geometry;
  EXPECT_LE(*top + *height, static_cast<int>(H)) << geometry;
  const auto whole = read_picture(shot(0));
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->width, W) << "the game draws exactly the screen's width";
  EXPECT_EQ(whole->height, H);
  ASSERT_TRUE(screen);
  engine::render::Image seen = engine::render::Image::blank(screen->width, screen->height);
  seen.data = screen->rgba;
  EXPECT_TRUE(kelvo::testing::keep_picture(seen, "small-screen-800x500-screen"));
  EXPECT_TRUE(kelvo::testing::keep_picture(*whole, "small-screen-800x500-game"));
  // On the screen, the clock (12 px from the window's right edge, 10 from
  // its top) and the settlement panel under it.
  EXPECT_GT(parchment_in(seen, W - 200, 10, W - 12, 60), 1500) << "the clock is on the screen";
  EXPECT_GT(parchment_in(seen, W - 270, 150, W - 12, 250), 8000) << "the settlement panel is on the screen";
  // Graphics → Resolution offers the screen's own size, not only "Native".
  EXPECT_TRUE(r.log.contains("[gfx] risoluzioni offerte: Native, 800 × 500")) << r.log;

  // The question, over the dimmed game, once for "Back to main menu" and
  // once for the close button; "Cancel" gave the game back between them.
  // The pointer on the settlement panel shows, left of it, what its
  // figures count, over the world where nothing of the kind was before.
  const auto help = read_picture(shot(1));
  ASSERT_TRUE(help);
  EXPECT_TRUE(kelvo::testing::keep_picture(*help, "small-screen-settlement-help"));
  EXPECT_GT(parchment_in(*help, W - 12 - 280 - 8 - 280 + 10, 160, W - 12 - 280 - 8 - 10, 260),
            parchment_in(*whole, W - 12 - 280 - 8 - 280 + 10, 160, W - 12 - 280 - 8 - 10, 260) + 10000)
      << "no tooltip beside the settlement panel";

  const auto menu = read_picture(shot(2)), asked = read_picture(shot(3)), back = read_picture(shot(4)),
             closing = read_picture(shot(5));
  ASSERT_TRUE(menu && asked && back && closing);
  EXPECT_TRUE(kelvo::testing::keep_picture(*menu, "small-screen-pause-menu"));
  EXPECT_TRUE(kelvo::testing::keep_picture(*asked, "small-screen-leave-question"));
  EXPECT_TRUE(kelvo::testing::keep_picture(*back, "small-screen-after-cancel"));
  EXPECT_TRUE(kelvo::testing::keep_picture(*closing, "small-screen-close-question"));
  // The question's panel where its layout puts it, shorter than the menu's
  // (no fourth button under it); after "Cancel" none over the game.
  const engine::ui::Rect q = question.panel;
  const auto box = [](const engine::render::Image& img, const engine::ui::Rect& r) {
    return parchment_in(img, static_cast<unsigned>(r.min.x), static_cast<unsigned>(r.min.y),
                        static_cast<unsigned>(r.max.x), static_cast<unsigned>(r.max.y));
  };
  const int area = static_cast<int>(q.size().x * q.size().y);
  EXPECT_GT(box(*asked, q), area / 2) << "the question's panel";
  EXPECT_GT(box(*closing, q), area / 2) << "asked again on the close";
  EXPECT_LT(parchment_in(*asked, static_cast<unsigned>(q.min.x), static_cast<unsigned>(q.max.y) + 20,
                         static_cast<unsigned>(q.max.x), static_cast<unsigned>(q.max.y) + 50),
            500)
      << "no Quit button under it";
  EXPECT_LT(box(*back, q), area / 4) << "after Cancel no panel over the game";

  // Asked twice, stayed once, left once, and nothing else happened between.
  EXPECT_EQ(count(r.log, "[pausa] chiesto prima di lasciare il villaggio: menu principale"), 1u) << r.log;
  EXPECT_EQ(count(r.log, "[pausa] chiesto prima di lasciare il villaggio: chiusura della finestra"), 1u) << r.log;
  EXPECT_EQ(count(r.log, "[pausa] il giocatore resta"), 1u);
  EXPECT_EQ(count(r.log, "[pausa] il giocatore lascia il villaggio"), 1u);
  EXPECT_FALSE(r.log.contains("[stato] MainMenu")) << "Cancel kept the game";
  EXPECT_FALSE(r.stopped) << "the game ended by itself, on Leave";
  EXPECT_EQ(r.exit_code(), 0) << r.log;
}

// A player back on the small screen with a resolution saved on a larger one
// (1920 x 1080, windowed): the window the graphics settings size still fits
// the screen, whole, from the first frame of loading on.
TEST(SmallScreenEndToEnd, ASavedResolutionLargerThanTheScreenIsFittedToo) {
  kelvo::testing::XDisplay x(W, H);
  ASSERT_TRUE(x.ready()) << x.ready().error().chain();
  kelvo::testing::GameRun game({.args = {"--sp"}, .env = x.game_env()});
  ASSERT_TRUE(game.ready()) << game.ready().error().chain();
  fs::create_directories(game.folder() / "config/kelvo/kelvo-game");
  std::ofstream(game.folder() / "config/kelvo/kelvo-game/settings.json")
      << R"({"graphics": {"display_mode": "Windowed", "resolution": [1920, 1080]}})";
  game_steps::XSteps steps(x);
  std::string geometry, window;
  const kelvo::testing::GameResult r = game.run([&](const kelvo::testing::GameRun& g) {
    const std::string log = g.log();
    if (steps.step == 0) {
      // The settings applied (the first frames) and the world loading.
      if (!log.contains("[stato] Loading")) return false;
      auto found = x.xdotool({"search", "--name", "^Kelvo Dawn$"});
      if (!found || found->empty()) return false;
      window = found->substr(0, found->find('\n'));
      steps.act({game_steps::Pointer{window}.to(10, 10), game_steps::F12});
      return false;
    }
    if (!read_picture(game.folder() / "screenshots" / "kelvo-000.png")) return false;
    auto now = x.xdotool({"getwindowgeometry", "--shell", window});
    if (now) geometry = *now;
    return true;
  });
  std::ofstream(fs::path(KELVO_BINARY_DIR) / "small_screen_saved_e2e_stderr.log") << r.log;
  ASSERT_TRUE(steps.failure.empty()) << steps.failure;
  ASSERT_TRUE(r.done) << r.log;
  const auto left = shell_value(geometry, "X"), top = shell_value(geometry, "Y");
  const auto width = shell_value(geometry, "WIDTH"), height = shell_value(geometry, "HEIGHT");
  ASSERT_TRUE(left && top && width && height) << geometry;
  EXPECT_EQ(*left, 0) << geometry;
  EXPECT_EQ(*top, 0) << geometry;
  EXPECT_EQ(*width, static_cast<int>(W)) << geometry;
  EXPECT_EQ(*height, static_cast<int>(H)) << geometry;
  const auto shot = read_picture(game.folder() / "screenshots" / "kelvo-000.png");
  ASSERT_TRUE(shot);
  EXPECT_EQ(shot->width, W);
  EXPECT_EQ(shot->height, H);
  EXPECT_TRUE(kelvo::testing::keep_picture(*shot, "small-screen-saved-1920-loading"));
  // The saved choice itself is kept for a larger screen.
  std::ifstream in(game.folder() / "config/kelvo/kelvo-game/settings.json");
  const std::string saved((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(saved.contains("1920")) << saved;
}

}  // namespace
