// The developer tools in the running game (`kelvo-dawn` on SDL's offscreen
// driver in the test world): "--icons" renders the named composites' icons
// and exits, KELVO_FPS_LOG puts the frame rate in the log, and "--debug-path"
// with the camera low over a lake's shore shows the server's navigation cells,
// walkable and not, over the ground and the water.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <glm/vec3.hpp>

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

// The icons go into assets/ui/icons, which in a run's folder links into the
// build's shared test world: the run gets its own copy of assets/ui, without
// its icons folder, so only this run can have made it and written them.
TEST(DevTools, TheIconRendererWritesTransparentIconsOfTheNamedCompositesAndExits) {
  const std::vector<std::string> names{"cereal_field", "house"};
  kelvo::testing::GameRun game({.args = {"--icons", names[0], names[1]}});
  ASSERT_TRUE(game.ready()) << game.ready().error().chain();
  const fs::path ui = game.folder() / "assets" / "ui";
  std::error_code ec;
  if (fs::is_symlink(ui)) {
    const fs::path shared = fs::read_symlink(ui);
    fs::remove(ui);
    fs::copy(shared, ui, fs::copy_options::recursive, ec);
    ASSERT_FALSE(ec) << shared << ": " << ec.message();
  }
  fs::remove_all(ui / "icons", ec);
  ASSERT_FALSE(fs::exists(ui / "icons"));

  const kelvo::testing::GameResult r = game.run();
  std::ofstream(fs::path(KELVO_BINARY_DIR) / "dev_tools_icons.log") << r.log;
  ASSERT_TRUE(r.status) << "the renderer did not end by itself\n" << r.log;
  EXPECT_EQ(r.exit_code(), 0) << *r.status << "\n" << r.log;
  for (const char* line : {"[icons] 2 composite da renderizzare", "[icons] render 'cereal_field'",
                           "[icons] scritto assets/ui/icons/cereal_field.png", "[icons] render 'house'",
                           "[icons] scritto assets/ui/icons/house.png", "[icons] fatto: 2 icone"})
    EXPECT_TRUE(r.log.contains(line)) << line << "\n" << r.log;

  for (const std::string& n : names) {
    SCOPED_TRACE(n);
    const fs::path icon = ui / "icons" / (n + ".png");
    fs::copy_file(icon, fs::path(KELVO_BINARY_DIR) / ("dev_tools_icon_" + n + ".png"),
                  fs::copy_options::overwrite_existing, ec);
    auto image = engine::render::read_png(icon);
    ASSERT_TRUE(image) << image.error().chain();
    ASSERT_EQ(image->width, 256u);
    ASSERT_EQ(image->height, 256u);
    // The background is clear: the corners are fully transparent, while the
    // model, fitted to the middle with a margin, covers the centre opaquely.
    for (const auto [x, y] : {std::pair{0u, 0u}, {255u, 0u}, {0u, 255u}, {255u, 255u}})
      EXPECT_EQ(image->pixel_rgba8(x, y)[3], 0) << x << "," << y;
    int opaque = 0;
    for (std::uint32_t y = 112; y < 144; ++y)
      for (std::uint32_t x = 112; x < 144; ++x) opaque += image->pixel_rgba8(x, y)[3] == 255 ? 1 : 0;
    EXPECT_GT(opaque, 32 * 32 * 9 / 10);
  }

  // The house as the world draws it: its model's Roof and Wall in the
  // colours of the composite's slots (linear (0.55, 0.25, 0.18), a red-brown
  // roof, and (0.82, 0.74, 0.6), warm beige walls). White lights keep a
  // colour's proportions, so every lit face of the house shows one of the
  // two slots' proportions, whatever its shade.
  auto house = engine::render::read_png(ui / "icons" / "house.png");
  ASSERT_TRUE(house) << house.error().chain();
  const auto linear = [](std::uint8_t v) {
    const float c = float(v) / 255.0f;
    return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
  };
  const auto shows = [](glm::vec3 pixel, glm::vec3 slot) {
    return std::fabs(pixel.y / pixel.x - slot.y / slot.x) < 0.05f &&
           std::fabs(pixel.z / pixel.x - slot.z / slot.x) < 0.05f;
  };
  int roof = 0, walls = 0, opaque = 0;
  for (std::uint32_t y = 0; y < 256; ++y) {
    for (std::uint32_t x = 0; x < 256; ++x) {
      const auto p = house->pixel_rgba8(x, y);
      if (p[3] != 255) continue;
      ++opaque;
      const glm::vec3 c(linear(p[0]), linear(p[1]), linear(p[2]));
      if (c.x <= 0.0f) continue;
      roof += shows(c, {0.55f, 0.25f, 0.18f}) ? 1 : 0;
      walls += shows(c, {0.82f, 0.74f, 0.6f}) ? 1 : 0;
    }
  }
  EXPECT_GT(roof, opaque / 4) << roof << " of " << opaque;
  EXPECT_GT(walls, opaque / 4) << walls << " of " << opaque;
  EXPECT_GT(roof + walls, opaque * 19 / 20) << "other colours: " << opaque - roof - walls << " of " << opaque;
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

// Low over the east shore of the lake west-north-west of the spawn: the
// water's cells are unwalkable (red), the shore's walkable (green).
TEST(DevOverlays, TheNavigationCellsShowOverTheGroundWalkableAndNot) {
  kelvo::testing::GameRun game({.args = {"--sp", "--debug-path"},
                                .env = {{"KELVO_AUTOSHOT", "25"}, {"KELVO_START", "42.86,11.3,300"}}});
  ASSERT_TRUE(game.ready()) << game.ready().error().chain();
  const kelvo::testing::GameResult r = game.run([](const kelvo::testing::GameRun& g) { return g.screenshot_complete(); });
  keep(r, "dev_overlays_nav");
  ASSERT_TRUE(r.done) << r.log;
  EXPECT_TRUE(r.log.contains("debug quadtree nav ATTIVO (alto zoom): tessere verdi/rosse")) << r.log;
  auto image = engine::render::read_png(r.screenshot);
  ASSERT_TRUE(image) << image.error().chain();
  // Cells are translucent over the ground and the water: count pixels where
  // their colour clearly leads, in the middle of the picture, where the cells
  // around the camera's target lie (the territory's ring, in the player's
  // colour, passes further right).
  ASSERT_EQ(image->width, 1280u);
  ASSERT_EQ(image->height, 720u);
  std::size_t green = 0, red = 0, total = 0;
  for (std::uint32_t y = 200; y < 560; y += 2) {
    for (std::uint32_t x = 400; x < 800; x += 2) {
      const auto p = image->pixel_rgba8(x, y);
      if (p[1] > p[0] + 40 && p[1] > p[2] + 30) ++green;
      if (p[0] > p[1] + 40 && p[0] > p[2] + 30) ++red;
      ++total;
    }
  }
  EXPECT_GT(green, total / 8) << green << " green of " << total;
  EXPECT_GT(red, total / 40) << red << " red of " << total;
}

}  // namespace
