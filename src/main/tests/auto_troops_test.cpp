// The automatic troops end to end: `kelvo-dawn --sp` founds its capital by
// itself (KELVO_AUTOPLACE) with the camera close over the test world's spawn,
// asks its server for 20 soldiers beside the first own unit
// (KELVO_AUTOTROOPS) and, eight seconds later, marches every own unit a few
// units east. The automatic screenshot, taken after the march, shows the
// troops: it differs from the same run without them.

#include <gtest/gtest.h>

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

const std::string SPAWN = "KELVO_AUTOTROOPS: spawn 20 soldati";
const std::regex MARCH(R"(KELVO_AUTOTROOPS: ordine di marcia per (\d+) unità)");

struct Shot {
  kelvo::testing::GameResult result;
  engine::render::Image picture;
};

// One game founding its capital until its screenshot is written (and, with
// the troops, their march ordered); both kept beside the build for a look.
Shot play(const std::string& name, std::map<std::string, std::optional<std::string>> env, bool troops) {
  env["KELVO_AUTOPLACE"] = "1";
  env["KELVO_AUTOSHOT"] = "40";
  // Close over the spawn (42.5N 12.5E), where the capital and its units stand.
  env["KELVO_START"] = "42.5,12.5,60";
  kelvo::testing::GameRun game({.args = {"--sp", "--preset", "low"}, .env = env});
  EXPECT_TRUE(game.ready()) << game.ready().error().chain();
  Shot s{game.run([troops](const kelvo::testing::GameRun& g) {
           return (!troops || std::regex_search(g.log(), MARCH)) && g.screenshot_complete();
         }),
         {}};
  std::ofstream(fs::path(KELVO_BINARY_DIR) / fmt::format("troops_{}_stderr.log", name)) << s.result.log;
  if (s.result.screenshot.empty()) return s;
  std::error_code ec;
  fs::copy_file(s.result.screenshot, fs::path(KELVO_BINARY_DIR) / fmt::format("troops_{}.png", name),
                fs::copy_options::overwrite_existing, ec);
  if (auto img = kelvo::testing::read_picture(s.result.screenshot)) s.picture = std::move(*img);
  return s;
}

TEST(SinglePlayerTroops, TwentySoldiersComeAndMarchBeforeThePicture) {
  const Shot troops = play("marching", {{"KELVO_AUTOTROOPS", "20"}}, true);
  ASSERT_TRUE(troops.result.done) << troops.result.log;
  const std::string& log = troops.result.log;
  const auto spawn = log.find(SPAWN);
  ASSERT_NE(spawn, std::string::npos) << log;
  std::smatch march;
  ASSERT_TRUE(std::regex_search(log, march, MARCH)) << log;
  const auto march_at = static_cast<std::size_t>(march.position(0));
  EXPECT_LT(spawn, march_at);
  // The starting villagers and the soldiers that came within the eight seconds.
  EXPECT_GT(std::stoi(march[1]), 20) << log;
  EXPECT_LT(march_at, log.find("autoshot: cam pos")) << "the picture came before the march\n" << log;

  const Shot plain = play("without", {{"KELVO_AUTOTROOPS", std::nullopt}}, false);
  ASSERT_TRUE(plain.result.done) << plain.result.log;
  EXPECT_FALSE(plain.result.log.contains("KELVO_AUTOTROOPS")) << plain.result.log;
  ASSERT_FALSE(troops.picture.data.empty());
  ASSERT_EQ(troops.picture.width, plain.picture.width);
  ASSERT_EQ(troops.picture.height, plain.picture.height);
  const std::size_t differing = kelvo::testing::differing_pixels(troops.picture, plain.picture);
  EXPECT_GT(differing, 200u) << "the troops show in the picture";
}

}  // namespace
