#pragma once
// The long-running threads the server starts itself (the start-up builds of
// the navigation data). Each is stoppable: its body gets a stop token, ends
// soon after a stop is asked and keeps whatever data it holds until it ends.
// Whoever owns the group (the server handle) stops and joins every thread by
// dropping it; nothing the server starts is left detached.

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace server {

class ThreadGroup {
 public:
  ThreadGroup() = default;
  ~ThreadGroup() { stop(); }
  ThreadGroup(const ThreadGroup&) = delete;
  ThreadGroup& operator=(const ThreadGroup&) = delete;

  // Starts a thread with the given name running body(stop token); false
  // (logged) when the system refuses a thread or the group is stopping.
  // Threads that have ended are joined and forgotten here, so a group that
  // starts a short thread per event keeps only the running ones.
  bool start(std::string name, std::move_only_function<void(std::stop_token)> body);

  // Asks every thread to stop and joins them all. The group can start
  // threads again afterwards.
  void stop();

  // Threads started and not yet joined.
  std::size_t size() const;

 private:
  struct Entry {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> ended;
  };
  mutable std::mutex mu_;
  std::vector<Entry> threads_;
  bool stopping_ = false;
};

}  // namespace server
