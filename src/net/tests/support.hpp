#pragma once
// What the net domain's tests share: the lines a module logger writes while a
// capture is alive, frames stepped until a condition holds, and a file the
// system refuses to read.

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>
#include <sstream>
#include <string>
#include <string_view>

#include "kelvo/base/file.hpp"
#include "kelvo/testing/log_capture.hpp"
#include "kelvo/testing/wait.hpp"
#include "kelvo/engine/app.hpp"

namespace net_test {

using LogCapture = kelvo::testing::LogCapture;

// Steps frames until `done` holds, with a generous bound; false after it.
// At least one frame runs, whatever `done` says before it.
template <class F>
bool run_until(engine::App& app, F done) {
  using namespace std::chrono_literals;
  app.update(16ms);
  return kelvo::testing::frames_until(app, done, 20s);
}

// While it lives, the system refuses one file as a failing device or a
// refused permission does (we run as root, so rights alone refuse nothing):
// its open fails with `open_err`, or else every read of it with `read_err`.
class RefusedFile {
 public:
  RefusedFile(const std::filesystem::path& path, int open_err, int read_err = 0) {
    path_ = path.string();
    open_err_ = open_err;
    read_err_ = read_err;
    calls_ = kelvo::system_file_calls();
    calls_.open = &open;
    calls_.read = &read;
    calls_.close = &close;
    previous_ = kelvo::set_file_calls(&calls_);
  }
  ~RefusedFile() {
    kelvo::set_file_calls(previous_);
    path_.clear();
    fd_ = -1;
  }
  RefusedFile(const RefusedFile&) = delete;
  RefusedFile& operator=(const RefusedFile&) = delete;

 private:
  static int open(const char* path, int flags, mode_t mode) {
    const bool it = path == path_;
    if (it && open_err_ != 0) {
      errno = open_err_;
      return -1;
    }
    const int fd = kelvo::system_file_calls().open(path, flags, mode);
    if (it) fd_ = fd;
    return fd;
  }
  static ssize_t read(int fd, void* buf, std::size_t n) {
    if (fd == fd_ && read_err_ != 0) {
      errno = read_err_;
      return -1;
    }
    return kelvo::system_file_calls().read(fd, buf, n);
  }
  static int close(int fd) {
    if (fd == fd_) fd_ = -1;
    return kelvo::system_file_calls().close(fd);
  }
  static inline std::string path_;
  static inline int open_err_ = 0;
  static inline int read_err_ = 0;
  static inline int fd_ = -1;
  kelvo::FileCalls calls_{};
  const kelvo::FileCalls* previous_ = nullptr;
};

}  // namespace net_test
