// `kelvo-dawn --composite FILE` as a developer starts it in the test world:
// the editor opens the composite over its ground disc, takes its unattended
// picture and ends by itself with success.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "kelvo/engine/render/image.hpp"
#include "kelvo/testing/game_run.hpp"

namespace {

namespace fs = std::filesystem;

TEST(CompositeEditor, OpensACompositeTakesItsPictureAndExits) {
  kelvo::testing::GameRun game({.args = {"--composite", "assets/composites/cereal_field.json"},
                                .env = {{"KELVO_AUTOSHOT", "2"}, {"KELVO_AUTOEXIT", "5"}},
                                .timeout = std::chrono::seconds(120)});
  ASSERT_TRUE(game.ready()) << game.ready().error().chain();
  const kelvo::testing::GameResult r = game.run();
  std::ofstream(fs::path(KELVO_BINARY_DIR) / "composite_editor_stderr.log") << r.log;
  ASSERT_FALSE(r.stopped) << "the editor did not end by itself\n" << r.log;
  EXPECT_EQ(r.exit_code(), 0) << r.log;
  EXPECT_TRUE(r.log.contains("autoshot -> screenshots/composite-editor.png")) << r.log;
  EXPECT_FALSE(r.log.contains("fallita")) << "the composite did not open\n" << r.log;

  const fs::path shot = game.folder() / "screenshots/composite-editor.png";
  std::error_code ec;
  fs::copy_file(shot, fs::path(KELVO_BINARY_DIR) / "composite_editor.png", fs::copy_options::overwrite_existing, ec);
  std::ifstream in(shot, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto image = engine::render::decode_image({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
  ASSERT_TRUE(image) << image.error().chain();
  ASSERT_EQ(image->width, 1280u);
  ASSERT_EQ(image->height, 720u);
  // Below the horizon the grey-blue ground disc (blue a little above red);
  // above it the empty sky of the clear colour.
  int ground = 0;
  for (std::uint32_t x = 100; x < 1180; x += 20) {
    const auto p = image->pixel_rgba8(x, 650);
    ground += p[0] > 20 && p[0] < 110 && p[2] >= p[0] && p[2] < p[0] + 30 ? 1 : 0;
  }
  EXPECT_GT(ground, 45) << "the ground disc is missing from the lower part";
  // The grid's faint lines cross that row, lighter than the disc around them.
  int crossings = 0;
  bool on_line = false;
  for (std::uint32_t x = 0; x < 1280; ++x) {
    const auto p = image->pixel_rgba8(x, 650);
    const bool light = p[0] > 60 && p[1] > 60 && p[2] > 65;
    crossings += light && !on_line ? 1 : 0;
    on_line = light;
  }
  EXPECT_GE(crossings, 8) << "the grid is not drawn over the ground";
  const auto sky = image->pixel_rgba8(640, 20);
  EXPECT_LT(sky[0] + sky[1] + sky[2], 30) << "something covers the top of the window";
}

}  // namespace
