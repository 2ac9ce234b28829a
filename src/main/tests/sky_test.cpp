// The sky end to end, as a player sees it: `kelvo-dawn --sp` in the test
// world on the day side (a new world begins at midnight at the spawn, so the
// camera starts around longitude 180°).
// Both wait for the loading screen to go (the capital's placement), as a
// player sees the sky only then.
// - Close to the ground, the player drags the view up with the right button
//   (on a virtual X display, through xdotool) until the horizon shows, and
//   takes a screenshot: the sky stands above the horizon, bluest at the top,
//   far from the black behind the planet.
// - From the start distance the automatic picture shows the planet with the
//   atmosphere's glowing rim around it against black space.
// Both pictures are kept beside the build for a look.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "kelvo/engine/render/image.hpp"
#include "kelvo/testing/game_run.hpp"
#include "kelvo/testing/gl_render.hpp"
#include "kelvo/testing/picture_census.hpp"
#include "kelvo/testing/x_display.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr unsigned W = 1280, H = 720;

glm::vec3 mean(const engine::render::Image& img, unsigned x0, unsigned y0, unsigned w, unsigned h) {
  glm::vec3 s(0.0f);
  for (unsigned y = y0; y < y0 + h; ++y)
    for (unsigned x = x0; x < x0 + w; ++x) {
      const auto p = img.pixel_rgba8(x, y);
      s += glm::vec3(p[0], p[1], p[2]);
    }
  return s / static_cast<float>(w * h);
}

TEST(SkyEndToEnd, NearTheGroundTheSkyStandsAboveTheHorizon) {
  kelvo::testing::XDisplay x(W, H);
  ASSERT_TRUE(x.ready()) << x.ready().error().chain();
  auto env = x.game_env();
  env["KELVO_START"] = "30,-170,250";
  kelvo::testing::GameRun game({.args = {"--sp", "--windowed"}, .env = env});
  ASSERT_TRUE(game.ready()) << game.ready().error().chain();
  const fs::path shot = game.folder() / "screenshots/kelvo-000.png";

  int step = 0;
  std::string failure;
  auto act = [&](const std::vector<std::vector<std::string>>& commands) {
    for (const auto& c : commands) {
      if (auto r = x.xdotool(c); !r) {
        failure = r.error().chain();
        return;
      }
      std::this_thread::sleep_for(250ms);
    }
    ++step;
  };
  auto since = std::chrono::steady_clock::now();
  const kelvo::testing::GameResult r = game.run([&](const kelvo::testing::GameRun& g) {
    switch (step) {
      case 0: {
        if (!g.log().contains("[stato] TownHallPlacement")) return false;
        auto window = x.xdotool({"search", "--name", "^Kelvo Dawn$"});
        if (!window || window->empty()) return false;
        const std::string id = window->substr(0, window->find('\n'));
        // The right button held, the pointer moved up: the view tilts up to
        // its limit, a little above the horizon.
        std::vector<std::vector<std::string>> drag{{"mousemove", "--window", id, "640", "560"}, {"mousedown", "3"}};
        for (int i = 0; i < 8; ++i) drag.push_back({"mousemove_relative", "--", "0", "-50"});
        drag.push_back({"mouseup", "3"});
        act(drag);
        since = std::chrono::steady_clock::now();
        break;
      }
      case 1:
        // A few seconds for the view to settle and the near ground to stream in.
        if (std::chrono::steady_clock::now() - since < 8s) return false;
        act({{"key", "F12"}});
        break;
      default: return kelvo::testing::read_picture(shot).has_value();
    }
    return !failure.empty();
  });
  std::ofstream(fs::path(KELVO_BINARY_DIR) / "sky_ground_stderr.log") << r.log;
  ASSERT_TRUE(failure.empty()) << failure << "\n" << r.log;
  ASSERT_TRUE(r.done) << "stuck at step " << step << "\n" << r.log;
  EXPECT_FALSE(r.log.contains("[lut] assets/luts/*.cube assenti")) << r.log;

  const auto img = kelvo::testing::read_picture(shot);
  ASSERT_TRUE(img);
  ASSERT_EQ(img->width, W);
  ASSERT_EQ(img->height, H);
  EXPECT_TRUE(kelvo::testing::keep_picture(*img, "sky-e2e-ground"));
  // The top rows: a daylit sky's blue, nowhere near the clear colour's black.
  const glm::vec3 top = mean(*img, 200, 4, 880, 24);
  EXPECT_GT(top.z, 120.0f) << top.x << " " << top.y << " " << top.z;
  EXPECT_GT(top.z, top.x + 30.0f);
  EXPECT_GT(top.y, top.x);
  // Towards the horizon the sky pales: the horizon's colour is lighter.
  const glm::vec3 lower = mean(*img, 200, 60, 880, 8);
  EXPECT_GT(lower.x + lower.y + lower.z, top.x + top.y + top.z - 10.0f);
}

TEST(SkyEndToEnd, FromTheStartDistanceTheLimbGlowsAroundThePlanet) {
  // The shot is timed from the start; the world loads in well under it even
  // on a busy machine.
  kelvo::testing::GameRun game(
      {.args = {"--sp"}, .env = {{"KELVO_AUTOSHOT", "40"}, {"KELVO_START", "30,-170,20000"}}});
  ASSERT_TRUE(game.ready()) << game.ready().error().chain();
  const kelvo::testing::GameResult r = game.run([](const kelvo::testing::GameRun& g) {
    return g.log().contains("[stato] TownHallPlacement") && g.screenshot_complete();
  });
  std::ofstream(fs::path(KELVO_BINARY_DIR) / "sky_orbit_stderr.log") << r.log;
  ASSERT_TRUE(r.done) << r.log;
  ASSERT_LT(r.log.find("[stato] TownHallPlacement"), r.log.find("autoshot: cam pos"))
      << "the shot came while the world was still loading\n" << r.log;
  const auto img = kelvo::testing::read_picture(r.screenshot);
  ASSERT_TRUE(img);
  ASSERT_EQ(img->width, W);
  EXPECT_TRUE(kelvo::testing::keep_picture(*img, "sky-e2e-orbit"));
  // The planet, 32,742 units from the camera, is seen to asin(12742 / 32742)
  // ≈ 22.9° from the centre: on the middle row its rim lies 367 pixels left
  // and right of it. Just outside, the glow; further out, black space.
  const unsigned rim = 640 + 367;
  float glow = 0.0f;
  glm::vec3 brightest(0.0f);
  for (unsigned px = rim - 12; px <= rim + 12; ++px) {
    const glm::vec3 c = mean(*img, px, 340, 1, 40);
    if (c.x + c.y + c.z > glow) glow = c.x + c.y + c.z, brightest = c;
  }
  const glm::vec3 space = mean(*img, 1180, 340, 40, 40);
  EXPECT_LT(space.x + space.y + space.z, 30.0f);
  EXPECT_GT(glow, space.x + space.y + space.z + 120.0f) << brightest.x << " " << brightest.y << " " << brightest.z;
  EXPECT_GT(brightest.z, brightest.x) << "the day side's blue";
}

}  // namespace
