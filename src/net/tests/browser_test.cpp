/*
 * Checks which addresses are handed to the system's opener and how detached programs are started
 * and reaped. The address test passes its own launcher, so no browser starts; the others run real
 * processes and read their state from /proc, which ties them to Linux.
 */
#include "net/browser.hpp"

#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include <gtest/gtest.h>

namespace {

TEST(Browser, OnlyWebAddressesAreOpened) {
  struct Case {
    const char* url;
    bool opened;
  };
  const std::vector<Case> cases = {
      {"https://x.invalid/link?code=AB", true},
      {"HTTP://x.invalid/", true},
      {"http://127.0.0.1:8080/a", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"x.invalid/link", false},
      {"https://x.invalid/ --help", false},
      {"https://x.invalid/\n", false},
      {"-https://x.invalid", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    std::vector<std::vector<std::string>> launched;
    // Always succeeds, so a failed result can only come from the address check.
    auto launch = [&](const std::vector<std::string>& argv) -> kelvo::Result<void> {
      launched.push_back(argv);
      return {};
    };
    auto r = net::browser::open(c.url, launch);
    EXPECT_EQ(r.has_value(), c.opened);
    if (c.opened) {
      EXPECT_EQ(launched, (std::vector<std::vector<std::string>>{{"xdg-open", c.url}}));
    } else {
      EXPECT_TRUE(launched.empty());
      EXPECT_TRUE(r.error().message().starts_with("indirizzo non aperto: "));
    }
  }
}

TEST(Browser, LaunchFailureIsReported) {
  auto r = net::browser::spawn_detached({"/nonexistent/kelvo-no-such-program"});
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().chain().find("kelvo-no-such-program"), std::string::npos) << r.error().chain();
}

// The children this thread started, as the kernel lists them (a zombie
// included until it is reaped).
std::set<pid_t> my_children() {
  // The kernel keeps this list per thread, so it must be read on the thread that spawned.
  std::ifstream in("/proc/self/task/" + std::to_string(::syscall(SYS_gettid)) + "/children");
  std::set<pid_t> out;
  for (pid_t pid = 0; in >> pid;) out.insert(pid);
  return out;
}

bool is_zombie(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The program name sits in parentheses and may itself hold a ')', so the last one counts: in "12
  // (a) b) Z" it is at 8 and the state at 10.
  auto close = stat.rfind(')');
  return close != std::string::npos && stat.size() > close + 2 && stat[close + 2] == 'Z';
}

// Nobody waits for a started program (it may be the browser itself, open
// for as long as the player likes), yet one that has ended does not stay a
// zombie past the next start.
TEST(Browser, EndedProgramsAreReapedByTheNextStart) {
  // Children left by earlier tests are subtracted below, leaving just the new one.
  const std::set<pid_t> before = my_children();
  ASSERT_TRUE(net::browser::spawn_detached({"true"}));
  std::set<pid_t> first = my_children();
  for (pid_t p : before) first.erase(p);
  ASSERT_EQ(first.size(), 1u);
  const pid_t ended = *first.begin();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!is_zombie(ended) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  // Without this wait the program might still be running at the second start, which could then not
  // reap it.
  ASSERT_TRUE(is_zombie(ended));

  ASSERT_TRUE(net::browser::spawn_detached({"true"}));
  EXPECT_FALSE(my_children().contains(ended));
  EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(ended)));
}

}  // namespace
