#include "kelvo/testing/x_display.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>

extern char** environ;

namespace kelvo::testing {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int FIRST_DISPLAY = 90;
constexpr int DISPLAYS_TRIED = 100;

std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (std::string& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// This process's environment with DISPLAY set.
std::vector<std::string> with_display(const std::string& display) {
  std::vector<std::string> out;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "DISPLAY=", 8) != 0) out.emplace_back(*e);
  out.push_back("DISPLAY=" + display);
  return out;
}

// Waits for the exit of `pid` until `deadline`; its status, or none.
std::optional<int> wait_until(pid_t pid, Clock::time_point deadline) {
  for (;;) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return status;
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

XDisplay::XDisplay(unsigned width, unsigned height) {
  ready_ = kelvo::fail("no free X display number");
  for (int n = FIRST_DISPLAY; n < FIRST_DISPLAY + DISPLAYS_TRIED; ++n) {
    const fs::path socket = fmt::format("/tmp/.X11-unix/X{}", n);
    const fs::path lock = fmt::format("/tmp/.X{}-lock", n);
    std::error_code ec;
    if (fs::exists(socket, ec) || fs::exists(lock, ec)) continue;
    const std::string display = fmt::format(":{}", n);
    std::vector<std::string> args{"Xvfb", display, "-screen", "0", fmt::format("{}x{}x24", width, height),
                                  "-nolisten", "tcp"};
    std::vector<char*> argv = pointers(args);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    const int spawned = posix_spawnp(&pid_, "Xvfb", &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (spawned != 0) {
      ready_ = kelvo::failf("Xvfb not started ({}); scripts/install-deps.sh installs xvfb", std::strerror(spawned));
      pid_ = -1;
      return;
    }
    // Another test may have taken the number meanwhile: then this Xvfb ends.
    const auto deadline = Clock::now() + std::chrono::seconds(15);
    while (Clock::now() < deadline && !fs::exists(socket, ec)) {
      if (wait_until(pid_, Clock::now())) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (fs::exists(socket, ec) && !wait_until(pid_, Clock::now())) {
      name_ = display;
      ready_ = {};
      return;
    }
    kill(pid_, SIGKILL);
    wait_until(pid_, Clock::now() + std::chrono::seconds(5));
    pid_ = -1;
  }
}

XDisplay::~XDisplay() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  if (!wait_until(pid_, Clock::now() + std::chrono::seconds(10))) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

std::map<std::string, std::optional<std::string>> XDisplay::game_env() const {
  return {{"SDL_VIDEODRIVER", "x11"}, {"DISPLAY", name_}};
}

kelvo::Result<std::string> XDisplay::xdotool(const std::vector<std::string>& args) const {
  if (!ready_) return kelvo::fail("no X display");
  int out[2];
  if (pipe(out) != 0) return kelvo::failf("pipe: {}", std::strerror(errno));
  std::vector<std::string> all{"xdotool"};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv = pointers(all);
  std::vector<std::string> env = with_display(name_);
  std::vector<char*> envp = pointers(env);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_addclose(&fa, out[0]);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, "xdotool", &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  close(out[1]);
  if (spawned != 0) {
    close(out[0]);
    return kelvo::failf("xdotool not started ({}); scripts/install-deps.sh installs it", std::strerror(spawned));
  }
  // Its output is a window id or nothing: it fits the pipe, read after the exit.
  const std::optional<int> status = wait_until(pid, Clock::now() + std::chrono::seconds(60));
  if (!status) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  fcntl(out[0], F_SETFL, O_NONBLOCK);
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  close(out[0]);
  if (!status) return kelvo::failf("xdotool {} did not end within a minute", fmt::join(args, " "));
  if (!WIFEXITED(*status) || WEXITSTATUS(*status) != 0)
    return kelvo::failf("xdotool {} failed ({})", fmt::join(args, " "), *status);
  return text;
}

kelvo::Result<void> XDisplay::xdotool_each(const std::vector<std::vector<std::string>>& commands,
                                           std::chrono::milliseconds pause) const {
  for (const auto& c : commands) {
    if (auto r = xdotool(c); !r) return kelvo::fail(std::move(r.error()));
    std::this_thread::sleep_for(pause);
  }
  return {};
}

}  // namespace kelvo::testing
