// The automatic troops end to end: `kelvo-dawn --sp` founds its capital by
// itself (KELVO_AUTOPLACE) with the camera close over the test world's spawn,
// asks its server for 20 soldiers beside the first own unit
// (KELVO_AUTOTROOPS) and, eight seconds later, marches every own unit a few
// units east. A picture taken after the march shows the troops: it differs
// from the same run without them.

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
#include "kelvo/testing/gl_render.hpp"
#include "kelvo/testing/x_display.hpp"
#include "x_steps.hpp"
#include "kelvo/testing/picture_census.hpp"

namespace {

namespace fs = std::filesystem;

const std::string SPAWN = "KELVO_AUTOTROOPS: spawn 20 soldati";
const std::regex MARCH(R"(KELVO_AUTOTROOPS: ordine di marcia per (\d+) unità)");

struct Shot {
  kelvo::testing::GameResult result;
  engine::render::Image picture;
};

// One game founding its capital, on a virtual display, until its picture
// (F12) is written once the view is drawn whole (and, with the troops, once
// their march is ordered): the game's own log paces it, whatever the
// machine's load. The game's log and the picture are kept beside the build
// for a look.
Shot play(const std::string& name, std::map<std::string, std::optional<std::string>> extra, bool troops) {
  kelvo::testing::XDisplay x(1280, 720);
  EXPECT_TRUE(x.ready()) << x.ready().error().chain();
  auto env = x.game_env();
  for (auto& [k, v] : extra) env[k] = v;
  env["KELVO_AUTOPLACE"] = "1";
  // Close over the spawn (42.5N 12.5E), where the capital and its units stand.
  env["KELVO_START"] = "42.5,12.5,60";
  kelvo::testing::GameRun game({.args = {"--sp", "--windowed", "--preset", "low"}, .env = env});
  EXPECT_TRUE(game.ready()) << game.ready().error().chain();
  game_steps::Player p(x, game.folder() / "screenshots");
  int shot = -1;
  Shot s{game.run([&](const kelvo::testing::GameRun& g) {
           const std::string log = g.log();
           if (!p.failure.empty()) return true;
           if (shot >= 0) return p.caught_up();
           if (!log.contains("[stato] InGame") || (troops && !std::regex_search(log, MARCH)) ||
               !game_steps::view_complete(log) || !p.find_window())
             return false;
           shot = p.look();
           return false;
         }),
         {}};
  EXPECT_TRUE(p.failure.empty()) << p.failure;
  std::ofstream(fs::path(KELVO_BINARY_DIR) / fmt::format("troops_{}_stderr.log", name)) << s.result.log;
  if (auto img = p.picture(shot)) {
    s.picture = std::move(*img);
    std::error_code ec;
    fs::copy_file(p.shot(shot), fs::path(KELVO_BINARY_DIR) / fmt::format("troops_{}.png", name),
                  fs::copy_options::overwrite_existing, ec);
  }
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
  EXPECT_LT(march_at, log.find("screenshot -> screenshots/kelvo-000.png")) << "the picture came before the march\n"
                                                                          << log;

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
