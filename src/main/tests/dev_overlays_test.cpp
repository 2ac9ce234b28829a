// The developer overlays in the running game (`kelvo-dawn --sp` on SDL's
// offscreen driver in the test world): KELVO_FPS_LOG puts the frame rate in
// the log, and "--debug-path" with the camera low over the spawn shows the
// server's navigation cells over the ground (the spawn's grassland is all
// walkable: green).

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "kelvo/engine/render/image.hpp"
#include "kelvo/testing/game_run.hpp"

namespace {

namespace fs = std::filesystem;

void keep(const kelvo::testing::GameResult& r, const std::string& name) {
  std::error_code ec;
  if (!r.screenshot.empty())
    fs::copy_file(r.screenshot, fs::path(KELVO_BINARY_DIR) / (name + ".png"), fs::copy_options::overwrite_existing, ec);
  std::ofstream(fs::path(KELVO_BINARY_DIR) / (name + ".log")) << r.log;
}

TEST(DevOverlays, TheFrameRateGoesToTheLog) {
  kelvo::testing::GameRun game({.args = {"--sp"}, .env = {{"KELVO_FPS_LOG", "1"}}});
  ASSERT_TRUE(game.ready()) << game.ready().error().chain();
  const kelvo::testing::GameResult r = game.run([](const kelvo::testing::GameRun& g) {
    const std::string log = g.log();
    const auto first = log.find("[perf] FPS ");
    return first != std::string::npos && log.find("[perf] FPS ", first + 1) != std::string::npos;
  });
  keep(r, "dev_overlays_fps_log");
  ASSERT_TRUE(r.done) << r.log;
  EXPECT_TRUE(r.log.contains(" ms")) << r.log;
}

TEST(DevOverlays, TheNavigationCellsShowOverTheGround) {
  kelvo::testing::GameRun game({.args = {"--sp", "--debug-path"},
                                .env = {{"KELVO_AUTOSHOT", "25"}, {"KELVO_START", "42.5,12.5,300"}}});
  ASSERT_TRUE(game.ready()) << game.ready().error().chain();
  const kelvo::testing::GameResult r = game.run([](const kelvo::testing::GameRun& g) { return g.screenshot_complete(); });
  keep(r, "dev_overlays_nav");
  ASSERT_TRUE(r.done) << r.log;
  EXPECT_TRUE(r.log.contains("debug quadtree nav ATTIVO (alto zoom): tessere verdi/rosse")) << r.log;
  auto image = engine::render::read_png(r.screenshot);
  ASSERT_TRUE(image) << image.error().chain();
  // Cells are translucent over the ground: count pixels where their colour
  // clearly leads.
  std::size_t green = 0;
  for (std::uint32_t y = 0; y < image->height; y += 2) {
    for (std::uint32_t x = 0; x < image->width; x += 2) {
      const auto p = image->pixel_rgba8(x, y);
      if (p[1] > p[0] + 40 && p[1] > p[2] + 30) ++green;
    }
  }
  const std::size_t total = (image->width / 2) * (image->height / 2);
  EXPECT_GT(green, total / 50) << green << " green of " << total;
}

}  // namespace
