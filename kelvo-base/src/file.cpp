/*
 * Reads, lists, locks and atomically replaces files, returning failures as Result values. Much of
 * the work goes through a replaceable table of system calls, fetched by file_calls() at each use;
 * fstat, fchmod, flock and pread are called directly. write_file_atomic ties the helpers together:
 * it creates a temporary, fills it, optionally syncs it, closes it and renames it over the target,
 * removing the temporary if a step up to the rename fails.
 */
#include "kelvo/base/file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "kelvo/base/random.hpp"

namespace kelvo {

namespace fs = std::filesystem;

namespace {

int sys_open(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
ssize_t sys_read(int fd, void* buf, std::size_t n) { return ::read(fd, buf, n); }
ssize_t sys_write(int fd, const void* buf, std::size_t n) { return ::write(fd, buf, n); }
int sys_fsync(int fd) { return ::fsync(fd); }
int sys_close(int fd) { return ::close(fd); }
int sys_rename(const char* from, const char* to, unsigned flags) {
  if (flags == 0) return ::rename(from, to);
  return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, flags);
}
int sys_unlink(const char* path) { return ::unlink(path); }
int sys_mkdir(const char* path, mode_t mode) { return ::mkdir(path, mode); }
// Without follow, a symbolic link is described itself instead of its target.
int sys_stat(const char* path, struct stat* st, bool follow) { return follow ? ::stat(path, st) : ::lstat(path, st); }
DIR* sys_opendir(const char* path) { return ::opendir(path); }
struct dirent* sys_readdir(DIR* folder) { return ::readdir(folder); }
int sys_closedir(DIR* folder) { return ::closedir(folder); }

constexpr FileCalls SYSTEM_CALLS{sys_open,   sys_read,   sys_write, sys_fsync,   sys_close,    sys_rename,
                                 sys_unlink, sys_mkdir,  sys_stat,  sys_opendir, sys_readdir, sys_closedir};
std::atomic<const FileCalls*> installed_calls{&SYSTEM_CALLS};

// Closes the descriptor at the end of the scope. Code that closes it by hand must set fd to -1, or
// it would be closed twice.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) file_calls().close(fd);
  }
};

// One write may take only part of the data: if 4 of 10 bytes go out, the next call starts at byte
// 4 with 6 left. A call interrupted by a signal is repeated.
Result<void> write_all(int fd, const std::uint8_t* data, std::size_t len) {
  while (len > 0) {
    ssize_t n = file_calls().write(fd, data, len);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(Error::from_errno(errno));
    }
    data += n;
    len -= static_cast<std::size_t>(n);
  }
  return {};
}

// A name nobody can guess ahead of the write: another user who may write in
// the folder cannot lay a file or a link there for it.
std::string unguessable_suffix() {
  static std::atomic<unsigned> counter{0};
  std::array<std::uint8_t, 8> r{};
  if (!random_bytes(r)) {
    // No system randomness: the name is still unique in this process, and
    // O_EXCL below still refuses whatever lies in its way.
    return fmt::format(".tmp-{}-{}", ::getpid(), counter.fetch_add(1));
  }
  std::string out = ".tmp-";
  for (std::uint8_t b : r) out += fmt::format("{:02x}", b);
  return out;
}

// Creates the temporary afresh (never through a link, never over a file):
// one left at a fixed name by a writer that died is removed first, a random
// name that is taken is drawn again.
Result<int> create_temporary(fs::path& tmp, const fs::path& target, const WriteOptions& options, mode_t mode) {
  // A fixed name is retried after removing what lies there; otherwise a new name is drawn. After
  // four attempts the result is EEXIST.
  const bool fixed = options.temp_path || options.temp_suffix;
  for (int attempt = 0; attempt < 4; ++attempt) {
    const int fd = file_calls().open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0) return fd;
    if (errno != EEXIST) return fail(Error::from_errno(errno));
    if (fixed) {
      // ENOENT means the file vanished between the open and the unlink, which is just as good.
      if (file_calls().unlink(tmp.c_str()) != 0 && errno != ENOENT) return fail(Error::from_errno(errno));
    } else {
      // Built from the target again, so suffixes do not pile up. tmp is the caller's variable,
      // which must name the file really created for the later rename.
      tmp = target;
      tmp += unguessable_suffix();
    }
  }
  return fail(Error::from_errno(EEXIST));
}

}  // namespace

