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
// - Close to the ground at the Low preset, the player looks up to the
//   horizon and, as the game master, types "/weather rain": streaks fall
//   across the view.
// The pictures are kept beside the build for a look.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "kelvo/engine/render/image.hpp"
#include "kelvo/testing/game_run.hpp"
#include "kelvo/testing/gl_render.hpp"
#include "kelvo/testing/picture_census.hpp"
#include "kelvo/testing/x_display.hpp"
#include "x_steps.hpp"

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

// The right button held, the pointer moved up: the view tilts up to its
// limit, a little above the horizon. Each gesture in a frame after the one
// before (a picture between them), as a hand drags; `gestures` counts them.
// True once the drag is over, the world loaded (the capital's placement)
// and its window found first.
bool tilt_up(game_steps::Player& p, const kelvo::testing::GameRun& g, std::size_t& gestures) {
  if (!g.log().contains("[stato] TownHallPlacement") || !p.find_window() || !p.caught_up()) return false;
  if (gestures > 9) return true;
  const std::size_t i = gestures++;
  if (i == 0)
    p.look({p.to(640, 560), {"mousedown", "3"}});
  else if (i <= 8)
    p.look({{"mousemove_relative", "--", "0", "-50"}});
  else
    p.look({{"mouseup", "3"}});
  return false;
}

// The streaks: thin pale lines, pixels clearly lighter than those two to
// their left and right, which the smooth dry ground below the horizon (the
// lower 420 rows; the clouds above are grainy) hardly has.
int streaks(const engine::render::Image& img) {
  int n = 0;
  for (int y = 300; y < static_cast<int>(H); y += 2)
    for (int x = 2; x + 2 < static_cast<int>(W); ++x) {
      const float c = kelvo::testing::luma(img, x, y);
      n += c > kelvo::testing::luma(img, x - 2, y) + 4.0f && c > kelvo::testing::luma(img, x + 2, y) + 4.0f;
    }
  return n;
}

TEST(SkyEndToEnd, NearTheGroundTheSkyStandsAboveTheHorizon) {
  kelvo::testing::XDisplay x(W, H);
  ASSERT_TRUE(x.ready()) << x.ready().error().chain();
  auto env = x.game_env();
  env["KELVO_START"] = "30,-170,250";
  kelvo::testing::GameRun game({.args = {"--sp", "--windowed"}, .env = env});
  ASSERT_TRUE(game.ready()) << game.ready().error().chain();
  const fs::path shot = game.folder() / "screenshots/kelvo-000.png";

  game_steps::Player p(x, game.folder() / "screenshots");
  std::size_t gestures = 0;
  int picture = -1;
  const kelvo::testing::GameResult r = game.run([&](const kelvo::testing::GameRun& g) {
    const std::string log = g.log();
    if (!p.failure.empty()) return true;
    switch (p.step) {
      case 0:
        if (!tilt_up(p, g, gestures)) return false;
        ++p.step;
        return false;
      case 1:
        // The view settled and the near ground streamed in.
        if (!game_steps::view_complete(log)) return false;
        picture = p.act();
        return false;
      default: return p.caught_up();
    }
  });
  std::ofstream(fs::path(KELVO_BINARY_DIR) / "sky_ground_stderr.log") << r.log;
  ASSERT_TRUE(p.failure.empty()) << p.failure << "\n" << r.log;
  ASSERT_TRUE(r.done) << "stuck at step " << p.step << "\n" << r.log;
  EXPECT_FALSE(r.log.contains("[lut] assets/luts/*.cube assenti")) << r.log;

  const auto img = p.picture(picture);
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

TEST(SkyEndToEnd, BelowTheRainCeilingTheGmsRainShowsOnScreen) {
  kelvo::testing::XDisplay x(W, H);
  ASSERT_TRUE(x.ready()) << x.ready().error().chain();
  auto env = x.game_env();
  env["KELVO_START"] = "30,-170,120";
  // Potato draws no rain; Low is the cheapest preset that does.
  kelvo::testing::GameRun game({.args = {"--sp", "--windowed", "--preset", "low"}, .env = env});
  ASSERT_TRUE(game.ready()) << game.ready().error().chain();
  game_steps::Player p(x, game.folder() / "screenshots");
  game_steps::ConsoleLine console;
  std::size_t gestures = 0;
  int dry_shot = -1, wet_shot = -1, looks = 0;
  std::optional<int> dry_streaks;
  const kelvo::testing::GameResult r = game.run([&](const kelvo::testing::GameRun& g) {
    const std::string log = g.log();
    if (!p.failure.empty()) return true;
    switch (p.step) {
      case 0:
        // Up to the horizon: the streaks fall across the view rather than
        // away from the eye.
        if (!tilt_up(p, g, gestures)) return false;
        ++p.step;
        return false;
      case 1:
        if (!game_steps::view_complete(log)) return false;
        dry_shot = p.act();
        return false;
      case 2:
        if (!p.caught_up() || !console.type(p, log, "/weather rain", "\u2192 /weather")) return false;
        ++p.step;
        return false;
      case 3: {
        // The look eases towards the rain's over a few seconds: pictures
        // until the streaks show, as a player watches.
        if (!p.caught_up()) return false;
        if (!dry_streaks) dry_streaks = streaks(*p.picture(dry_shot));
        if (wet_shot >= 0 && (streaks(*p.picture(wet_shot)) > *dry_streaks * 3 + 200 || looks >= 40)) {
          ++p.step;
          return false;
        }
        wet_shot = p.look();
        ++looks;
        return false;
      }
      default: return true;
    }
  });
  std::ofstream(fs::path(KELVO_BINARY_DIR) / "sky_rain_stderr.log") << r.log;
  ASSERT_TRUE(p.failure.empty()) << p.failure << "\n" << r.log;
  ASSERT_TRUE(r.done) << "stuck at step " << p.step << "\n" << r.log;

  const auto dry = p.picture(dry_shot);
  const auto wet = p.picture(wet_shot);
  ASSERT_TRUE(dry && wet);
  EXPECT_TRUE(kelvo::testing::keep_picture(*dry, "sky-e2e-dry"));
  EXPECT_TRUE(kelvo::testing::keep_picture(*wet, "sky-e2e-rain"));
  const int before = streaks(*dry), after = streaks(*wet);
  EXPECT_GT(after, before * 3 + 200) << before << " -> " << after;
}

}  // namespace
