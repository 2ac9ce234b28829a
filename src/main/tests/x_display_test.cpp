// The virtual displays the end-to-end runs draw on.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "kelvo/testing/x_display.hpp"

namespace {

// Runs that start at the same moment (a test run starts many) each get a
// display of their own: two games on one display take each other's keys and
// pictures, and the runs wait for what never comes. Each display has its own
// size here, so that a name that leads to another run's server shows.
TEST(XDisplay, DisplaysStartedTogetherAreEachTheirOwn) {
  constexpr int RUNS = 8;
  std::vector<std::future<std::unique_ptr<kelvo::testing::XDisplay>>> starting;
  for (int k = 0; k < RUNS; ++k)
    starting.push_back(std::async(std::launch::async, [k] {
      return std::make_unique<kelvo::testing::XDisplay>(320 + 8 * k, 200);
    }));
  std::vector<std::unique_ptr<kelvo::testing::XDisplay>> displays;
  for (auto& s : starting) displays.push_back(s.get());
  std::set<std::string> names;
  for (int k = 0; k < RUNS; ++k) {
    const kelvo::testing::XDisplay& x = *displays[k];
    ASSERT_TRUE(x.ready()) << x.ready().error().chain();
    names.insert(x.name());
    const auto size = x.xdotool({"getdisplaygeometry"});
    ASSERT_TRUE(size) << x.name() << ": " << size.error().chain();
    EXPECT_EQ(*size, fmt::format("{} 200\n", 320 + 8 * k)) << x.name();
  }
  EXPECT_EQ(names.size(), static_cast<std::size_t>(RUNS));
}

// The processes this one started that run `program`.
std::vector<std::filesystem::path> children_running(const std::string& program) {
  std::vector<std::filesystem::path> out;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    std::string stat;
    std::getline(std::ifstream(entry.path() / "stat"), stat);
    // "pid (name) state ppid ...": the name may hold spaces and brackets.
    const std::size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) continue;
    int parent = 0;
    char state = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) != 2) continue;
    if (parent == getpid() && stat.substr(open + 1, close - open - 1) == program) out.push_back(entry.path());
  }
  return out;
}

// A test that crashes or is killed leaves its server running: holding a
// pipe the test was given open across its programs (a runner reading the
// test's output to its end), the server would keep that runner waiting.
TEST(XDisplay, TheServerHoldsNoneOfTheTestsDescriptors) {
  int given[2];
  ASSERT_EQ(::pipe(given), 0);
  struct stat pipe_stat {};
  ASSERT_EQ(::fstat(given[1], &pipe_stat), 0);
  const std::string held = fmt::format("pipe:[{}]", pipe_stat.st_ino);
  {
    kelvo::testing::XDisplay x(320, 200);
    ASSERT_TRUE(x.ready()) << x.ready().error().chain();
    const std::vector<std::filesystem::path> servers = children_running("Xvfb");
    ASSERT_EQ(servers.size(), 1u);
    std::error_code ec;
    for (const auto& fd : std::filesystem::directory_iterator(servers[0] / "fd", ec))
      EXPECT_NE(std::filesystem::read_symlink(fd.path(), ec).string(), held) << "descriptor " << fd.path().filename();
    ASSERT_FALSE(ec) << ec.message();
  }
  ::close(given[0]);
  ::close(given[1]);
}

// A server that cannot start says how it ended, at once: a developer told
// only that it gave no number cannot tell a broken server from a busy one.
TEST(XDisplay, AServerThatEndsAtOnceSaysHow) {
  namespace fs = std::filesystem;
  const fs::path bin = fs::temp_directory_path() / fmt::format("kelvo-xvfb-{}", getpid());
  fs::create_directories(bin);
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  const struct {
    const char* server;
    const char* told;
  } cases[] = {
      {"exit 3", "Xvfb ended with exit status 3 before it gave a display number"},
      {"kill -9 $$", "Xvfb ended by signal 9 before it gave a display number"},
      {"echo none >&3", "Xvfb gave no display number but \"none\\n\""},
  };
  for (const auto& c : cases) {
    std::ofstream(bin / "Xvfb") << "#!/bin/sh\n" << c.server << "\n";
    fs::permissions(bin / "Xvfb", fs::perms::owner_all);
    ::setenv("PATH", (bin.string() + ":" + path).c_str(), 1);
    const kelvo::testing::XDisplay x(320, 200);
    ::setenv("PATH", path.c_str(), 1);
    ASSERT_FALSE(x.ready()) << c.server;
    EXPECT_EQ(x.ready().error().chain(), c.told) << c.server;
  }
  fs::remove_all(bin);
}

}  // namespace
