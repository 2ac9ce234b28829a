// The game end to end: `kelvo-dawn --sp` on SDL's offscreen video driver, in
// the test world, starts its in-process server, joins it, loads the world
// behind the loading screen, goes on to found the capital and writes the
// automatic screenshot, which shows the planet. The test ends the game once
// the picture is complete and checks the picture and the log.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kelvo/engine/render/image.hpp"
#include "kelvo/testing/game_run.hpp"
#include "kelvo/testing/picture_census.hpp"
#include "kelvo/testing/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

TEST(SinglePlayer, StartsJoinsItsServerReachesLoadingAndTakesTheScreenshot) {
  // The planet shows once the loading screen has gone, when the server has
  // prepared its navigation grids: a few seconds with the prepared cache the
  // run starts with, as on a player's second start. A new world starts at
  // midnight (at the spawn too): the camera looks at the day side, around
  // longitude 180°.
  kelvo::testing::GameRun game(
      {.args = {"--sp"}, .env = {{"KELVO_AUTOSHOT", "20"}, {"KELVO_START", "30,-170,20000"}}});
  ASSERT_TRUE(game.ready()) << game.ready().error().chain();
  const kelvo::testing::GameResult r = game.run([](const kelvo::testing::GameRun& g) {
    return g.log().contains("[stato] TownHallPlacement") && g.screenshot_complete();
  });
  // Kept beside the build for a look, with what the game wrote.
  std::error_code ec;
  if (!r.screenshot.empty())
    fs::copy_file(r.screenshot, fs::path(KELVO_BINARY_DIR) / "single_player_auto.png",
                  fs::copy_options::overwrite_existing, ec);
  std::ofstream(fs::path(KELVO_BINARY_DIR) / "single_player_stderr.log") << r.log;
  ASSERT_TRUE(r.done) << r.log;
  ASSERT_LT(r.log.find("[stato] TownHallPlacement"), r.log.find("autoshot: cam pos"))
      << "the shot came while the world was still loading\n" << r.log;

  EXPECT_TRUE(r.log.starts_with("[asset] filesystem")) << r.log;
  for (const char* line : {"--sp: avvio single-player, bypasso il menu", "server locale su 127.0.0.1:",
                           "[stato] Connecting", "[stato] Loading", "[stato] TownHallPlacement", "autoshot: cam pos"})
    EXPECT_TRUE(r.log.contains(line)) << line << "\n" << r.log;
  ASSERT_TRUE(r.status) << "the game did not end when asked";
  EXPECT_EQ(r.exit_code(), 0) << *r.status << "\n" << r.log;

  std::ifstream in(r.screenshot, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto image = engine::render::decode_image({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
  ASSERT_TRUE(image) << image.error().chain();
  EXPECT_EQ(image->width, 1280u);
  EXPECT_EQ(image->height, 720u);
  // The planet, the loading screen gone: land and sea in view, space around.
  const kelvo::testing::PictureCensus c = kelvo::testing::census(*image);
  EXPECT_FALSE(c.one_colour);
  EXPECT_GT(c.land, c.total / 50) << c;
  EXPECT_GT(c.sea, c.total / 50) << c;
}

// The clock widget from the capital's placement on: the automatic picture,
// taken once the game has left Loading, shows the parchment panel in the top
// right corner with the dial's face in it.
TEST(SinglePlayer, ShowsTheClockWidgetFromTheCapitalsPlacementOn) {
  kelvo::testing::GameRun game({.args = {"--sp"}, .env = {{"KELVO_AUTOSHOT", "40"}}});
  ASSERT_TRUE(game.ready()) << game.ready().error().chain();
  const kelvo::testing::GameResult r = game.run([](const kelvo::testing::GameRun& g) { return g.screenshot_complete(); });
  std::error_code ec;
  if (!r.screenshot.empty())
    fs::copy_file(r.screenshot, fs::path(KELVO_BINARY_DIR) / "single_player_clock.png",
                  fs::copy_options::overwrite_existing, ec);
  ASSERT_TRUE(r.done) << r.log;
  const auto placing = r.log.find("[stato] TownHallPlacement");
  ASSERT_NE(placing, std::string::npos) << r.log;
  EXPECT_LT(placing, r.log.find("autoshot: cam pos")) << "the picture came before the placement\n" << r.log;

  std::ifstream in(r.screenshot, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto image = engine::render::decode_image({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
  ASSERT_TRUE(image) << image.error().chain();
  ASSERT_EQ(image->width, 1280u);
  // The panel ends 12 pixels from the right edge and starts 10 from the top;
  // the dial (56 across) sits inside its 11.5 and 10 pixels of padding.
  int parchment = 0, face = 0;
  for (std::uint32_t y = 14; y < 80; y += 2) {
    for (std::uint32_t x = 1000; x < 1266; x += 2) {
      const auto p = image->pixel_rgba8(x, y);
      parchment += p[0] > 150 && p[0] > p[2] + 30 ? 1 : 0;
    }
  }
  for (std::uint32_t y = 26; y < 36; ++y) {
    for (std::uint32_t x = 1212; x < 1224; ++x) {
      const auto p = image->pixel_rgba8(x, y);
      // Day blue, dusk red or night blue: never the parchment.
      face += p[0] < 150 && p[1] < 150 ? 1 : 0;
    }
  }
  EXPECT_GT(parchment, 500);
  EXPECT_GT(face, 100);
}

// The game's sound end to end, with the test world's stand-in sounds and
// SDL's disk driver as the device: the catalog reports every key at its
// level, and the device plays (its file grows) while the game runs.
TEST(SinglePlayer, FindsItsSoundsAndPlaysThemThroughTheDevice) {
  kelvo::testing::TempDir out("sound-device");
  const fs::path raw = out / "device.raw";
  kelvo::testing::GameRun game(
      {.args = {"--sp"}, .env = {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", raw.string()}}});
  ASSERT_TRUE(game.ready()) << game.ready().error().chain();
  const std::string catalog = "info kelvo_game::plugins::ambient_audio::catalog: [audio] ";
  const std::vector<std::string> lines{
      "Birds: 2 variant(i)",        "Cicadas: 1 variant(i)",       "Seagulls: 1 variant(i)",
      "WindTrees: 1 variant(i)",    "LightRain: 1 variant(i)",     "HeavyRain: 1 variant(i)",
      "Thunderstorm: 1 variant(i)", "SeaShore: 1 variant(i)",      "NormalRiver: 1 variant(i)",
      "BigRiver: 1 variant(i)",     "playlist Day: 2 traccia/e",   "playlist Night: 1 traccia/e",
      // No war music among the stand-ins: said, not warned.
      "playlist War: vuota (prefisso `music/soundtrack_war`)",
      "voce Select: 2 variant(i)",  "voce Moving: 2 variant(i)",   "lavoro ChopWood: 2 variant(i)",
      "lavoro MineStone: 1 variant(i)", "lavoro DigClay: 1 variant(i)",
  };
  auto all_lines = [&](const std::string& text) {
    return std::all_of(lines.begin(), lines.end(), [&](const std::string& l) { return text.contains(catalog + l); });
  };
  // Done once the catalog has spoken and the device's file has grown since.
  std::uintmax_t first = 0;
  const kelvo::testing::GameResult r = game.run([&](const kelvo::testing::GameRun& g) {
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(raw, ec);
    if (ec || !all_lines(g.log())) return false;
    if (first == 0) first = size;
    return first > 0 && size > first;
  });
  std::ofstream(fs::path(KELVO_BINARY_DIR) / "single_player_sound_stderr.log") << r.log;
  ASSERT_TRUE(all_lines(r.log)) << r.log;
  EXPECT_TRUE(r.log.contains("audio: driver disk, 48000 Hz stereo")) << r.log;
  EXPECT_FALSE(r.log.contains("[audio] nessun")) << r.log;
  EXPECT_TRUE(r.done) << "the device's file stayed at " << first << " bytes\n" << r.log;
  ASSERT_TRUE(r.status) << "the game did not end when asked";
  EXPECT_EQ(r.exit_code(), 0) << *r.status << "\n" << r.log;
}

}  // namespace
