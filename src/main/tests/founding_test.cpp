// The capital's founding end to end: `kelvo-dawn --sp` with the camera over
// the test world's spawn stays in the founding until the player clicks,
// showing the lobby panel in the top left corner and the territory's ring on
// the ground; with KELVO_AUTOPLACE it founds the capital at the territory's
// centre and goes on into the game once the server has it.
//
// Waits for the loading screen, which takes the game from `Loading` to the
// capital's founding.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>

#include "kelvo/testing/game_run.hpp"
#include "shot.hpp"

namespace {

using kelvo::testing::Shot;

// Above the spawn (42.5N 12.5E), high enough for the whole 140-unit territory.
constexpr const char* OVER_THE_SPAWN = "42.5,12.5,420";

TEST(SinglePlayerFounding, WithoutAClickTheGameWaitsWithTheLobbyPanelAndTheTerritoryRing) {
  kelvo::testing::GameRun game({.args = {"--sp", "--preset", "low"},
                                .env = {{"KELVO_AUTOSHOT", "25"},
                                        {"KELVO_START", OVER_THE_SPAWN},
                                        {"KELVO_AUTOPLACE", std::nullopt}}});
  ASSERT_TRUE(game.ready()) << game.ready().error().chain();
  const Shot s = kelvo::testing::keep_shot(game.run([](const kelvo::testing::GameRun& g) {
    return g.log().contains("[stato] TownHallPlacement") && g.screenshot_complete();
  }), "founding", "waiting");
  ASSERT_TRUE(s.result.done) << s.result.log;
  EXPECT_LT(s.result.log.find("[stato] TownHallPlacement"), s.result.log.find("autoshot: cam pos")) << s.result.log;
  EXPECT_FALSE(s.result.log.contains("[stato] InGame")) << "no capital without a click\n" << s.result.log;
  EXPECT_FALSE(s.result.log.contains("capitale fondata")) << s.result.log;
  ASSERT_EQ(s.picture.width, 1280u);

  // The panel: parchment from 12 px in, 320 px wide, over the globe.
  int parchment = 0, samples = 0;
  for (std::uint32_t y = 20; y < 60; y += 2) {
    for (std::uint32_t x = 20; x < 320; x += 4) {
      const auto p = s.picture.pixel_rgba8(x, y);
      parchment += p[0] > 150 && p[0] > p[2] + 30 ? 1 : 0;
      ++samples;
    }
  }
  EXPECT_GT(parchment, samples / 2) << "the lobby panel in the top left corner";

  // The territory's ring: every owner colour is bright and saturated, which
  // the night terrain below the panels never is.
  int ring = 0;
  for (std::uint32_t y = 120; y < 720; ++y) {
    for (std::uint32_t x = 0; x < 1280; ++x) {
      const auto p = s.picture.pixel_rgba8(x, y);
      const int hi = std::max({p[0], p[1], p[2]}), lo = std::min({p[0], p[1], p[2]});
      ring += hi > 150 && hi - lo > 90 ? 1 : 0;
    }
  }
  EXPECT_GT(ring, 1500) << "the territory ring on the ground";
}

TEST(SinglePlayerFounding, AutoplaceFoundsAtTheTerritoryCentreAndTheGameStarts) {
  kelvo::testing::GameRun game({.args = {"--sp", "--preset", "low"},
                                .env = {{"KELVO_AUTOSHOT", "30"},
                                        {"KELVO_START", OVER_THE_SPAWN},
                                        {"KELVO_AUTOPLACE", "1"}}});
  ASSERT_TRUE(game.ready()) << game.ready().error().chain();
  const Shot s = kelvo::testing::keep_shot(game.run([](const kelvo::testing::GameRun& g) {
    return g.log().contains("[stato] InGame") && g.screenshot_complete();
  }), "founding", "autoplace");
  ASSERT_TRUE(s.result.done) << s.result.log;
  const std::string& log = s.result.log;
  const auto founded = log.find("KELVO_AUTOPLACE: capitale fondata al centro del territorio");
  ASSERT_NE(founded, std::string::npos) << log;
  EXPECT_TRUE(log.contains("[stato] TownHallPlacement")) << log;
  EXPECT_LT(founded, log.find("[stato] InGame")) << log;
}

}  // namespace
