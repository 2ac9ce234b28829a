#pragma once
// Named threads. Linux keeps at most 15 bytes of a thread's name; the OS name
// is truncated there and the full name is kept for logs.
//
// A thread that outlives the object that started it is joined by nobody: the
// process ends under it, in the middle of whatever it was doing. So every
// thread has an owner that asks it to stop and joins it when the owner goes:
// a std::jthread, or a ThreadGroup for owners that start several.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "kelvo/base/error.hpp"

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

// Starts a thread that names itself before running f(stop token); dropping
// the handle asks it to stop and joins it. Throws std::system_error when the
// system refuses a thread.
template <class F>
std::jthread spawn_named_jthread(std::string name, F&& f) {
  return std::jthread([name = std::move(name), f = std::forward<F>(f)](std::stop_token stop) mutable {
    set_current_thread_name(name);
    f(std::move(stop));
  });
}

// Threads of one owner, each stoppable: its body gets a stop token and ends
// soon after a stop is asked. Dropping the group stops and joins them all.
class ThreadGroup {
 public:
  ThreadGroup();
  ~ThreadGroup();
  // A moved group takes the threads along; the moved-from one starts none.
  ThreadGroup(ThreadGroup&& other) noexcept;
  ThreadGroup& operator=(ThreadGroup&& other) noexcept;
  ThreadGroup(const ThreadGroup&) = delete;
  ThreadGroup& operator=(const ThreadGroup&) = delete;

  // Starts a thread with the given name running body(stop token) and returns
  // what stops that thread alone; nothing (logged) when the system refuses a
  // thread or the group is stopping. Threads that have ended are joined and
  // forgotten here, so an owner that starts a short thread per event keeps
  // only the running ones.
  std::optional<std::stop_source> start(std::string name, std::move_only_function<void(std::stop_token)> body);
  // The same without a word in the log, for an owner that tells a thread that
  // did not start its own way: the error says why.
  kelvo::Result<std::stop_source> try_start(std::string name, std::move_only_function<void(std::stop_token)> body);

  // Asks every thread to stop and joins them all. The group can start
  // threads again afterwards.
  void stop();

  // Threads started and not yet joined.
  std::size_t size() const;

 private:
  struct State;
  std::unique_ptr<State> st_;
};

}  // namespace kelvo
