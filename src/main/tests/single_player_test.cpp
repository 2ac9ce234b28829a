// The game end to end: `kelvo-dawn --sp` on SDL's offscreen video driver, in a
// sample world, starts its in-process server, joins it, reaches Loading and
// writes the automatic screenshot. The test ends the game once the picture is
// complete and checks the picture and the log.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "game_process.hpp"
#include "kelvo/engine/render/image.hpp"
#include "kelvo/testing/sample_world.hpp"
#include "worldgen/composites.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using kelvo::testing::game::GameProcess;
using kelvo::testing::game::png_complete;
using kelvo::testing::game::read_file;

worldgen::WorldOptions small_world() {
  worldgen::WorldOptions o;
  o.full_levels = 3;  // the server's veins read level 3 everywhere
  o.region_radius = 0.04;
  return o;
}

TEST(SinglePlayer, StartsJoinsItsServerReachesLoadingAndTakesTheScreenshot) {
  kelvo::testing::SampleWorld world(small_world());
  ASSERT_TRUE(world.made()) << world.made().error().chain();
  auto composites = worldgen::write_composites(world.assets());
  ASSERT_TRUE(composites) << composites.error().chain();
  const fs::path root = world.root();
  fs::create_directory_symlink(fs::path(KELVO_SOURCE_DIR) / "assets/shaders", world.assets() / "shaders");
  const fs::path log = root / "stderr.log";
  const fs::path shot = root / "screenshots/auto.png";

  GameProcess game(root, {"--sp"},
                   {{"SDL_VIDEODRIVER", "offscreen"},
                    {"KELVO_AUTOSHOT", "2"},
                    {"XDG_CONFIG_HOME", (root / "config").string()},
                    {"KELVO_CACHE_DIR", (root / "cache").string()},
                    {"KELVO_NO_UPDATE_CHECK", "1"},
                    {"KELVO_API_URL", "http://127.0.0.1:9"},
                    {"ASAN_OPTIONS", "detect_leaks=0"}},
                   log);
  ASSERT_TRUE(game.started());

  // Generous: the sanitized game renders on the software rasteriser and its
  // server prepares the world while the client loads.
  const auto deadline = Clock::now() + std::chrono::seconds(240);
  bool done = false;
  while (Clock::now() < deadline && game.running()) {
    done = read_file(log).find("[stato] Loading") != std::string::npos && fs::exists(shot) && png_complete(shot);
    if (done) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  const std::string text = read_file(log);
  ASSERT_TRUE(done) << text;
  const std::optional<int> status = game.stop();

  EXPECT_TRUE(text.starts_with("[asset] filesystem")) << text;
  for (const char* line : {"--sp: avvio single-player, bypasso il menu", "server locale su 127.0.0.1:",
                           "[stato] Connecting", "[stato] Loading", "autoshot: cam pos"})
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  ASSERT_TRUE(status) << "the game did not end when asked";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status << "\n" << read_file(log);

  const std::string bytes = read_file(shot);
  auto image = engine::render::decode_image({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
  ASSERT_TRUE(image) << image.error().chain();
  EXPECT_EQ(image->width, 1280u);
  EXPECT_EQ(image->height, 720u);
  const std::uint8_t* px = image->data.data();
  bool one_colour = true;
  for (std::size_t i = 4; i < image->data.size() && one_colour; i += 4)
    one_colour = std::equal(px, px + 3, px + i);
  EXPECT_FALSE(one_colour);
  // Kept beside the build for a look, with what the game wrote.
  std::error_code ec;
  fs::copy_file(shot, fs::path(KELVO_BINARY_DIR) / "single_player_auto.png", fs::copy_options::overwrite_existing, ec);
  fs::copy_file(log, fs::path(KELVO_BINARY_DIR) / "single_player_stderr.log", fs::copy_options::overwrite_existing, ec);
}

}  // namespace
