// Selecting and ordering units end to end, as a player does: `kelvo-dawn
// --sp` on a virtual X display founds its capital by itself
// (KELVO_AUTOPLACE) with the camera close over the spawn; xdotool drags a
// rectangle over the whole window with the left button, which selects the
// starting villagers (green rings at their feet), and right-clicks the
// ground beside them, which sends them walking (the rest of their route a
// yellow line). The game's own screenshot (F12) shows both.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <thread>

#include "kelvo/engine/render/image.hpp"
#include "kelvo/testing/game_run.hpp"
#include "kelvo/testing/gl_render.hpp"
#include "kelvo/testing/x_display.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr unsigned W = 1280, H = 720;

std::optional<engine::render::Image> read_png(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  static const std::string iend("\0\0\0\0IEND\xae\x42\x60\x82", 12);
  if (bytes.size() < 20 || !bytes.ends_with(iend)) return std::nullopt;
  auto image = engine::render::decode_image({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
  return image ? std::optional(std::move(*image)) : std::nullopt;
}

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

  int step = 0;
  std::string failure;
  auto act = [&](const std::vector<std::vector<std::string>>& commands) {
    for (const auto& c : commands) {
      if (auto r = x.xdotool(c); !r) {
        failure = r.error().chain();
        return;
      }
      std::this_thread::sleep_for(300ms);
    }
    ++step;
  };
  const kelvo::testing::GameResult r = game.run([&](const kelvo::testing::GameRun& g) {
    switch (step) {
      case 0: {
        const std::string log = g.log();
        if (!log.contains("[stato] InGame") || !std::regex_search(log, RIGS)) return false;
        auto window = x.xdotool({"search", "--name", "^Kelvo Dawn$"});
        if (!window || window->empty()) return false;
        const std::string id = window->substr(0, window->find('\n'));
        // The whole window from corner to corner, then the ground left of
        // the middle, where no unit stands.
        act({{"mousemove", "--window", id, "8", "8"},
             {"mousedown", "1"},
             {"mousemove", "--window", id, "640", "360"},
             {"mousemove", "--window", id, "1272", "712"},
             {"mouseup", "1"},
             {"mousemove", "--window", id, "420", "360"},
             {"click", "3"}});
        break;
      }
      case 1:
        if (!std::regex_search(g.log(), MOVE)) return false;
        // A moment for the route to come back, then the picture.
        std::this_thread::sleep_for(3s);
        act({{"key", "F12"}});
        break;
      default: return read_png(shot).has_value();
    }
    return !failure.empty();
  });
  std::ofstream(fs::path(KELVO_BINARY_DIR) / "selection_e2e_stderr.log") << r.log;
  ASSERT_TRUE(failure.empty()) << failure << "\n" << r.log;
  ASSERT_TRUE(r.done) << "stuck at step " << step << "\n" << r.log;
  EXPECT_TRUE(r.log.contains("KELVO_AUTOPLACE: capitale fondata al centro del territorio")) << r.log;

  auto picture = read_png(shot);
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
  EXPECT_GT(green, 20) << "selection rings";
  EXPECT_GT(yellow, 20) << "the route ahead";
}

}  // namespace
