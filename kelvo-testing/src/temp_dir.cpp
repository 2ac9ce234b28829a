/*
 * Creates a uniquely named directory and removes it, with its contents, on destruction; a failed
 * creation aborts the process.
 */
#include "kelvo/testing/temp_dir.hpp"

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>

namespace kelvo::testing {

namespace fs = std::filesystem;

TempDir::TempDir(std::string_view prefix) : TempDir(prefix, fs::path()) {}

TempDir::TempDir(std::string_view prefix, const fs::path& base) {
  std::error_code ec;
  fs::path under = base;
  if (under.empty()) {
    under = fs::temp_directory_path(ec);
    if (ec) under = "/tmp";
  }
  std::string tmpl = (under / (std::string(prefix) + "-XXXXXX")).string();
  // mkdtemp writes the chosen name over the X's, so `tmpl` then holds the real path.
  if (::mkdtemp(tmpl.data()) == nullptr) {
    std::fprintf(stderr, "TempDir: cannot create %s: %s\n", tmpl.c_str(), std::strerror(errno));
    std::abort();
  }
  // Links are resolved so that the path equals what `current_path` reports inside it.
  path_ = fs::canonical(tmpl, ec);
  if (ec) path_ = tmpl;
}

fs::path TempDir::memory_base() {
  const fs::path shm = "/dev/shm";
  std::error_code ec;
  if (fs::is_directory(shm, ec) && ::access(shm.c_str(), W_OK | X_OK) == 0) return shm;
  // An empty path makes the constructor use the system's temporary directory.
  return {};
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

}  // namespace kelvo::testing
