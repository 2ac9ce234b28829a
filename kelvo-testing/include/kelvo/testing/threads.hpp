#pragma once
// The threads of the test process, as the kernel lists them: the check that
// whatever a test started has been joined; and a process that can start none.

#include <pthread.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <thread>

#include "kelvo/testing/wait.hpp"

namespace kelvo::testing {

inline std::size_t process_thread_count() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// Waits until the process has at most `count` threads, or `limit` has passed;
// true when it has. A joined thread leaves the task list a moment after its
// join returns, so a check right after the join would fail now and then.
inline bool wait_for_thread_count(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  return eventually([&] { return process_thread_count() <= count; }, limit, std::chrono::milliseconds(10));
}

// While one lives, the system refuses every new thread of the process (each
// would ask for a stack larger than any address space), as it does when the
// process or the machine has run out of them: the way to see what a feature
// does when its worker cannot start.
class ThreadsRefused {
 public:
  ThreadsRefused() {
    ::pthread_getattr_default_np(&before_);
    pthread_attr_t huge;
    ::pthread_attr_init(&huge);
    ::pthread_attr_setstacksize(&huge, std::size_t{1} << 46);
    ::pthread_setattr_default_np(&huge);
    ::pthread_attr_destroy(&huge);
  }
  ~ThreadsRefused() {
    ::pthread_setattr_default_np(&before_);
    ::pthread_attr_destroy(&before_);
  }
  ThreadsRefused(const ThreadsRefused&) = delete;
  ThreadsRefused& operator=(const ThreadsRefused&) = delete;

 private:
  pthread_attr_t before_{};
};

}  // namespace kelvo::testing
