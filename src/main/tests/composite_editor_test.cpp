// `kelvo-dawn --composite FILE` as a developer starts it in the test world:
// the editor opens the composite, its parts standing on the ground disc, in
// the Viewport of its docked interface, takes its unattended picture and ends by itself with
// success.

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
  // The docked interface: the menu row along the top, Hierarchy on the left,
  // Inspector on the right, and the scene showing through the Viewport in
  // the centre above the Gallery. The places follow the default layout's
  // shares of the dock below the row.
  const float row = 37.0f, dock_h = 720.0f - row;
  const auto vx0 = static_cast<std::uint32_t>(0.1716f * 1280 + 4), vx1 = static_cast<std::uint32_t>(0.78f * 1280 - 4);
  const float vy0 = row + 24.0f, vy1 = row + 0.68f * dock_h - 4;
  auto bluish = [&](std::uint32_t x0, std::uint32_t x1, std::uint32_t y0, std::uint32_t y1) {
    int n = 0;
    for (std::uint32_t y = y0; y < y1; y += 2) {
      for (std::uint32_t x = x0; x < x1; x += 2) {
        const auto p = image->pixel_rgba8(x, y);
        n += p[2] > p[0] + 30 && p[2] > 60 ? 1 : 0;
      }
    }
    return n;
  };
  // Their buttons and section headers, in the panels' blue.
  EXPECT_GT(bluish(0, 200, 40, 140), 100) << "the Hierarchy's buttons are missing on the left";
  EXPECT_GT(bluish(1010, 1280, 40, 120), 50) << "the Inspector's sections are missing on the right";
  const auto panel = image->pixel_rgba8(100, 600);
  EXPECT_LT(panel[0] + panel[1] + panel[2], 90) << "the Hierarchy's dark background";
  // Within the Viewport the cereal field stands on the disc: its ripe wheat
  // fills the lower part, and the grey-blue disc shows beyond the field.
  const auto y = static_cast<std::uint32_t>(vy0 + 0.9f * (vy1 - vy0));
  int wheat = 0, samples = 0;
  for (std::uint32_t x = vx0 + 40; x < vx1 - 40; x += 20, ++samples) {
    const auto p = image->pixel_rgba8(x, y);
    wheat += p[0] > p[2] + 25 && p[1] > p[2] ? 1 : 0;
  }
  EXPECT_GT(wheat, samples / 2) << "the field's crops are missing from the Viewport's lower part";
  int disc = 0;
  for (auto yy = static_cast<std::uint32_t>(vy0); yy < static_cast<std::uint32_t>(vy0 + 0.45f * (vy1 - vy0)); yy += 2) {
    for (std::uint32_t x = vx0; x < vx1; x += 2) {
      const auto p = image->pixel_rgba8(x, yy);
      // Lit slate, brighter than the clear colour around it.
      disc += p[0] > 35 && p[0] < 110 && p[2] >= p[0] && p[2] < p[0] + 30 ? 1 : 0;
    }
  }
  EXPECT_GT(disc, 200) << "the ground disc is missing beyond the field";
  // Above the disc's horizon the scene camera's clear colour, the tools'
  // slate (0.1, 0.11, 0.13): nothing covers the top of the Viewport.
  const auto sky = image->pixel_rgba8((vx0 + vx1) / 2, static_cast<std::uint32_t>(vy0 + 10));
  const int slate[3] = {26, 28, 33};
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(sky[i], slate[i], 3) << "channel " << i;
}

}  // namespace
