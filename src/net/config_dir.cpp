#include "net/config_dir.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "kelvo/base/file.hpp"

namespace net {

namespace fs = std::filesystem;

namespace {

// An absolute path from the environment, or nothing.
const char* absolute_env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || v[0] != '/') return nullptr;
  return v;
}

}  // namespace

fs::path user_dir() {
  if (const char* xdg = absolute_env("XDG_CONFIG_HOME")) return fs::path(xdg) / "kelvo" / "kelvo-game";
  if (const char* home = absolute_env("HOME")) return fs::path(home) / ".config" / "kelvo" / "kelvo-game";
  return fs::path(".kelvo");
}

kelvo::Result<void> create_user_dir(const fs::path& dir) { return kelvo::create_private_directories(dir); }

kelvo::Result<void> write_user_file(const fs::path& path, std::string_view bytes, bool secret) {
  // A failure to make the directory shows again, better worded, in the write.
  (void)create_user_dir(path.parent_path());
  kelvo::WriteOptions options;
  if (secret) options.mode = fs::perms::owner_read | fs::perms::owner_write;
  return kelvo::write_file_atomic(path, bytes, options);
}

kelvo::Result<fs::path> keep_aside(const fs::path& path) {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  ::gmtime_r(&now, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
  const std::string base = fmt::format("{}.bad-{}", path.string(), stamp);
  for (int n = 1; n <= 100; ++n) {
    const fs::path kept = n == 1 ? fs::path(base) : fs::path(fmt::format("{}-{}", base, n));
    if (::link(path.c_str(), kept.c_str()) == 0) return kept;
    int err = errno;
    if (err == EEXIST) continue;
    // Where the file system has no second names, the file itself moves, and
    // never over another one.
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, kept.c_str(), RENAME_NOREPLACE) == 0) return kept;
    err = errno;
    if (err == EEXIST) continue;
    return kelvo::fail(kelvo::Error::from_errno(
        err, fmt::format("{}: {}", kept.string(), std::generic_category().message(err))));
  }
  return kelvo::failf("{}: troppe copie già conservate", base);
}

}  // namespace net
