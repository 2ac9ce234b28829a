#pragma once
// Captures what one module's logger writes while the capture lives, for tests
// that check a log line (its text, and how often it came). It may come and go
// while other threads log: it hangs on the loggers' shared, guarded sink list,
// never on one logger's own.

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/sinks/base_sink.h>

#include "kelvo/base/log.hpp"
#include "kelvo/base/log_sinks.hpp"

namespace kelvo::testing {

class LogCapture {
 public:
  // `target`: the module's logger ("kelvo_server::state"). With a level, the
  // logger lets that level through while the capture lives (DEBUG lines).
  explicit LogCapture(std::string_view target, std::optional<spdlog::level::level_enum> level = std::nullopt)
      : logger_(kelvo::log::get(target)), sink_(std::make_shared<Sink>(target)), old_level_(logger_->level()) {
    kelvo::log::add_sink(sink_);
    if (level) logger_->set_level(*level);
  }
  ~LogCapture() {
    logger_->set_level(old_level_);
    kelvo::log::remove_sink(sink_);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  const std::shared_ptr<spdlog::logger>& logger() const { return logger_; }

  // The captured lines, "level text" each, oldest first.
  std::vector<std::string> lines() const { return sink_->lines(); }
  // The captured lines, each ended by a newline.
  std::string text() const {
    std::string out;
    for (const auto& l : lines()) out += l + '\n';
    return out;
  }
  // Forgets what was captured so far.
  void clear() { sink_->clear(); }
  // How many captured lines contain `fragment`.
  std::size_t count(std::string_view fragment) const {
    std::size_t n = 0;
    for (const auto& l : lines()) n += l.find(fragment) != std::string::npos ? 1 : 0;
    return n;
  }
  bool contains(std::string_view fragment) const { return count(fragment) > 0; }

 private:
  class Sink final : public spdlog::sinks::base_sink<std::mutex> {
   public:
    explicit Sink(std::string_view target) : target_(target) {}
    std::vector<std::string> lines() {
      std::lock_guard lock(mutex_);
      return lines_;
    }
    void clear() {
      std::lock_guard lock(mutex_);
      lines_.clear();
    }

   protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
      if (std::string_view(msg.logger_name.data(), msg.logger_name.size()) != target_) return;
      std::string line(spdlog::level::to_string_view(msg.level).data(), spdlog::level::to_string_view(msg.level).size());
      line += ' ';
      line.append(msg.payload.data(), msg.payload.size());
      lines_.push_back(std::move(line));
    }
    void flush_() override {}

   private:
    std::string target_;
    std::vector<std::string> lines_;
  };

  std::shared_ptr<spdlog::logger> logger_;
  std::shared_ptr<Sink> sink_;
  spdlog::level::level_enum old_level_;
};

}  // namespace kelvo::testing
