#pragma once
// The threads of the test process, as the kernel lists them: the check that
// whatever a test started has been joined.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <thread>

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
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (process_thread_count() > count) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace kelvo::testing
