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

#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kelvo/engine/render/image.hpp"
#include "kelvo/testing/sample_world.hpp"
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

// `kelvo-dawn --sp` in a small sample world of its own, on SDL's offscreen
// driver, with the automatic picture `autoshot` seconds after the start.
class SinglePlayerRun {
 public:
  explicit SinglePlayerRun(const std::string& autoshot) {
    EXPECT_TRUE(world_.made()) << world_.made().error().chain();
    auto composites = worldgen::write_composites(world_.assets());
    EXPECT_TRUE(composites) << composites.error().chain();
    fs::create_directory_symlink(fs::path(KELVO_SOURCE_DIR) / "assets/shaders", world_.assets() / "shaders");
    const fs::path root = world_.root();
    game_ = std::make_unique<Game>(root, std::vector<std::string>{"--sp"},
                                   std::map<std::string, std::string>{
                                       {"SDL_VIDEODRIVER", "offscreen"},
                                       {"KELVO_AUTOSHOT", autoshot},
                                       {"XDG_CONFIG_HOME", (root / "config").string()},
                                       {"KELVO_CACHE_DIR", (root / "cache").string()},
                                       {"KELVO_NO_UPDATE_CHECK", "1"},
                                       {"KELVO_API_URL", "http://127.0.0.1:9"},
                                       {"ASAN_OPTIONS", "detect_leaks=0"}},
                                   log());
  }
  fs::path log() const { return world_.root() / "stderr.log"; }
  fs::path shot() const { return world_.root() / "screenshots/auto.png"; }
  Game& game() { return *game_; }

  // Waits until the picture is complete and `ready` holds for the log, while
  // the game runs: generous, as the sanitized game renders on the software
  // rasteriser and its server prepares the world while the client loads.
  bool wait(const std::function<bool(const std::string&)>& ready) {
    const auto deadline = Clock::now() + std::chrono::seconds(240);
    while (Clock::now() < deadline && game_->running()) {
      if (fs::exists(shot()) && png_complete(shot()) && ready(read_file(log()))) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }
  // The picture, kept beside the build for a look as `name`.
  std::optional<engine::render::Image> picture(const std::string& name) {
    std::error_code ec;
    fs::copy_file(shot(), fs::path(KELVO_BINARY_DIR) / (name + ".png"), fs::copy_options::overwrite_existing, ec);
    const std::string bytes = read_file(shot());
    auto image = engine::render::decode_image({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    EXPECT_TRUE(image) << image.error().chain();
    return image ? std::optional(std::move(*image)) : std::nullopt;
  }

 private:
  kelvo::testing::SampleWorld world_{small_world()};
  std::unique_ptr<Game> game_;
};

TEST(SinglePlayer, StartsJoinsItsServerReachesLoadingAndTakesTheScreenshot) {
  SinglePlayerRun run("2");
  ASSERT_TRUE(run.game().started());
  const bool done = run.wait([](const std::string& log) { return log.find("[stato] Loading") != std::string::npos; });
  const std::string text = read_file(run.log());
  ASSERT_TRUE(done) << text;
  const std::optional<int> status = run.game().stop();

  EXPECT_TRUE(text.starts_with("[asset] filesystem")) << text;
  for (const char* line : {"--sp: avvio single-player, bypasso il menu", "server locale su 127.0.0.1:",
                           "[stato] Connecting", "[stato] Loading", "autoshot: cam pos"})
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  ASSERT_TRUE(status) << "the game did not end when asked";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status << "\n" << read_file(run.log());

  const auto image = run.picture("single_player_auto");
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, 1280u);
  EXPECT_EQ(image->height, 720u);
  const std::uint8_t* px = image->data.data();
  bool one_colour = true;
  for (std::size_t i = 4; i < image->data.size() && one_colour; i += 4)
    one_colour = std::equal(px, px + 3, px + i);
  EXPECT_FALSE(one_colour);
  // Kept beside the build with the picture, for a look.
  std::error_code ec;
  fs::copy_file(run.log(), fs::path(KELVO_BINARY_DIR) / "single_player_stderr.log", fs::copy_options::overwrite_existing,
                ec);
}

// The clock widget from the capital's placement on: the automatic picture,
// taken once the game has left Loading, shows the parchment panel in the top
// right corner with the dial's face in it.
TEST(SinglePlayer, ShowsTheClockWidgetFromTheCapitalsPlacementOn) {
  // Leaving Loading is the loading screen's; until it exists the game waits
  // there and the widget stays hidden.
  GTEST_SKIP() << "needs the loading screen to leave Loading";
  SinglePlayerRun run("60");
  ASSERT_TRUE(run.game().started());
  const bool done = run.wait([](const std::string&) { return true; });
  const std::string text = read_file(run.log());
  ASSERT_TRUE(done) << text;
  run.game().stop();
  const auto placing = text.find("[stato] TownHallPlacement");
  ASSERT_NE(placing, std::string::npos) << text;
  EXPECT_LT(placing, text.find("autoshot: cam pos")) << "the picture came before the placement\n" << text;

  const auto image = run.picture("single_player_clock");
  ASSERT_TRUE(image);
  ASSERT_EQ(image->width, 1280u);
  // The panel ends 12 pixels from the right edge and starts 10 from the top;
  // the dial (56 across) sits inside its 11.5 and 10 pixels of padding.
  int parchment = 0, face = 0;
  for (std::uint32_t y = 14; y < 80; y += 2) {
    for (std::uint32_t x = 1000; x < 1266; x += 2) {
      const auto p = image->pixel_rgba8(x, y);
      parchment += p[0] > 150 && p[0] > p[2] + 30 ? 1 : 0;
    }
  }
  for (std::uint32_t y = 26; y < 36; ++y) {
    for (std::uint32_t x = 1212; x < 1224; ++x) {
      const auto p = image->pixel_rgba8(x, y);
      // Day blue, dusk red or night blue: never the parchment.
      face += p[0] < 150 && p[1] < 150 ? 1 : 0;
    }
  }
  EXPECT_GT(parchment, 500);
  EXPECT_GT(face, 100);
}

}  // namespace
