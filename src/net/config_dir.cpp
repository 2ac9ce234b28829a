#include "net/config_dir.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "kelvo/base/file.hpp"
#include "kelvo/base/random.hpp"

namespace net {

namespace fs = std::filesystem;

namespace {

kelvo::Error os_error(int err, const fs::path& p) {
  return kelvo::Error::from_errno(err, fmt::format("{}: {}", p.string(), std::generic_category().message(err)));
}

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

bool is_absent(const kelvo::Error& read_error) {
  return read_error.is_not_found() || read_error.code() == std::errc::not_a_directory;
}

std::optional<fs::path> dangling_link(const fs::path& path) {
  for (fs::path p = path; !p.empty(); p = p.parent_path()) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) {
      if (errno != ENOENT || p == p.parent_path()) return std::nullopt;
      continue;
    }
    if (!S_ISLNK(st.st_mode)) return std::nullopt;
    if (::stat(p.c_str(), &st) == 0 || errno != ENOENT) return std::nullopt;
    return p;
  }
  return std::nullopt;
}

namespace {

kelvo::Result<void> refuse_dangling_link(const fs::path& path) {
  if (auto link = dangling_link(path)) {
    std::error_code ec;
    const fs::path target = fs::read_symlink(*link, ec);
    return kelvo::fail(kelvo::Error::from_errno(
        ENOENT, fmt::format("{} porta a {}, che non c'è: il collegamento resta com'è", link->string(),
                            ec ? std::string("?") : target.string())));
  }
  return {};
}

}  // namespace

kelvo::Result<void> create_user_file(const fs::path& path, std::string_view bytes, bool secret) {
  if (auto refused = refuse_dangling_link(path); !refused) return refused;
  // The whole file is written under a name of its own first, and then given
  // its name only if nobody holds it yet.
  fs::path staging = path;
  const auto r = kelvo::random_array<8>();
  staging += r ? fmt::format(".new-{:02x}", fmt::join(*r, "")) : fmt::format(".new-{}", ::getpid());
  if (auto w = write_user_file(staging, bytes, secret); !w) return w;
  int err = 0;
  if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) != 0) {
    err = errno;
    // A file system without the no-replace rename: a second name does the same.
    if (err == EINVAL) err = ::link(staging.c_str(), path.c_str()) == 0 ? 0 : errno;
    ::unlink(staging.c_str());
  }
  if (err != 0) return kelvo::fail(os_error(err, path));
  return {};
}

kelvo::Result<void> write_user_file(const fs::path& path, std::string_view bytes, bool secret) {
  if (auto refused = refuse_dangling_link(path); !refused) return refused;
  // A failure to make the directory shows again, better worded, in the write.
  (void)create_user_dir(path.parent_path());
  kelvo::WriteOptions options;
  if (secret) options.mode = fs::perms::owner_read | fs::perms::owner_write;
  return kelvo::write_file_atomic(path, bytes, options);
}

namespace {

// A copy of `from` made under the new name `to` (never over another file),
// with `from`'s rights and on disk before it counts; nothing is left at `to`
// when it fails. EEXIST when the name is taken.
kelvo::Result<void> copy_new(const fs::path& from, const fs::path& to) {
  // Without waiting: a pipe in the file's place would wait for a writer.
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (in < 0) return kelvo::fail(os_error(errno, from));
  struct stat st {};
  if (::fstat(in, &st) != 0) {
    const int err = errno;
    ::close(in);
    return kelvo::fail(os_error(err, from));
  }
  // Only a file's bytes can be kept (a folder, a pipe or a device has none to copy).
  if (!S_ISREG(st.st_mode)) {
    ::close(in);
    return kelvo::fail(
        kelvo::Error::from_errno(EINVAL, fmt::format("{}: non è un file regolare", from.string())));
  }
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777);
  if (out < 0) {
    const int err = errno;
    ::close(in);
    return kelvo::fail(os_error(err, to));
  }
  // The new file's rights were cut by the umask: they are made the file's own.
  int err = ::fchmod(out, st.st_mode & 07777) == 0 ? 0 : errno;
  char buf[16384];
  while (err == 0) {
    const ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0) {
      if (errno != EINTR) err = errno;
      continue;
    }
    if (n == 0) break;
    for (ssize_t done = 0; done < n && err == 0;) {
      const ssize_t w = ::write(out, buf + done, static_cast<std::size_t>(n - done));
      if (w < 0) {
        if (errno != EINTR) err = errno;
        continue;
      }
      done += w;
    }
  }
  if (err == 0 && ::fsync(out) != 0) err = errno;
  if (::close(out) != 0 && err == 0) err = errno;
  ::close(in);
  if (err != 0) {
    ::unlink(to.c_str());
    return kelvo::fail(os_error(err, to));
  }
  return {};
}

}  // namespace

kelvo::Result<fs::path> keep_aside_by(const fs::path& path, const MakeLink& make_link, std::time_t now) {
  std::tm utc{};
  ::gmtime_r(&now, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
  const std::string base = fmt::format("{}.bad-{}", path.string(), stamp);
  for (int n = 1; n <= 100; ++n) {
    const fs::path kept = n == 1 ? fs::path(base) : fs::path(fmt::format("{}-{}", base, n));
    if (make_link(path.c_str(), kept.c_str()) == 0) return kept;
    if (errno == EEXIST) continue;
    // Where the file system has no second names, a copy: the file itself
    // stays where it is until its replacement has been written, so a write
    // that fails after this leaves the player's file, not none at all.
    auto copied = copy_new(path, kept);
    if (copied) return kept;
    if (copied.error().code() == std::errc::file_exists) continue;
    return std::unexpected(std::move(copied.error()));
  }
  return kelvo::failf("{}: troppe copie già conservate", base);
}

kelvo::Result<fs::path> keep_aside(const fs::path& path) { return keep_aside_by(path, ::link, std::time(nullptr)); }

}  // namespace net
