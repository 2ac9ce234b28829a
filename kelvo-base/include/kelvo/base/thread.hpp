#pragma once
// Named threads. Linux keeps at most 15 bytes of a thread's name; the OS name
// is truncated there and the full name is kept for logs.

#include <string>
#include <string_view>
#include <thread>
#include <utility>

namespace kelvo {

// Names the calling thread (OS name truncated to 15 bytes) and remembers the full name.
void set_current_thread_name(std::string_view name);

// The full name given to the calling thread, or "" when none was.
const std::string& current_thread_name();

// Starts a thread that names itself before running f.
template <class F>
std::thread spawn_named(std::string name, F&& f) {
  return std::thread([name = std::move(name), f = std::forward<F>(f)]() mutable {
    set_current_thread_name(name);
    f();
  });
}

}  // namespace kelvo
