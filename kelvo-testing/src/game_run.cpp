#include "kelvo/testing/game_run.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace kelvo::testing {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Every entry of `from` linked into `to`, unless `to` has one of that name.
kelvo::Result<void> link_entries(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  for (const fs::directory_entry& e : fs::directory_iterator(from, ec)) {
    const fs::path target = to / e.path().filename();
    if (fs::exists(fs::symlink_status(target))) continue;
    fs::create_symlink(e.path(), target, ec);
    if (ec) return kelvo::failf("cannot link {} to {}: {}", target.string(), e.path().string(), ec.message());
  }
  if (ec) return kelvo::failf("cannot list {}: {}", from.string(), ec.message());
  return {};
}

// The process's environment with `changes` applied.
std::vector<std::string> environment(const std::map<std::string, std::optional<std::string>>& changes) {
  std::map<std::string, std::optional<std::string>> all;
  for (char** e = environ; *e; ++e) {
    const std::string kv(*e);
    if (const auto eq = kv.find('='); eq != std::string::npos) all[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (const auto& [k, v] : changes) all[k] = v;
  std::vector<std::string> out;
  for (const auto& [k, v] : all)
    if (v) out.push_back(k + "=" + *v);
  return out;
}

}  // namespace

std::optional<int> GameResult::exit_code() const {
  if (!status || !WIFEXITED(*status)) return std::nullopt;
  return WEXITSTATUS(*status);
}

GameRun::GameRun(GameOptions options) : options_(std::move(options)), dir_("kelvo-game"), ready_() {
  if (!options_.world) return;
  const fs::path world = fs::path(KELVO_TEST_WORLD) / "assets";
  if (!fs::is_directory(world / "atlas")) {
    ready_ = kelvo::failf("no test world in {} (the build's target test-world makes it)", world.string());
    return;
  }
  std::error_code ec;
  fs::create_directory(folder() / "assets", ec);
  if (ec) {
    ready_ = kelvo::failf("cannot make {}: {}", (folder() / "assets").string(), ec.message());
    return;
  }
  // The generated world, then the repository's own assets (shaders), as
  // scripts/run.sh lays out the sample world.
  ready_ = link_entries(world, folder() / "assets");
  if (ready_) ready_ = link_entries(fs::path(KELVO_SOURCE_DIR) / "assets", folder() / "assets");
  // What the server derives from the test world, prepared once per build:
  // a copy of it spares each run the first start's minute of preparation.
  // A run that names its own cache, or none, prepares its own.
  if (ready_ && !options_.env.contains("KELVO_CACHE_DIR") && !options_.env.contains("KELVO_NO_CACHE")) {
    const fs::path prepared = prepared_cache_dir();
    if (fs::is_directory(prepared)) {
      fs::copy(prepared, folder() / "cache", fs::copy_options::recursive, ec);
      if (ec) ready_ = kelvo::failf("cannot copy {}: {}", prepared.string(), ec.message());
    }
  }
}

std::map<std::string, std::optional<std::string>> GameRun::run_environment() const {
  std::map<std::string, std::optional<std::string>> all{
      {"SDL_VIDEODRIVER", "offscreen"},
      {"DISPLAY", std::nullopt},
      {"WAYLAND_DISPLAY", std::nullopt},
      {"KELVO_ATLAS_DIR", std::nullopt},
      {"XDG_CONFIG_HOME", (folder() / "config").string()},
      {"KELVO_CACHE_DIR", (folder() / "cache").string()},
      {"KELVO_NO_UPDATE_CHECK", "1"},
      // Nothing listens on the discard port: any web request fails at once.
      {"KELVO_API_URL", "http://127.0.0.1:9"},
      // The GL driver's allocations outlive the game's exit.
      {"ASAN_OPTIONS", "detect_leaks=0"},
  };
  for (const auto& [k, v] : options_.env) all[k] = v;
  return all;
}

fs::path GameRun::prepared_cache_dir() { return fs::path(KELVO_TEST_WORLD) / "cache"; }

std::string GameRun::log() const { return read_file(folder() / "game.log"); }

bool GameRun::screenshot_complete() const {
  // A PNG is complete once its IEND chunk (with its CRC) closes the file.
  static const std::string iend("\0\0\0\0IEND\xae\x42\x60\x82", 12);
  const std::string bytes = read_file(screenshot());
  return bytes.size() > 20 && bytes.ends_with(iend);
}

GameResult GameRun::run(const std::function<bool(const GameRun&)>& done) {
  GameResult result;
  if (!ready_) {
    result.log = "the game was not started: " + ready_.error().chain();
    return result;
  }
  std::error_code ec;
  fs::remove(screenshot(), ec);
  const fs::path log_path = folder() / "game.log";

  std::vector<std::string> envs = environment(run_environment());
  std::vector<char*> envp;
  for (std::string& s : envs) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = options_.args;
  args.insert(args.begin(), KELVO_BINARY_DIR "/kelvo-dawn");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addchdir_np(&fa, folder().c_str());
  posix_spawn_file_actions_addopen(&fa, 2, log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&fa, 2, 1);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  if (spawned != 0) {
    result.log = std::string("the game was not started: ") + std::strerror(spawned);
    return result;
  }

  int status = 0;
  const auto exited = [&] { return waitpid(pid, &status, WNOHANG) == pid; };
  // Waits for the exit until `deadline`; whether it came.
  const auto wait_until = [&](Clock::time_point deadline) {
    for (;;) {
      if (exited()) return true;
      if (Clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  };

  const auto deadline = Clock::now() + options_.timeout;
  bool gone = false;
  while (!(gone = exited()) && Clock::now() < deadline) {
    if (done && done(*this)) {
      result.done = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // The condition may have come true with the game's last words.
  if (gone && done && !result.done) result.done = done(*this);
  if (!gone) {
    result.stopped = true;
    kill(pid, SIGTERM);
    gone = wait_until(Clock::now() + std::chrono::seconds(60));
  }
  if (gone) {
    result.status = status;
  } else {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  result.log = log();
  if (fs::exists(screenshot(), ec)) result.screenshot = screenshot();
  return result;
}

}  // namespace kelvo::testing
