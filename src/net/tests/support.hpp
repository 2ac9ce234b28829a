#pragma once
// What the net domain's tests share: the lines a module logger writes while a
// capture is alive, and frames stepped until a condition holds.

#include <chrono>
#include <memory>
#include <thread>
#include <sstream>
#include <string>
#include <string_view>

#include <spdlog/sinks/ostream_sink.h>

#include "kelvo/base/log.hpp"
#include "kelvo/engine/app.hpp"

namespace net_test {

class LogCapture {
 public:
  explicit LogCapture(std::string_view target) : logger_(kelvo::log::get(target)) {
    sink_ = std::make_shared<spdlog::sinks::ostream_sink_mt>(text_);
    sink_->set_pattern("%l %v");
    logger_->sinks().push_back(sink_);
  }
  ~LogCapture() {
    auto& sinks = logger_->sinks();
    std::erase(sinks, sink_);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  const std::shared_ptr<spdlog::logger>& logger() const { return logger_; }

  std::string text() const {
    sink_->flush();
    return text_.str();
  }

 private:
  std::shared_ptr<spdlog::logger> logger_;
  std::ostringstream text_;
  std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink_;
};

// Steps frames until `done` holds, with a generous bound; false after it.
template <class F>
bool run_until(engine::App& app, F done) {
  using namespace std::chrono_literals;
  auto end = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < end) {
    app.update(16ms);
    if (done()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return false;
}

}  // namespace net_test
