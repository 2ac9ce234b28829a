#include "net/browser.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <mutex>
#include <vector>

#include "kelvo/base/unicode.hpp"

extern char** environ;

namespace net::browser {

namespace {

// Programs started and not yet reaped. xdg-open hands the address over and
// ends, but with no desktop it may run the browser itself for as long as the
// player keeps it open: no thread waits for it (the game's exit would wait
// too). Each start reaps the ones that have ended meanwhile; at most the last
// few stay as zombies until the game exits.
std::mutex g_children_mu;
std::vector<pid_t> g_children;

void reap_ended() {
  std::erase_if(g_children, [](pid_t pid) {
    int status = 0;
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    // Reaped now, or not ours to wait for any more.
    return r == pid || (r < 0 && errno == ECHILD);
  });
}

}  // namespace

kelvo::Result<void> spawn_detached(const std::vector<std::string>& argv) {
  if (argv.empty()) return kelvo::fail("nessun programma da avviare");
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::lock_guard lock(g_children_mu);
  reap_ended();
  pid_t pid = 0;
  if (int err = ::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ); err != 0) {
    return kelvo::fail(kelvo::Error::from_errno(err).context(argv[0]));
  }
  g_children.push_back(pid);
  return {};
}

bool is_web_address(std::string_view url) {
  const std::string lower = kelvo::ascii_lowercase(url.substr(0, 8));
  if (!lower.starts_with("http://") && !lower.starts_with("https://")) return false;
  for (unsigned char c : url)
    if (c <= 0x20 || c == 0x7F) return false;
  return true;
}

kelvo::Result<void> open(std::string_view url, const Launch& launch) {
  if (!is_web_address(url)) return kelvo::failf("indirizzo non aperto: {}", url);
  return launch({"xdg-open", std::string(url)});
}

}  // namespace net::browser
