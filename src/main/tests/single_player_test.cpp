// The game end to end: `kelvo-dawn --sp` on SDL's offscreen video driver, in a
// sample world, starts its in-process server, joins it, reaches Loading and
// writes the automatic screenshot. The test ends the game once the picture is
// complete and checks the picture and the log.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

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

// A PNG is complete once its IEND chunk (with its CRC) closes the file.
bool png_complete(const fs::path& p) {
  const std::string bytes = read_file(p);
  static const std::string iend("\0\0\0\0IEND\xae\x42\x60\x82", 12);
  return bytes.size() > 20 && bytes.ends_with(iend);
}

class Game {
 public:
  Game(const fs::path& cwd, std::vector<std::string> args, std::map<std::string, std::string> env,
       const fs::path& log) {
    std::map<std::string, std::string> all;
    for (char** e = environ; *e; ++e) {
      std::string kv(*e);
      const auto eq = kv.find('=');
      if (eq != std::string::npos) all[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    for (auto& [k, v] : env) all[k] = v;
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
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      exited_ = true;
      status_ = status;
      return false;
    }
    return true;
  }
  // Asks the game to end (the window system turns SIGTERM into a close), then
  // insists after a generous wait. The exit status.
  std::optional<int> stop() {
    if (!running()) return exited_ ? std::optional<int>(status_) : std::nullopt;
    kill(pid_, SIGTERM);
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (running() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (running()) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status_, 0);
      exited_ = true;
      return std::nullopt;
    }
    return status_;
  }

 private:
  pid_t pid_ = -1;
  bool started_ = false;
  bool exited_ = false;
  int status_ = 0;
};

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

  Game game(root, {"--sp"},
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

// The game's sound end to end: the stand-in sounds in the world, SDL's disk
// driver as the device. The catalog reports every key, and the device plays
// (its file grows) while the game runs.
TEST(SinglePlayer, FindsItsSoundsAndPlaysThemThroughTheDevice) {
  kelvo::testing::SampleWorld world(small_world());
  ASSERT_TRUE(world.made()) << world.made().error().chain();
  ASSERT_TRUE(worldgen::write_composites(world.assets()));
  ASSERT_TRUE(standins::write_all(world.assets(), std::vector<std::string_view>{"sounds"}));
  const fs::path root = world.root();
  fs::create_directory_symlink(fs::path(KELVO_SOURCE_DIR) / "assets/shaders", world.assets() / "shaders");
  const fs::path log = root / "stderr.log";
  const fs::path raw = root / "device.raw";

  Game game(root, {"--sp"},
            {{"SDL_VIDEODRIVER", "offscreen"},
             {"SDL_AUDIODRIVER", "disk"},
             {"SDL_DISKAUDIOFILE", raw.string()},
             {"XDG_CONFIG_HOME", (root / "config").string()},
             {"KELVO_CACHE_DIR", (root / "cache").string()},
             {"KELVO_NO_UPDATE_CHECK", "1"},
             {"KELVO_API_URL", "http://127.0.0.1:9"},
             {"ASAN_OPTIONS", "detect_leaks=0"}},
            log);
  ASSERT_TRUE(game.started());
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
    return std::all_of(lines.begin(), lines.end(), [&](const std::string& l) { return text.find(catalog + l) != std::string::npos; });
  };
  const auto deadline = Clock::now() + std::chrono::seconds(240);
  std::uintmax_t first = 0;
  bool grew = false;
  while (Clock::now() < deadline && game.running() && !grew) {
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(raw, ec);
    if (!ec && all_lines(read_file(log))) {
      if (first == 0) first = size;
      grew = first > 0 && size > first;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  const std::string text = read_file(log);
  ASSERT_TRUE(all_lines(text)) << text;
  EXPECT_NE(text.find("audio: driver disk, 48000 Hz stereo"), std::string::npos) << text;
  EXPECT_EQ(text.find("[audio] nessun"), std::string::npos) << text;
  EXPECT_TRUE(grew) << "the device's file stayed at " << first << " bytes\n" << text;
  const std::optional<int> status = game.stop();
  ASSERT_TRUE(status) << "the game did not end when asked";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status << "\n" << read_file(log);
  std::error_code ec;
  fs::copy_file(log, fs::path(KELVO_BINARY_DIR) / "single_player_sound_stderr.log", fs::copy_options::overwrite_existing, ec);
}

}  // namespace
