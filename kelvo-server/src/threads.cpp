/*
 * Runs named background threads and ends them as a group. start adds a jthread and sweeps out
 * those whose body has returned; stop refuses new threads, asks the running ones to end and waits
 * for them. One mutex guards the list and the stopping flag, but joins are done without holding
 * it.
 */
#include "kelvo/server/threads.hpp"

#include <system_error>

#include "kelvo/base/log.hpp"
#include "kelvo/base/thread.hpp"

namespace server {

namespace {
constinit kelvo::log::Logger logger("kelvo_server");
}  // namespace

bool ThreadGroup::start(std::string name, std::move_only_function<void(std::stop_token)> body) {
  // Declared before the lock, so its threads are destroyed, and thereby joined, after the mutex is
  // released.
  std::vector<Entry> finished;
  std::lock_guard lock(mu_);
  if (stopping_) return false;
  // Joined outside the lock: a finished thread's join does not wait.
  std::erase_if(threads_, [&](Entry& e) {
    if (!e.ended->load()) return false;
    finished.push_back(std::move(e));
    return true;
  });
  try {
    auto ended = std::make_shared<std::atomic<bool>>(false);
    std::jthread t([name, body = std::move(body), ended](std::stop_token stop) mutable {
      kelvo::set_current_thread_name(name);
      body(std::move(stop));
      ended->store(true);
    });
    threads_.push_back(Entry{std::move(t), std::move(ended)});
  } catch (const std::system_error& e) {
    logger->error("thread {} non avviato: {}", name, e.what());
    return false;
  }
  return true;
}

void ThreadGroup::stop() {
  std::vector<Entry> threads;
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    threads.swap(threads_);
  }
  // All are asked before the first join, so they wind down side by side.
  for (auto& e : threads) e.thread.request_stop();
  for (auto& e : threads) {
    if (e.thread.joinable()) e.thread.join();
  }
  std::lock_guard lock(mu_);
  // Until the joins are done start returns false; from here the group can be used again.
  stopping_ = false;
}

std::size_t ThreadGroup::size() const {
  std::lock_guard lock(mu_);
  return threads_.size();
}

}  // namespace server
