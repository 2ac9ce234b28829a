// The game end to end with its buildings: `kelvo-dawn --sp` founds its
// capital by itself (KELVO_AUTOPLACE) with the camera close over the test
// world's spawn; every kind's composite of the sample world is read (no
// fallback is used), and the town hall with its ring of palisade sites
// stands in the automatic screenshot, which differs from the same view of a
// run that founds nothing.
//
// Waits for the loading screen, which takes the game from `Loading` to the
// capital's founding.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "kelvo/testing/game_run.hpp"
#include "shot.hpp"

namespace {

using kelvo::testing::Shot;

Shot play(const std::string& name, bool found) {
  std::map<std::string, std::optional<std::string>> env;
  if (found) env["KELVO_AUTOPLACE"] = "1";
  env["KELVO_AUTOSHOT"] = "25";
  // Over the spawn (42.5N 12.5E), where the capital is founded, high enough
  // to see the ring around the town hall.
  env["KELVO_START"] = "42.5,12.5,140";
  kelvo::testing::GameRun game({.args = {"--sp", "--preset", "low"}, .env = env});
  EXPECT_TRUE(game.ready()) << game.ready().error().chain();
  return kelvo::testing::keep_shot(game.run([](const kelvo::testing::GameRun& g) { return g.screenshot_complete(); }),
                                   "buildings", name);
}

TEST(SinglePlayerBuildings, TheCapitalStandsInThePictureDrawnFromTheWorldsComposites) {
  const Shot founded = play("founded", true);
  ASSERT_TRUE(founded.result.done) << founded.result.log;
  EXPECT_TRUE(founded.result.log.contains("KELVO_AUTOPLACE: capitale fondata al centro del territorio"));
  EXPECT_FALSE(founded.result.log.contains("non caricato")) << founded.result.log;

  const Shot bare = play("unfounded", false);
  ASSERT_TRUE(bare.result.done) << bare.result.log;
  ASSERT_FALSE(founded.picture.data.empty());
  ASSERT_EQ(founded.picture.width, bare.picture.width);
  ASSERT_EQ(founded.picture.height, bare.picture.height);
  EXPECT_GT(kelvo::testing::differing_pixels(founded.picture, bare.picture), 500u) << "the capital shows";
}

}  // namespace
