#include "kelvo/testing/x_display.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fmt/format.h>
#include <fmt/ranges.h>

extern char** environ;

namespace kelvo::testing {

using Clock = std::chrono::steady_clock;

namespace {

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
  // The server picks its own number and says which: tests starting together
  // used to pick one free number each from the sockets, start two servers on
  // it, and the one that lost was taken for running a moment before it ended,
  // so that two games drew on one display and took each other's keys.
  int number[2];
  if (::pipe2(number, O_CLOEXEC) != 0) {
    ready_ = kelvo::failf("no pipe for Xvfb's display number: {}", std::strerror(errno));
    return;
  }
  std::vector<std::string> args{"Xvfb", "-displayfd", "3", "-screen", "0", fmt::format("{}x{}x24", width, height),
                                "-nolisten", "tcp"};
  std::vector<char*> argv = pointers(args);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, number[1], 3);
  // The server outlives its test when that one crashes or is killed: it
  // must not go on holding what the test was given (a pipe its runner reads
  // to the end, another run's descriptors), or the runner waits for ever.
  posix_spawn_file_actions_addclosefrom_np(&fa, 4);
  const int spawned = posix_spawnp(&pid_, "Xvfb", &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(number[1]);
  if (spawned != 0) {
    ::close(number[0]);
    ready_ = kelvo::failf("Xvfb not started ({}); scripts/install-deps.sh installs xvfb", std::strerror(spawned));
    pid_ = -1;
    return;
  }
  // The number comes as a line once the server listens; an end of the pipe
  // before it is a server that did not start.
  std::string said;
  bool closed = false;
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (!said.ends_with('\n') && Clock::now() < deadline) {
    pollfd in{number[0], POLLIN, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (::poll(&in, 1, static_cast<int>(std::max<long long>(left, 0))) <= 0) continue;
    char buf[32];
    const ssize_t n = ::read(number[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      closed = true;
      break;
    }
    said.append(buf, static_cast<std::size_t>(n));
  }
  ::close(number[0]);
  const std::size_t digits = said.find_first_not_of("0123456789");
  if (said.empty() || digits == 0 || digits == std::string::npos || said[digits] != '\n') {
    // A server whose end closed the pipe is about to be gone: how it ended
    // tells its failure from a machine too busy to start it in time.
    std::optional<int> status;
    if (closed) status = wait_until(pid_, Clock::now() + std::chrono::seconds(5));
    if (!status) {
      kill(pid_, SIGKILL);
      wait_until(pid_, Clock::now() + std::chrono::seconds(5));
    }
    if (!said.empty())
      ready_ = kelvo::failf("Xvfb gave no display number but {:?}", said);
    else if (status && WIFSIGNALED(*status))
      ready_ = kelvo::failf("Xvfb ended by signal {} before it gave a display number", WTERMSIG(*status));
    else if (status)
      ready_ = kelvo::failf("Xvfb ended with exit status {} before it gave a display number", WEXITSTATUS(*status));
    else
      ready_ = kelvo::fail("Xvfb gave no display number within 30 s");
    pid_ = -1;
    return;
  }
  name_ = ":" + said.substr(0, digits);
  ready_ = {};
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

namespace {

// A connection to the display for one call; closed with it.
struct Connection {
  explicit Connection(const std::string& name) : display(XOpenDisplay(name.c_str())) {}
  ~Connection() {
    if (display) XCloseDisplay(display);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  Display* display;
};

// The lowest set bit of a channel's mask and its width, for the screen's visual.
std::pair<int, int> channel(unsigned long mask) {
  int shift = 0, bits = 0;
  while (mask && !(mask & 1)) {
    mask >>= 1;
    ++shift;
  }
  while (mask & 1) {
    mask >>= 1;
    ++bits;
  }
  return {shift, bits};
}

}  // namespace

kelvo::Result<void> XDisplay::close_window(const std::string& window) const {
  if (!ready_) return kelvo::fail("no X display");
  char* end = nullptr;
  const unsigned long id = std::strtoul(window.c_str(), &end, 10);
  if (window.empty() || (end && *end != '\0' && *end != '\n')) return kelvo::failf("no window id: {}", window);
  Connection c(name_);
  if (!c.display) return kelvo::failf("cannot open {}", name_);
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = id;
  e.xclient.message_type = XInternAtom(c.display, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(c.display, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  if (XSendEvent(c.display, id, False, NoEventMask, &e) == 0) return kelvo::failf("the close of {} not sent", window);
  XSync(c.display, False);
  return {};
}

kelvo::Result<XDisplay::Screen> XDisplay::screen() const {
  if (!ready_) return kelvo::fail("no X display");
  Connection c(name_);
  if (!c.display) return kelvo::failf("cannot open {}", name_);
  const Window root = DefaultRootWindow(c.display);
  XWindowAttributes a{};
  if (!XGetWindowAttributes(c.display, root, &a)) return kelvo::fail("no root window");
  XImage* img = XGetImage(c.display, root, 0, 0, static_cast<unsigned>(a.width), static_cast<unsigned>(a.height),
                          AllPlanes, ZPixmap);
  if (!img) return kelvo::fail("the screen cannot be read");
  Screen out;
  out.width = static_cast<unsigned>(a.width);
  out.height = static_cast<unsigned>(a.height);
  out.rgba.resize(std::size_t{out.width} * out.height * 4);
  const auto [rs, rb] = channel(img->red_mask);
  const auto [gs, gb] = channel(img->green_mask);
  const auto [bs, bb] = channel(img->blue_mask);
  const auto scale = [](unsigned long v, int bits) {
    return static_cast<std::uint8_t>(bits >= 8 ? v >> (bits - 8) : v * 255 / ((1ul << bits) - 1));
  };
  for (unsigned y = 0; y < out.height; ++y)
    for (unsigned x = 0; x < out.width; ++x) {
      const unsigned long p = XGetPixel(img, static_cast<int>(x), static_cast<int>(y));
      std::uint8_t* o = &out.rgba[(std::size_t{y} * out.width + x) * 4];
      o[0] = scale((p & img->red_mask) >> rs, rb);
      o[1] = scale((p & img->green_mask) >> gs, gb);
      o[2] = scale((p & img->blue_mask) >> bs, bb);
      o[3] = 255;
    }
  XDestroyImage(img);
  return out;
}

}  // namespace kelvo::testing
