// `kelvo-dawn --sp` started where there is no world (the repository root after
// a build is the natural mistake) must say so and end as a game that cannot
// start, before any window or in-process server.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kelvo/testing/temp_dir.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// Runs the game in `cwd` with its standard error in `log`; the exit status,
// or none when it had to be killed.
std::optional<int> run_game(const fs::path& cwd, std::vector<std::string> args,
                            const std::map<std::string, std::optional<std::string>>& env, const fs::path& log) {
  std::map<std::string, std::string> all;
  for (char** e = environ; *e; ++e) {
    const std::string kv(*e);
    if (const auto eq = kv.find('='); eq != std::string::npos) all[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (const auto& [k, v] : env) {
    if (v) all[k] = *v;
    else all.erase(k);
  }
  std::vector<std::string> envs;
  for (const auto& [k, v] : all) envs.push_back(k + "=" + v);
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
  pid_t pid = -1;
  const bool started = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data()) == 0;
  posix_spawn_file_actions_destroy(&fa);
  if (!started) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return status;
}

TEST(NoWorldData, SinglePlayerWithoutAnAtlasSaysWhereItLookedAndDoesNotStart) {
  kelvo::testing::TempDir dir("kelvo-no-world");
  // An empty folder, and one like the repository root: the game's own assets
  // (its shaders) but no world.
  const fs::path empty = dir / "empty";
  fs::create_directory(empty);
  const fs::path sources = dir / "sources";
  fs::create_directories(sources / "assets");
  fs::create_directory_symlink(fs::path(KELVO_SOURCE_DIR) / "assets/shaders", sources / "assets/shaders");

  for (const fs::path& folder : {empty, sources}) {
    SCOPED_TRACE(folder.filename().string());
    const fs::path log = dir / (folder.filename().string() + ".log");
    const auto status = run_game(folder, {"--sp"},
                                 {{"SDL_VIDEODRIVER", "offscreen"},
                                  {"DISPLAY", std::nullopt},
                                  {"WAYLAND_DISPLAY", std::nullopt},
                                  {"KELVO_ATLAS_DIR", std::nullopt},
                                  {"XDG_CONFIG_HOME", (dir / "config").string()},
                                  {"KELVO_CACHE_DIR", (dir / "cache").string()},
                                  {"KELVO_NO_UPDATE_CHECK", "1"},
                                  {"KELVO_API_URL", "http://127.0.0.1:9"},
                                  {"ASAN_OPTIONS", "detect_leaks=0"}},
                                 log);
    const std::string text = read_text(log);
    ASSERT_TRUE(status) << "the game did not end by itself\n" << text;
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << *status << "\n" << text;
    // Once, with the folder looked in and the way to start.
    EXPECT_EQ(occurrences(text, "No world data in " + folder.string() + ":"), 1u) << text;
    EXPECT_EQ(occurrences(text, "assets/atlas"), 1u) << text;
    EXPECT_NE(text.find("scripts/run.sh"), std::string::npos) << text;
    // Nothing of the game ran: no server, no window.
    for (const char* line : {"server locale su", "avvio single-player", "[gfx]", "footprint"})
      EXPECT_EQ(text.find(line), std::string::npos) << line << "\n" << text;
  }
}

}  // namespace
