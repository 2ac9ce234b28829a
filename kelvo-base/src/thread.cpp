/*
 * Names threads and keeps groups of stoppable threads. A group holds its threads behind a mutex,
 * each with a flag that is set when its body returns; a later start reaps the ended ones, and stop
 * asks the rest to end and joins them. A moved-from group has no state: starting on it is refused,
 * and stopping it does nothing.
 */
#include "kelvo/base/thread.hpp"

#include <pthread.h>

#include <atomic>
#include <mutex>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "kelvo/base/log.hpp"

namespace kelvo {

namespace {
thread_local std::string t_name;
constinit log::Logger logger("kelvo_base::thread");
}  // namespace

void set_current_thread_name(std::string_view name) {
  t_name.assign(name);
  // Linux refuses a name longer than 15 bytes plus the null, so the system gets a cut copy; t_name
  // keeps the full one.
  std::string os_name(name.substr(0, 15));
  ::pthread_setname_np(::pthread_self(), os_name.c_str());
}

// The reference is to the calling thread's own string: the next naming changes it, and it dies
// with the thread.
const std::string& current_thread_name() { return t_name; }

// ---- thread group -------------------------------------------------------------

struct ThreadGroup::State {
  struct Entry {
    std::jthread thread;
    // Shared with the thread's body, so the flag lives until both are done with it.
    std::shared_ptr<std::atomic<bool>> ended;
  };
  mutable std::mutex mu;
  std::vector<Entry> threads;
  // True while stop() joins, so a start made meanwhile is refused instead of joining a list
  // already taken.
  bool stopping = false;
};

ThreadGroup::ThreadGroup() : st_(std::make_unique<State>()) {}

ThreadGroup::~ThreadGroup() { stop(); }

ThreadGroup::ThreadGroup(ThreadGroup&& other) noexcept = default;

// Blocks until this group's own threads have ended, then takes over the other's, which keep
// running.
ThreadGroup& ThreadGroup::operator=(ThreadGroup&& other) noexcept {
  if (this != &other) {
    stop();
    st_ = std::move(other.st_);
  }
  return *this;
}

kelvo::Result<std::stop_source> ThreadGroup::try_start(std::string name,
                                                      std::move_only_function<void(std::stop_token)> body) {
  if (!st_) return kelvo::failf("thread {} non avviato: il gruppo è stato spostato", name);
  // Must stand before the lock: locals go in reverse order, so the mutex is free by the time these
  // join.
  std::vector<State::Entry> finished;
  std::lock_guard lock(st_->mu);
  if (st_->stopping) return kelvo::failf("thread {} non avviato: il gruppo si sta fermando", name);
  // Joined when `finished` goes, after the lock: a finished thread's join
  // does not wait.
  std::erase_if(st_->threads, [&](State::Entry& e) {
    if (!e.ended->load()) return false;
    finished.push_back(std::move(e));
    return true;
  });
  try {
    auto ended = std::make_shared<std::atomic<bool>>(false);
    std::jthread t = spawn_named_jthread(name, [body = std::move(body), ended](std::stop_token stop) mutable {
      body(std::move(stop));
      ended->store(true);
    });
    std::stop_source source = t.get_stop_source();
    st_->threads.push_back(State::Entry{std::move(t), std::move(ended)});
    return source;
  } catch (const std::system_error& e) {
    return kelvo::fail(Error(e.code(), fmt::format("thread {} non avviato: {}", name, e.what())));
  }
}

std::optional<std::stop_source> ThreadGroup::start(std::string name,
                                                   std::move_only_function<void(std::stop_token)> body) {
  auto started = try_start(name, std::move(body));
  if (started) return std::move(*started);
  // Only a refusal of the system is news; a group that is stopping refuses on purpose.
  if (started.error().code()) logger->error("{}", started.error().message());
  return std::nullopt;
}

void ThreadGroup::stop() {
  if (!st_) return;
  std::vector<State::Entry> threads;
  {
    std::lock_guard lock(st_->mu);
    st_->stopping = true;
    // Taken under the lock but joined outside it: a body that calls size() or start() on this
    // group would otherwise wait for the mutex while stop() waits for the body.
    threads.swap(st_->threads);
  }
  // Every thread hears the stop before the first join waits.
  for (auto& e : threads) e.thread.request_stop();
  for (auto& e : threads) {
    if (e.thread.joinable()) e.thread.join();
  }
  // With the joins done, the group accepts new threads again.
  std::lock_guard lock(st_->mu);
  st_->stopping = false;
}

// Ended threads still count until a later start reaps them or stop() takes the list.
std::size_t ThreadGroup::size() const {
  if (!st_) return 0;
  std::lock_guard lock(st_->mu);
  return st_->threads.size();
}

}  // namespace kelvo
