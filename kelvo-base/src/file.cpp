#include "kelvo/base/file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include <fmt/format.h>

namespace kelvo {

namespace fs = std::filesystem;

namespace {

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

Result<void> write_all(int fd, const std::uint8_t* data, std::size_t len) {
  while (len > 0) {
    ssize_t n = ::write(fd, data, len);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(Error::from_errno(errno));
    }
    data += n;
    len -= static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace

Result<Bytes> read_file(const fs::path& path) {
  Fd f;
  f.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (f.fd < 0) return fail(Error::from_errno(errno));
  struct stat st {};
  if (::fstat(f.fd, &st) != 0) return fail(Error::from_errno(errno));
  if (S_ISDIR(st.st_mode)) return fail(Error::from_errno(EISDIR));
  Bytes out;
  if (st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
  std::uint8_t buf[64 * 1024];
  for (;;) {
    ssize_t n = ::read(f.fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(Error::from_errno(errno));
    }
    if (n == 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  return out;
}

Result<std::string> read_text_file(const fs::path& path) {
  auto bytes = read_file(path);
  if (!bytes) return fail(std::move(bytes.error()));
  return std::string(bytes->begin(), bytes->end());
}

Result<void> write_file_atomic(const fs::path& path, std::span<const std::uint8_t> bytes, WriteOptions options) {
  static std::atomic<unsigned> counter{0};
  fs::path tmp = path;
  if (options.temp_path) {
    tmp = *options.temp_path;
  } else {
    tmp += options.temp_suffix ? *options.temp_suffix : fmt::format(".tmp-{}-{}", ::getpid(), counter.fetch_add(1));
  }
  mode_t mode = options.mode ? static_cast<mode_t>(*options.mode) : 0666;
  Fd f;
  f.fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (f.fd < 0) return fail(Error::from_errno(errno));
  auto cleanup_fail = [&](Error e) -> Result<void> {
    ::close(f.fd);
    f.fd = -1;
    ::unlink(tmp.c_str());
    return fail(std::move(e));
  };
  // O_CREAT honours the umask; an explicit mode (secrets) must hold exactly.
  if (options.mode && ::fchmod(f.fd, mode) != 0) return cleanup_fail(Error::from_errno(errno));
  if (auto w = write_all(f.fd, bytes.data(), bytes.size()); !w) return cleanup_fail(std::move(w.error()));
  if (options.sync && ::fsync(f.fd) != 0) return cleanup_fail(Error::from_errno(errno));
  if (::close(f.fd) != 0) {
    f.fd = -1;
    int err = errno;
    ::unlink(tmp.c_str());
    return fail(Error::from_errno(err));
  }
  f.fd = -1;
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return fail(Error::from_errno(err));
  }
  if (options.sync_folder) return sync_folder(path.has_parent_path() ? path.parent_path() : fs::path("."));
  return {};
}

Result<void> sync_folder(const fs::path& folder) {
  Fd f;
  f.fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (f.fd < 0) return fail(Error::from_errno(errno));
  if (::fsync(f.fd) != 0) return fail(Error::from_errno(errno));
  return {};
}

Result<void> write_file_atomic(const fs::path& path, std::string_view text, WriteOptions options) {
  return write_file_atomic(
      path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), options);
}

PreadResult pread_exact(int fd, std::uint8_t* out, std::size_t len, std::uint64_t offset) {
  while (len > 0) {
    ssize_t n = ::pread(fd, out, len, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return {PreadStatus::Error, errno};
    }
    if (n == 0) return {PreadStatus::Eof, 0};
    out += n;
    len -= static_cast<std::size_t>(n);
    offset += static_cast<std::uint64_t>(n);
  }
  return {PreadStatus::Ok, 0};
}

}  // namespace kelvo
