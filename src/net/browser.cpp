#include "net/browser.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <thread>

#include "kelvo/base/unicode.hpp"

extern char** environ;

namespace net::browser {

kelvo::Result<void> spawn_detached(const std::vector<std::string>& argv) {
  if (argv.empty()) return kelvo::fail("nessun programma da avviare");
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  if (int err = ::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ); err != 0) {
    return kelvo::fail(kelvo::Error::from_errno(err).context(argv[0]));
  }
  // xdg-open hands the address to the browser and ends: wait for it off the
  // frame so it leaves no zombie.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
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
