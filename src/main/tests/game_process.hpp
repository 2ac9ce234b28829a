#pragma once
// The game as the end-to-end tests run it: `kelvo-dawn` started in a folder
// with some variables changed from this process's environment, its standard
// error in a log file, ended when the test is done with it.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace kelvo::testing::game {

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A PNG is complete once its IEND chunk (with its CRC) closes the file.
inline bool png_complete(const std::filesystem::path& p) {
  const std::string bytes = read_file(p);
  static const std::string iend("\0\0\0\0IEND\xae\x42\x60\x82", 12);
  return bytes.size() > 20 && bytes.ends_with(iend);
}

class GameProcess {
 public:
  using Clock = std::chrono::steady_clock;
  // `env`: a value sets the variable, none removes it.
  GameProcess(const std::filesystem::path& cwd, std::vector<std::string> args,
              const std::map<std::string, std::optional<std::string>>& env, const std::filesystem::path& log) {
    std::map<std::string, std::string> all;
    for (char** e = environ; *e; ++e) {
      const std::string kv(*e);
      if (const auto eq = kv.find('='); eq != std::string::npos) all[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    for (const auto& [k, v] : env) {
      if (v) {
        all[k] = *v;
      } else {
        all.erase(k);
      }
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
    started_ = posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), envp.data()) == 0;
    posix_spawn_file_actions_destroy(&fa);
  }
  ~GameProcess() { stop(); }
  GameProcess(const GameProcess&) = delete;
  GameProcess& operator=(const GameProcess&) = delete;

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
  // Waits for the game to end by itself; its exit status, or none when it
  // had to be killed after `limit`.
  std::optional<int> wait(std::chrono::seconds limit) {
    const auto deadline = Clock::now() + limit;
    while (running() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return finish();
  }
  // Asks the game to end (the window system turns SIGTERM into a close), then
  // insists after a generous wait. The exit status, none when it was killed.
  std::optional<int> stop() {
    if (!running()) return exited_ ? std::optional<int>(status_) : std::nullopt;
    kill(pid_, SIGTERM);
    return wait(std::chrono::seconds(60));
  }

 private:
  std::optional<int> finish() {
    if (running()) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status_, 0);
      exited_ = true;
      return std::nullopt;
    }
    return exited_ ? std::optional<int>(status_) : std::nullopt;
  }

  pid_t pid_ = -1;
  bool started_ = false;
  bool exited_ = false;
  int status_ = 0;
};

}  // namespace kelvo::testing::game
