#pragma once
// The one temporary directory of the tests and benchmarks: a fresh, private
// directory under the system's temporary directory (or a base the test
// names), removed with everything in it when the object goes.

#include <filesystem>
#include <string_view>

namespace kelvo::testing {

class TempDir {
 public:
  // `prefix` names the directory (<tmp>/<prefix>-XXXXXX) so a leftover shows
  // whose it was. Ends the process with a message when no directory can be
  // made: no test can run without it.
  explicit TempDir(std::string_view prefix = "kelvo-test");
  // The same under `base` (an empty one: the system's temporary directory).
  TempDir(std::string_view prefix, const std::filesystem::path& base);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // Canonical (symbolic links resolved), so it compares equal to what the
  // code under test derives from the current directory or /proc.
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& rel) const { return path_ / rel; }

  // A directory in memory (/dev/shm) when the system has one to write into,
  // else empty. Where flushes to the disk cost a test its time and decide
  // nothing it checks (a process killed keeps everything the kernel has).
  static std::filesystem::path memory_base();

 private:
  std::filesystem::path path_;
};

}  // namespace kelvo::testing
