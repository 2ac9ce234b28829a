// The game end to end with its ore veins: `kelvo-dawn --sp` with the camera
// close over a vein near the test world's spawn (found with the same
// generator and seed as the game's): the client generates its veins
// ("vene generate (client): N"), which the loading screen waits for, and in
// the founding of the capital the automatic screenshot shows the vein's
// rocks where the same run with the rocks scaled to nothing shows bare
// ground.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <string>

#include <fmt/format.h>
#include <glm/geometric.hpp>

#include "kelvo/core/veins.hpp"
#include "kelvo/engine/render/image.hpp"
#include "kelvo/testing/game_run.hpp"
#include "shot.hpp"

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t SINGLE_PLAYER_SEED = 517194;

// The lowland vein nearest the spawn (42.5N 12.5E) and the ground's height
// there in game units (the terrain's relief: 7 / 500 of the atlas's metres).
// The stone of the knoll on the capital's plain, nearer still, stands some
// four units above the ground the camera starts over, high in its picture.
struct Target {
  double lat_deg = 0.0, lon_deg = 0.0;
  float ground = 0.0f;
  std::size_t veins = 0;
};
std::optional<Target> vein_near_spawn() {
  const fs::path atlas = fs::path(KELVO_BINARY_DIR) / "test-world" / "assets" / "atlas";
  const std::optional<veins::RiverMask> mask = veins::RiverMask::load(atlas);
  const veins::VeinSampler sampler(atlas);
  const std::vector<veins::Vein> list = veins::generate(SINGLE_PLAYER_SEED, sampler, mask ? &*mask : nullptr);
  const double lat = 42.5 * M_PI / 180.0, lon = 12.5 * M_PI / 180.0;
  const glm::dvec3 spawn(std::sin(lon) * std::cos(lat), std::sin(lat), std::cos(lon) * std::cos(lat));
  const veins::Vein* best = nullptr;
  for (const veins::Vein& v : list) {
    const auto ground = sampler.sample_fine(v.pos);
    if (!ground || ground->height >= 300.0f) continue;
    if (!best || glm::dot(v.pos, spawn) > glm::dot(best->pos, spawn)) best = &v;
  }
  if (!best) return std::nullopt;
  Target t;
  t.lat_deg = std::asin(best->pos.y) * 180.0 / M_PI;
  t.lon_deg = std::atan2(best->pos.x, best->pos.z) * 180.0 / M_PI;
  t.ground = sampler.sample_fine(best->pos) ? sampler.sample_fine(best->pos)->height * 7.0f / 500.0f : 0.0f;
  t.veins = list.size();
  return t;
}

const std::regex GENERATED(R"(vene generate \(client\): (\d+))");

using kelvo::testing::Shot;

// One single-player start close over the vein, until the founding of the
// capital and the screenshot; both kept beside the build for a look. The
// shot comes at a fixed time, late enough that the server's first start has
// left the loading screen also on a busy machine.
Shot play(const Target& target, const std::string& name, std::map<std::string, std::optional<std::string>> env) {
  env["KELVO_AUTOSHOT"] = "40";
  env["KELVO_START"] = fmt::format("{},{},{}", target.lat_deg, target.lon_deg, target.ground + 14.0f);
  kelvo::testing::GameRun game({.args = {"--sp", "--preset", "low"}, .env = env});
  EXPECT_TRUE(game.ready()) << game.ready().error().chain();
  return kelvo::testing::keep_shot(game.run([](const kelvo::testing::GameRun& g) {
                                     return g.log().contains("[stato] TownHallPlacement") && g.screenshot_complete();
                                   }),
                                   "veins", name);
}

TEST(SinglePlayerVeins, TheClientsVeinsShowAsRocksWhereTheCameraLooks) {
  const std::optional<Target> target = vein_near_spawn();
  ASSERT_TRUE(target) << "the test world has veins near its spawn";
  const Shot shown = play(*target, "shown", {});
  ASSERT_TRUE(shown.result.done) << shown.result.log;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(shown.result.log, m, GENERATED)) << shown.result.log;
  EXPECT_EQ(std::stoul(m[1]), target->veins) << "the same veins as the generator gives for the server's seed";
  EXPECT_LT(shown.result.log.find("vene generate (client)"), shown.result.log.find("[stato] TownHallPlacement"))
      << "the loading screen waited for the veins";
  EXPECT_LT(shown.result.log.find("[stato] TownHallPlacement"), shown.result.log.find("autoshot:"))
      << "the picture is of the founding";

  const Shot bare = play(*target, "scaled_to_nothing", {{"KELVO_VEIN_ROCK_SCALE", "0"}});
  ASSERT_TRUE(bare.result.done) << bare.result.log;
  ASSERT_FALSE(shown.picture.data.empty());
  ASSERT_EQ(shown.picture.width, bare.picture.width);
  ASSERT_EQ(shown.picture.height, bare.picture.height);
  // Around the vein, at the middle of the picture.
  const std::uint32_t w = shown.picture.width, h = shown.picture.height;
  EXPECT_GT(kelvo::testing::differing_pixels(shown.picture, bare.picture, w / 4, h / 4, w * 3 / 4, h * 3 / 4), 500u)
      << "the rocks show in the picture";
}

}  // namespace
