#include "kelvo/server/threads.hpp"

#include <system_error>

#include "kelvo/base/log.hpp"
#include "kelvo/base/thread.hpp"

namespace server {

namespace {
constinit kelvo::log::Logger logger("kelvo_server");
}  // namespace

bool ThreadGroup::start(std::string name, std::move_only_function<void(std::stop_token)> body) {
  std::lock_guard lock(mu_);
  if (stopping_) return false;
  try {
    threads_.emplace_back([name, body = std::move(body)](std::stop_token stop) mutable {
      kelvo::set_current_thread_name(name);
      body(std::move(stop));
    });
  } catch (const std::system_error& e) {
    logger->error("thread {} non avviato: {}", name, e.what());
    return false;
  }
  return true;
}

void ThreadGroup::stop() {
  std::vector<std::jthread> threads;
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    threads.swap(threads_);
  }
  for (auto& t : threads) t.request_stop();
  for (auto& t : threads) {
    if (t.joinable()) t.join();
  }
  std::lock_guard lock(mu_);
  stopping_ = false;
}

std::size_t ThreadGroup::size() const {
  std::lock_guard lock(mu_);
  return threads_.size();
}

}  // namespace server
