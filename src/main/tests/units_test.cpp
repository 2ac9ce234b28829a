// The game end to end with its units: `kelvo-dawn --sp` founds its capital by
// itself (KELVO_AUTOPLACE) with the camera close over the sample world's
// spawn; the starting villagers get rigs near the camera (the culling's
// report says how many) and show in the automatic screenshot, which differs
// from the same run with the units scaled to nothing.
//
// Waits for the loading screen, which takes the game from `Loading` to the
// capital's founding, and for the units plugin in the game plugin's list.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "kelvo/engine/render/image.hpp"
#include "kelvo/testing/sample_world.hpp"
#include "standins/standins.hpp"
#include "worldgen/composites.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool png_complete(const fs::path& p) {
  const std::string bytes = read_file(p);
  static const std::string iend("\0\0\0\0IEND\xae\x42\x60\x82", 12);
  return bytes.size() > 20 && bytes.ends_with(iend);
}

// The game in `cwd` with `env` on top of this process's environment, its
// standard error in `log`; ended (SIGTERM, then SIGKILL) when it goes.
class Game {
 public:
  Game(const fs::path& cwd, std::vector<std::string> args, const std::map<std::string, std::string>& env,
       const fs::path& log) {
    std::map<std::string, std::string> all;
    for (char** e = environ; *e; ++e) {
      std::string kv(*e);
      const auto eq = kv.find('=');
      if (eq != std::string::npos) all[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    for (const auto& [k, v] : env) all[k] = v;
    std::vector<std::string> envs;
    for (auto& [k, v] : all) envs.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& s : envs) envp.push_back(s.data());
    envp.push_back(nullptr);
    args.insert(args.begin(), KELVO_BINARY_DIR "/kelvo-dawn");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
    posix_spawn_file_actions_addopen(&fa, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    started_ = posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), envp.data()) == 0;
    posix_spawn_file_actions_destroy(&fa);
  }
  ~Game() { stop(); }
  bool started() const { return started_; }
  bool running() {
    if (!started_ || exited_) return false;
    if (waitpid(pid_, &status_, WNOHANG) == pid_) {
      exited_ = true;
      return false;
    }
    return true;
  }
  void stop() {
    if (!running()) return;
    kill(pid_, SIGTERM);
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (running() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (running()) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status_, 0);
      exited_ = true;
    }
  }

 private:
  pid_t pid_ = -1;
  bool started_ = false;
  bool exited_ = false;
  int status_ = 0;
};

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
  std::map<std::string, std::string> env = {{"SDL_VIDEODRIVER", "offscreen"},
                                            {"KELVO_AUTOSHOT", "25"},
                                            {"KELVO_AUTOPLACE", "1"},
                                            {"KELVO_CULL_DEBUG", "1"},
                                            {"KELVO_START", fmt::format("{},{},60", lat, lon)},
                                            {"XDG_CONFIG_HOME", (root / "config").string()},
                                            {"KELVO_CACHE_DIR", (root / "cache").string()},
                                            {"KELVO_NO_UPDATE_CHECK", "1"},
                                            {"KELVO_API_URL", "http://127.0.0.1:9"},
                                            {"ASAN_OPTIONS", "detect_leaks=0"}};
  for (auto& [k, v] : extra) env[k] = v;
  Game game(root, {"--sp", "--preset", "low"}, env, log);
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
