// The game end to end with its units: `kelvo-dawn --sp` founds its capital by
// itself (KELVO_AUTOPLACE) with the camera close over the test world's spawn;
// the starting villagers get rigs near the camera (the culling's report says
// how many) and show in the automatic screenshot, which differs from the same
// run with the units scaled to nothing.
//
// Waits for the loading screen, which takes the game from `Loading` to the
// capital's founding.

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <string>

#include <fmt/format.h>

#include "kelvo/engine/render/image.hpp"
#include "kelvo/testing/game_run.hpp"
#include "kelvo/testing/picture_census.hpp"

namespace {

namespace fs = std::filesystem;

// The culling's reports: rigs, units, backlog.
const std::regex REPORT(R"(\[cull\] rig attivi (\d+) / (\d+) unità \(backlog (\d+)\))");

// The last report that counts rigs (the first may come in the very run that
// queued the units, before they were spawned).
std::optional<std::array<int, 3>> rigs_report(const std::string& log) {
  std::optional<std::array<int, 3>> last;
  for (auto it = std::sregex_iterator(log.begin(), log.end(), REPORT); it != std::sregex_iterator(); ++it) {
    const std::array<int, 3> r{std::stoi((*it)[1]), std::stoi((*it)[2]), std::stoi((*it)[3])};
    if (r[0] > 0) last = r;
  }
  return last;
}

struct Shot {
  kelvo::testing::GameResult result;
  engine::render::Image picture;
};

// One game founding its capital, until the culling has reported rigs and the
// screenshot is written; both kept beside the build for a look. With the
// units scaled to nothing the rigs still come: only the picture differs.
Shot play(const std::string& name, std::map<std::string, std::optional<std::string>> env) {
  env["KELVO_AUTOPLACE"] = "1";
  env["KELVO_CULL_DEBUG"] = "1";
  env["KELVO_AUTOSHOT"] = "25";
  // Close over the spawn (42.5N 12.5E), where the capital and its villagers stand.
  env["KELVO_START"] = "42.5,12.5,60";
  kelvo::testing::GameRun game({.args = {"--sp", "--preset", "low"}, .env = env});
  EXPECT_TRUE(game.ready()) << game.ready().error().chain();
  Shot s{game.run([](const kelvo::testing::GameRun& g) { return rigs_report(g.log()) && g.screenshot_complete(); }),
         {}};
  std::ofstream(fs::path(KELVO_BINARY_DIR) / fmt::format("units_{}_stderr.log", name)) << s.result.log;
  if (s.result.screenshot.empty()) return s;
  std::error_code ec;
  fs::copy_file(s.result.screenshot, fs::path(KELVO_BINARY_DIR) / fmt::format("units_{}.png", name),
                fs::copy_options::overwrite_existing, ec);
  if (auto img = kelvo::testing::read_picture(s.result.screenshot)) s.picture = std::move(*img);
  return s;
}

TEST(SinglePlayerUnits, TheStartingVillagersHaveRigsAndShowInThePicture) {
  const Shot shown = play("shown", {});
  ASSERT_TRUE(shown.result.done) << shown.result.log;
  const auto report = rigs_report(shown.result.log);
  ASSERT_TRUE(report) << shown.result.log;
  EXPECT_GE((*report)[0], 1) << "rigs for the starting villagers";
  EXPECT_GE((*report)[1], (*report)[0]);
  EXPECT_TRUE(shown.result.log.contains("KELVO_AUTOPLACE: capitale fondata al centro del territorio"));

  const Shot hidden = play("scaled_to_nothing", {{"KELVO_UNIT_SCALE", "0"}});
  ASSERT_TRUE(hidden.result.done) << hidden.result.log;
  ASSERT_FALSE(shown.picture.data.empty());
  ASSERT_EQ(shown.picture.width, hidden.picture.width);
  ASSERT_EQ(shown.picture.height, hidden.picture.height);
  const std::size_t differing = kelvo::testing::differing_pixels(shown.picture, hidden.picture);
  EXPECT_GT(differing, 50u) << "the villagers show in the picture";
}

}  // namespace