const FileCalls& file_calls() { return *installed_calls.load(std::memory_order_acquire); }
const FileCalls& system_file_calls() { return SYSTEM_CALLS; }
// Returns the table in use until now, so that a caller can put it back; null restores the system
// calls. Only the pointer is kept, so the table must outlive its use. The release here pairs with
// the acquire in file_calls(), making the table's contents visible to other threads.
const FileCalls* set_file_calls(const FileCalls* calls) {
  return installed_calls.exchange(calls != nullptr ? calls : &SYSTEM_CALLS, std::memory_order_acq_rel);
}

namespace {

Error path_error(const fs::path& path, int err) {
  return Error::from_errno(err, fmt::format("{}: {}", path.string(), std::generic_category().message(err)));
}

}  // namespace

// An empty optional means that nothing exists at the path; ENOTDIR counts as well, since a parent
// that is not a folder cannot hold it. The value is the whole st_mode, file type bits included.
Result<std::optional<mode_t>> file_mode(const fs::path& path, bool follow) {
  struct stat st {};
  if (file_calls().stat(path.c_str(), &st, follow) == 0) return std::optional<mode_t>(st.st_mode);
  // Saved at once, because building the message may change errno.
  const int err = errno;
  if (err == ENOENT || err == ENOTDIR) return std::optional<mode_t>{};
  return fail(path_error(path, err));
}

