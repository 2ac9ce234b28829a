// Selecting and ordering units end to end, as a player does: `kelvo-dawn
// --sp` on a virtual X display founds its capital by itself
// (KELVO_AUTOPLACE) with the camera close over the spawn; xdotool drags a
// rectangle over the whole window with the left button, which selects the
// starting villagers (green rings at their feet), and right-clicks the
// ground beside them, which sends them walking (the rest of their route a
// yellow line). The game's own screenshot (F12) shows both.

#include <gtest/gtest.h>

#include <cstddef>
#include <deque>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "kelvo/engine/render/image.hpp"
#include "kelvo/testing/game_run.hpp"
#include "kelvo/testing/gl_render.hpp"
#include "kelvo/testing/picture_census.hpp"
#include "kelvo/testing/x_display.hpp"

namespace {

namespace fs = std::filesystem;

constexpr unsigned W = 1280, H = 720;

const std::regex RIGS(R"(\[cull\] rig attivi [1-9]\d* / )");
const std::regex MOVE(R"(ordine di movimento: ([1-9]\d*) unità)");

TEST(SelectionEndToEnd, ADragSelectsTheVillagersAndARightClickSendsThemWalking) {
  kelvo::testing::XDisplay x(W, H);
  ASSERT_TRUE(x.ready()) << x.ready().error().chain();
  auto env = x.game_env();
  env["KELVO_AUTOPLACE"] = "1";
  env["KELVO_CULL_DEBUG"] = "1";
  env["KELVO_START"] = "42.5,12.5,40";
  kelvo::testing::GameRun game({.args = {"--sp", "--windowed", "--preset", "low"}, .env = env});
  ASSERT_TRUE(game.ready()) << game.ready().error().chain();
  const fs::path shot = game.folder() / "screenshots" / "kelvo-000.png";

  // Each gesture waits for two more of the game's cull reports (every two
  // seconds of frames) after the one before it: a slow frame would otherwise
  // read a release together with the next move, at the wrong point.
  auto reports = [](const std::string& log) {
    std::ptrdiff_t n = 0;
    for (std::size_t at = log.find("[cull] rig attivi"); at != std::string::npos;
         at = log.find("[cull] rig attivi", at + 1))
      ++n;
    return n;
  };
  int step = 0;
  std::string failure;
  std::deque<std::vector<std::string>> gestures;
  std::ptrdiff_t sent_at = 0;
  // True once every gesture of a step has gone out.
  auto act = [&](const std::string& log) {
    if (gestures.empty()) return true;
    if (reports(log) < sent_at + 2) return false;
    if (auto r = x.xdotool(gestures.front()); !r) failure = r.error().chain();
    gestures.pop_front();
    sent_at = reports(log);
    return gestures.empty();
  };
  const kelvo::testing::GameResult r = game.run([&](const kelvo::testing::GameRun& g) {
    const std::string log = g.log();
    if (!act(log)) return !failure.empty();
    switch (step) {
      case 0: {
        if (!log.contains("[stato] InGame") || !std::regex_search(log, RIGS)) return false;
        auto window = x.xdotool({"search", "--name", "^Kelvo Dawn$"});
        if (!window || window->empty()) return false;
        const std::string id = window->substr(0, window->find('\n'));
        // The whole window from corner to corner, then the ground left of
        // the middle, where no unit stands.
        gestures = {{"mousemove", "--window", id, "8", "8"},
                    {"mousedown", "1"},
                    {"mousemove", "--window", id, "640", "360"},
                    {"mousemove", "--window", id, "1272", "712"},
                    {"mouseup", "1"},
                    {"mousemove", "--window", id, "420", "360"},
                    {"click", "3"}};
        sent_at = reports(log) - 2;
        ++step;
        break;
      }
      case 1:
        if (!std::regex_search(log, MOVE)) return false;
        // Two reports' time for the routes to come back, then the picture.
        gestures = {{"key", "F12"}};
        sent_at = reports(log);
        ++step;
        break;
      default: return kelvo::testing::read_picture(shot).has_value();
    }
    return !failure.empty();
  });
  std::ofstream(fs::path(KELVO_BINARY_DIR) / "selection_e2e_stderr.log") << r.log;
  ASSERT_TRUE(failure.empty()) << failure << "\n" << r.log;
  ASSERT_TRUE(r.done) << "stuck at step " << step << "\n" << r.log;
  EXPECT_TRUE(r.log.contains("KELVO_AUTOPLACE: capitale fondata al centro del territorio")) << r.log;

  auto picture = kelvo::testing::read_picture(shot);
  ASSERT_TRUE(picture);
  ASSERT_EQ(picture->width, W);
  EXPECT_TRUE(kelvo::testing::keep_picture(*picture, "selection-e2e"));
  // The rings' bright green and the route's yellow, neither of which the
  // terrain has.
  int green = 0, yellow = 0;
  for (unsigned y = 0; y < H; ++y) {
    for (unsigned px = 0; px < W; ++px) {
      const auto p = picture->pixel_rgba8(px, y);
      green += p[1] > 170 && p[1] > p[0] + 70 && p[1] > p[2] + 40 ? 1 : 0;
      yellow += p[0] > 180 && p[1] > 150 && p[2] < 100 && p[0] > p[2] + 100 ? 1 : 0;
    }
  }
  // Five small rings seen from 40 units, partly under their villagers: a
  // loaded machine's frame can catch them with a score of pixels or fewer.
  EXPECT_GT(green, 8) << "selection rings";
  EXPECT_GT(yellow, 20) << "the route ahead";
}

}  // namespace
