// The forests end to end: `kelvo-dawn --sp` with the camera low over the woods
// by the spawn loads the 21 tree models, spawns the first forest, and its
// automatic screenshot shows the trees: it differs from the same run with the
// trees hidden (KELVO_HIDE=trees).

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <fmt/format.h>

#include "kelvo/engine/render/image.hpp"
#include "kelvo/testing/game_run.hpp"

namespace {

namespace fs = std::filesystem;

struct Shot {
  kelvo::testing::GameResult result;
  engine::render::Image picture;
};

// A run over the woods whose screenshot is taken once the loading screen has
// gone and the first forest stands.
Shot run_over_the_woods(std::optional<std::string> hide, std::string_view keep_as) {
  // The preset pinned: the first start's own choice follows how busy the
  // machine is, and with it how many trees stand. The shot waits a little
  // past the loading screen, so the chunks around the camera have come.
  kelvo::testing::GameRun game({.args = {"--sp", "--preset", "low"},
                                .env = {{"KELVO_AUTOSHOT", "30"},
                                        {"KELVO_START", "42.53,12.5,60"},
                                        {"KELVO_HIDE", std::move(hide)}}});
  EXPECT_TRUE(game.ready()) << game.ready().error().chain();
  Shot s;
  s.result = game.run([](const kelvo::testing::GameRun& g) {
    return g.log().contains("[stato] TownHallPlacement") && g.screenshot_complete();
  });
  EXPECT_LT(s.result.log.find("[stato] TownHallPlacement"), s.result.log.find("autoshot: cam pos"))
      << "the shot came while the world was still loading\n" << s.result.log;
  std::error_code ec;
  if (!s.result.screenshot.empty())
    fs::copy_file(s.result.screenshot, fs::path(KELVO_BINARY_DIR) / fmt::format("{}.png", keep_as),
                  fs::copy_options::overwrite_existing, ec);
  std::ofstream(fs::path(KELVO_BINARY_DIR) / fmt::format("{}_stderr.log", keep_as)) << s.result.log;
  std::ifstream in(s.result.screenshot, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto image = engine::render::decode_image({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
  EXPECT_TRUE(image) << (image ? "" : image.error().chain());
  if (image) s.picture = std::move(*image);
  return s;
}

TEST(Forests, TheWoodsByTheSpawnShowTheirTrees) {
  const Shot trees = run_over_the_woods(std::nullopt, "trees_auto");
  ASSERT_TRUE(trees.result.done) << trees.result.log;
  const std::string& log = trees.result.log;
  EXPECT_TRUE(log.contains("[tree_models] caricati 21 modelli GLB; impostor 64² × 21 layer, ~447 KB\n")) << log;
  EXPECT_TRUE(log.contains("[alberi] primo chunk con vegetazione: ")) << log;
  EXPECT_FALSE(log.contains("[tree_models] ERRORE")) << log;
  EXPECT_EQ(trees.result.exit_code(), 0) << log;

  const Shot bare = run_over_the_woods("trees", "trees_hidden_auto");
  ASSERT_TRUE(bare.result.done) << bare.result.log;
  ASSERT_EQ(trees.picture.width, bare.picture.width);
  ASSERT_EQ(trees.picture.height, bare.picture.height);
  // The trees cover a good part of the view: many pixels differ clearly.
  std::size_t differ = 0;
  for (std::uint32_t y = 0; y < trees.picture.height; ++y) {
    for (std::uint32_t x = 0; x < trees.picture.width; ++x) {
      const auto a = trees.picture.pixel_rgba8(x, y), b = bare.picture.pixel_rgba8(x, y);
      int d = 0;
      for (int k = 0; k < 3; ++k) d += std::abs(int(a[k]) - int(b[k]));
      differ += d > 24 ? 1 : 0;
    }
  }
  EXPECT_GT(differ, std::size_t{trees.picture.width} * trees.picture.height / 20) << differ;
}

}  // namespace