// A missing folder gives an empty optional, an empty folder an empty list.
Result<std::optional<std::vector<std::string>>> list_folder(const fs::path& folder) {
  DIR* d = file_calls().opendir(folder.empty() ? "." : folder.c_str());
  if (d == nullptr) {
    const int err = errno;
    if (err == ENOENT || err == ENOTDIR) return std::optional<std::vector<std::string>>{};
    return fail(path_error(folder, err));
  }
  std::vector<std::string> names;
  int err = 0;
  for (;;) {
    // readdir returns null both at the end and on error, and only errno tells them apart, so it
    // must be zero before each call.
    errno = 0;
    const struct dirent* e = file_calls().readdir(d);
    if (e == nullptr) {
      // Taken before closedir, which may overwrite errno.
      err = errno;
      break;
    }
    const std::string_view name = e->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  file_calls().closedir(d);
  // A listing cut short leaves out what it did not reach: that is no answer.
  if (err != 0) return fail(path_error(folder, err));
  // readdir promises no order; sorting makes the result repeatable.
  std::sort(names.begin(), names.end());
  return std::optional<std::vector<std::string>>(std::move(names));
}

Result<Bytes> read_file(const fs::path& path) {
  Fd f;
  // Without waiting: opening a pipe nobody writes would wait for a writer.
  f.fd = file_calls().open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK, 0);
  if (f.fd < 0) return fail(Error::from_errno(errno));
  struct stat st {};
  // Asked of the open descriptor, not the path, so the answer concerns the very file read below
  // even if the path is replaced meanwhile.
  if (::fstat(f.fd, &st) != 0) return fail(Error::from_errno(errno));
  if (S_ISDIR(st.st_mode)) return fail(Error::from_errno(EISDIR));
  if (!S_ISREG(st.st_mode)) return fail(Error::from_errno(EINVAL, "non è un file regolare"));
  Bytes out;
  // The size is only a hint for the allocation. Reading goes on until read returns 0, so a file
  // that grows, or reports size 0 yet has content, is still read to its end.
  if (st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
  std::uint8_t buf[64 * 1024];
  for (;;) {
    ssize_t n = file_calls().read(f.fd, buf, sizeof buf);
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

// Readers of path see either the old content or the new, never a half-written file. This rests on
// rename, which cannot cross file systems, so a temp_path has to be on the same one as path.
Result<void> write_file_atomic(const fs::path& path, std::span<const std::uint8_t> bytes, WriteOptions options) {
  fs::path tmp = path;
  if (options.temp_path) {
    tmp = *options.temp_path;
  } else {
    tmp += options.temp_suffix ? *options.temp_suffix : unguessable_suffix();
  }
  mode_t mode = options.mode ? static_cast<mode_t>(*options.mode) : 0666;
  Fd f;
  auto created = create_temporary(tmp, path, options, mode);
  if (!created) return fail(std::move(created.error()));
  f.fd = *created;
  // Takes a finished Error because close and unlink may change errno. Clearing fd keeps the
  // destructor of f from closing it again.
  auto cleanup_fail = [&](Error e) -> Result<void> {
    file_calls().close(f.fd);
    f.fd = -1;
    file_calls().unlink(tmp.c_str());
    return fail(std::move(e));
  };
  // O_CREAT honours the umask; an explicit mode (secrets) must hold exactly.
  if (options.mode && ::fchmod(f.fd, mode) != 0) return cleanup_fail(Error::from_errno(errno));
  if (auto w = write_all(f.fd, bytes.data(), bytes.size()); !w) return cleanup_fail(std::move(w.error()));
  // Before the rename, so that after a crash the new name does not point to data that never
  // reached the disk.
  if (options.sync && file_calls().fsync(f.fd) != 0) return cleanup_fail(Error::from_errno(errno));
  // close can report a late write error, so its result counts. On Linux the descriptor is gone
  // even then and must not be closed again.
  if (file_calls().close(f.fd) != 0) {
    f.fd = -1;
    int err = errno;
    file_calls().unlink(tmp.c_str());
    return fail(Error::from_errno(err));
  }
  f.fd = -1;
  if (file_calls().rename(tmp.c_str(), path.c_str(), 0) != 0) {
    int err = errno;
    file_calls().unlink(tmp.c_str());
    return fail(Error::from_errno(err));
  }
  // The rename itself is an entry in the folder, which needs its own sync. A failure here is
  // returned although the new file is already in place.
  if (options.sync_folder) return sync_folder(path.has_parent_path() ? path.parent_path() : fs::path("."));
  return {};
}

// Creates each level in turn: for a/b/c it tries a, a/b and a/b/c. Levels that already exist keep
// their mode.
Result<void> create_private_directories(const fs::path& folder) {
  fs::path partial;
  for (const fs::path& part : folder) {
    partial /= part;
    // These parts are still appended to partial, but there is nothing to create for them.
    if (part.empty() || part == "/" || part == "." || part == "..") continue;
    if (file_calls().mkdir(partial.c_str(), 0700) == 0) continue;
    int err = errno;
    // EEXIST also comes back for an ordinary file, so look at what is there. Links are followed: a
    // link to a folder will do.
    if (err == EEXIST) {
      struct stat st {};
      if (file_calls().stat(partial.c_str(), &st, true) == 0) {
        if (S_ISDIR(st.st_mode)) continue;
        err = ENOTDIR;
      } else {
        err = errno;
      }
    }
    return fail(path_error(partial, err));
  }
  return {};
}

// Does not wait: if another holder has the lock, the call fails at once. On that return the
// destructor of lock closes the descriptor. The file itself is left on disk.
Result<FileLock> FileLock::take(const fs::path& path) {
  FileLock lock;
  lock.fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (lock.fd_ < 0) return fail(Error::from_errno(errno));
  while (::flock(lock.fd_, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    return fail(Error::from_errno(errno));
  }
  return lock;
}

FileLock::~FileLock() {
  // Closing the descriptor lets the lock go.
  if (fd_ >= 0) ::close(fd_);
}

FileLock& FileLock::operator=(FileLock&& o) noexcept {
  if (this != &o) {
    // The lock held so far is released before the other one is taken over.
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

Result<void> sync_folder(const fs::path& folder) {
  Fd f;
  f.fd = file_calls().open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (f.fd < 0) return fail(Error::from_errno(errno));
  if (file_calls().fsync(f.fd) != 0) return fail(Error::from_errno(errno));
  return {};
}

Result<void> write_file_atomic(const fs::path& path, std::string_view text, WriteOptions options) {
  return write_file_atomic(
      path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), options);
}

// Reads at a given offset without moving the descriptor's file position, continuing after short
// reads. Eof means the file ended before len bytes; those already read stay in out. A len of 0 is
// Ok without any read.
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
