#pragma once
// Whole-file reads and atomic writes. Every file written for a user goes to a
// temporary file beside the target and is renamed over it, so a crash or a full
// disk never leaves a half-written save, settings file or cache entry.

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kelvo/base/error.hpp"

namespace kelvo {

using Bytes = std::vector<std::uint8_t>;

// The file-system calls of these helpers and of the server's saves, in one
// table: the system's own, unless a test installs another to make any of
// them fail as a full disk, a failing device or a refused permission does.
// Each returns what the system call returns and sets errno likewise.
struct FileCalls {
  int (*open)(const char* path, int flags, mode_t mode);
  ssize_t (*read)(int fd, void* buf, std::size_t n);
  ssize_t (*write)(int fd, const void* buf, std::size_t n);
  int (*fsync)(int fd);
  int (*close)(int fd);
  // renameat2 in the current folder; flags 0 is a plain rename.
  int (*rename)(const char* from, const char* to, unsigned flags);
  int (*unlink)(const char* path);
  int (*mkdir)(const char* path, mode_t mode);
  // stat, or lstat when `follow` is false.
  int (*stat)(const char* path, struct stat* st, bool follow);
  // A folder's entries: readdir's end is a null with errno unchanged, its
  // failure a null with errno set.
  DIR* (*opendir)(const char* path);
  struct dirent* (*readdir)(DIR* folder);
  int (*closedir)(DIR* folder);
};
// The table in use.
const FileCalls& file_calls();
// The system's own table.
const FileCalls& system_file_calls();
// Installs a table (nullptr: the system's) and returns the one it replaces;
// the table must outlive its use.
const FileCalls* set_file_calls(const FileCalls* calls);

// The whole file; an I/O error carries the system's code (not found, ...).
// Only a regular file is read: a folder is refused with EISDIR, anything
// else (a pipe, a device, a socket) with "non è un file regolare" (EINVAL),
// without waiting on it.
Result<Bytes> read_file(const std::filesystem::path& path);
Result<std::string> read_text_file(const std::filesystem::path& path);

struct WriteOptions {
  // Permission bits of the new file (0600 for secrets); the default keeps the umask's.
  std::optional<std::filesystem::perms> mode{};
  // Flush the file to the device before the rename, so that a power cut
  // leaves the old content or the new one, never a renamed empty file.
  bool sync = true;
  // Flush the target's folder after the rename too, so that the rename itself
  // survives a power cut. A caller writing many files into a few folders
  // leaves this off and calls sync_folder once per folder at the end.
  bool sync_folder = false;
  // The temporary's name is the target's with this appended; by default a
  // random suffix of its own for every write. A fixed one is for a
  // folder whose owner sweeps leftovers by name, so a temporary left by a
  // killed process does not stay for ever.
  std::optional<std::string> temp_suffix{};
  // The temporary's whole path, for a file format that names it (before
  // temp_suffix). It must lie in the target's folder: the rename is one step
  // only within one file system.
  std::optional<std::filesystem::path> temp_path{};
};

// What lies at a path, in one of three answers: its mode; none when nothing
// is there (the path, or a folder on its way, is missing: ENOENT, ENOTDIR);
// or the system's error naming the path when it will not say (a refused
// search, an I/O error, a loop of links). A refusal is never taken for
// "absent". `follow` false asks about a link itself.
Result<std::optional<mode_t>> file_mode(const std::filesystem::path& path, bool follow);

// The names in a folder ("." and ".." left out), sorted byte by byte; none
// when the folder is not there (ENOENT, or something that is no folder in
// its place: ENOTDIR); the system's error naming the folder when it cannot
// be opened or read to its end.
Result<std::optional<std::vector<std::string>>> list_folder(const std::filesystem::path& folder);

// Writes the bytes to a temporary file in the target's directory, then renames
// it over the target. On failure the target is untouched and the temporary removed.
// The temporary is always a new file (O_EXCL, O_NOFOLLOW): a link or a file
// someone put in its place is never written through; its default name is
// random, and one left at a fixed name is removed and made again.
Result<void> write_file_atomic(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                               WriteOptions options = {});
Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view text,
                               WriteOptions options = {});

// Flushes a folder's entries (renames, creations, deletions) to the device.
Result<void> sync_folder(const std::filesystem::path& folder);

// Creates the folder and its missing parents, each one owner-only (0700); a
// folder already there is left as it is. The error names the part that failed.
Result<void> create_private_directories(const std::filesystem::path& folder);

// An exclusive lock on a file (created owner-only when missing), held while
// the value lives and let go by the system when the process ends however it
// ends. Another holder, in this process or another, makes take() fail with
// EWOULDBLOCK (std::errc::operation_would_block).
class FileLock {
 public:
  static Result<FileLock> take(const std::filesystem::path& path);
  FileLock() = default;
  ~FileLock();
  FileLock(FileLock&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  FileLock& operator=(FileLock&& o) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// pread of exactly `len` bytes at `offset`, retried on EINTR, continued after a
// short read. Ends early: UnexpectedEof (errc::io_error with that text).
enum class PreadStatus { Ok, Eof, Error };
struct PreadResult {
  PreadStatus status;
  int err;  // errno when status is Error
};
PreadResult pread_exact(int fd, std::uint8_t* out, std::size_t len, std::uint64_t offset);

}  // namespace kelvo
