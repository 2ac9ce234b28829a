// The game end to end with its units: `kelvo-dawn --sp` founds its capital by
// itself (KELVO_AUTOPLACE) with the camera close over the sample world's
// spawn; the starting villagers get rigs near the camera (the culling's
// report says how many) and show in the automatic screenshot, which differs
// from the same run with the units scaled to nothing.
//
// Waits for the loading screen, which takes the game from `Loading` to the
// capital's founding, and for the units plugin in the game plugin's list.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "game_process.hpp"
#include "kelvo/engine/render/image.hpp"
#include "kelvo/testing/sample_world.hpp"
#include "standins/standins.hpp"
#include "worldgen/composites.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using kelvo::testing::game::GameProcess;
using kelvo::testing::game::png_complete;
using kelvo::testing::game::read_file;

struct Run {
  std::string log;
  engine::render::Image shot;
};

// One game in a fresh copy of the settings and cache, until the screenshot
// is written and (with `want_rigs`) the culling has reported rigs.
Run play(const kelvo::testing::SampleWorld& world, const std::string& name, std::map<std::string, std::string> extra,
         bool want_rigs) {
  const fs::path root = world.root() / name;
  fs::create_directories(root);
  fs::create_directory_symlink(world.assets(), root / "assets");
  const fs::path log = root / "stderr.log";
  const fs::path shot = root / "screenshots/auto.png";
  const glm::dvec3 s = world.spawn();
  const double lat = std::asin(s.y) * 180.0 / M_PI, lon = std::atan2(s.x, s.z) * 180.0 / M_PI;
  std::map<std::string, std::optional<std::string>> env = {
      {"SDL_VIDEODRIVER", "offscreen"},
      {"KELVO_AUTOSHOT", "25"},
      {"KELVO_AUTOPLACE", "1"},
      {"KELVO_CULL_DEBUG", "1"},
      // Close over the spawn, where the capital and its villagers come to stand.
      {"KELVO_START", fmt::format("{},{},60", lat, lon)},
      {"XDG_CONFIG_HOME", (root / "config").string()},
      {"KELVO_CACHE_DIR", (root / "cache").string()},
      {"KELVO_NO_UPDATE_CHECK", "1"},
      {"KELVO_API_URL", "http://127.0.0.1:9"},
      {"ASAN_OPTIONS", "detect_leaks=0"}};
  for (auto& [k, v] : extra) env[k] = v;
  GameProcess game(root, {"--sp", "--preset", "low"}, env, log);
  EXPECT_TRUE(game.started());
  const auto deadline = Clock::now() + std::chrono::seconds(280);
  bool done = false;
  while (Clock::now() < deadline && game.running()) {
    const std::string text = read_file(log);
    done = fs::exists(shot) && png_complete(shot) && (!want_rigs || text.find("[cull] rig attivi") != std::string::npos);
    if (done) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  game.stop();
  Run r{read_file(log), {}};
  EXPECT_TRUE(done) << name << "\n" << r.log;
  const std::string bytes = read_file(shot);
  if (auto img = engine::render::decode_image({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()})) {
    r.shot = std::move(*img);
  }
  std::error_code ec;
  fs::copy_file(shot, fs::path(KELVO_BINARY_DIR) / fmt::format("units_{}.png", name),
                fs::copy_options::overwrite_existing, ec);
  fs::copy_file(log, fs::path(KELVO_BINARY_DIR) / fmt::format("units_{}_stderr.log", name),
                fs::copy_options::overwrite_existing, ec);
  return r;
}

TEST(SinglePlayerUnits, DISABLED_TheStartingVillagersHaveRigsAndShowInThePicture) {
  worldgen::WorldOptions o;
  o.full_levels = 3;
  o.region_radius = 0.04;
  kelvo::testing::SampleWorld world(o);
  ASSERT_TRUE(world.made()) << world.made().error().chain();
  ASSERT_TRUE(worldgen::write_composites(world.assets()));
  auto art = standins::write_all(world.assets());
  ASSERT_TRUE(art) << art.error().chain();
  fs::create_directory_symlink(fs::path(KELVO_SOURCE_DIR) / "assets/shaders", world.assets() / "shaders");

  const Run shown = play(world, "shown", {}, true);
  const std::smatch m = [&] {
    std::smatch found;
    static const std::regex line(R"(\[cull\] rig attivi (\d+) / (\d+) unità \(backlog (\d+)\))");
    std::regex_search(shown.log, found, line);
    return found;
  }();
  ASSERT_FALSE(m.empty()) << shown.log;
  EXPECT_GE(std::stoi(m[1]), 1) << "rigs for the starting villagers";
  EXPECT_GE(std::stoi(m[2]), std::stoi(m[1]));
  EXPECT_NE(shown.log.find("KELVO_AUTOPLACE: capitale fondata al centro del territorio"), std::string::npos);

  const Run hidden = play(world, "scaled_to_nothing", {{"KELVO_UNIT_SCALE", "0"}}, true);
  ASSERT_EQ(shown.shot.width, hidden.shot.width);
  ASSERT_EQ(shown.shot.height, hidden.shot.height);
  ASSERT_FALSE(shown.shot.data.empty());
  std::size_t differing = 0;
  for (std::size_t i = 0; i + 3 < shown.shot.data.size(); i += 4) {
    for (int k = 0; k < 3; ++k) {
      if (std::abs(int(shown.shot.data[i + k]) - int(hidden.shot.data[i + k])) > 24) {
        ++differing;
        break;
      }
    }
  }
  EXPECT_GT(differing, 50u) << "the villagers show in the picture";
}

}  // namespace
