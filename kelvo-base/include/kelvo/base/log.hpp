#pragma once
// One spdlog logger per module target ("kelvo_server::admin"), all writing to
// standard error. The default level is INFO; SPDLOG_LEVEL overrides it, with
// spdlog's own syntax ("debug", "kelvo_server::admin=trace,info").
//
// A module declares its logger once, at namespace scope, named by its target:
//
//   constinit kelvo::log::Logger logger("kelvo_server::nav");
//   ...
//   logger->info("griglia pronta: {} celle", n);
//
// (in a header shared by the module's files: `inline constinit`). The logger
// is looked up on first use and kept; a use costs one atomic load after that.

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

#include <spdlog/spdlog.h>

#include "kelvo/base/fmt_core.hpp"

namespace kelvo::log {

// What reaches a sink of the loggers instead of a line's text, when the text
// holds what could end the line early, steer a terminal, turn the line's
// direction or hide in it (a player's name, a chat line, a peer's error):
// every C0 or C1 control byte and DEL as \xNN, every other invisible
// character (kelvo::is_invisible: direction and other format characters, the
// line and paragraph separators) as \u{NNNN}, so that a name with a
// zero-width space reads apart from the name without, every byte of invalid
// UTF-8 as \xNN. Other texts reach them unchanged.
std::string escape_line(std::string_view text);

// The logger of a module target, created on first use and never dropped.
// Thread-safe.
std::shared_ptr<spdlog::logger> get(std::string_view target);

class Logger {
 public:
  explicit constexpr Logger(std::string_view target) : target_(target) {}
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  spdlog::logger* operator->() const { return &resolve(); }
  spdlog::logger& operator*() const { return resolve(); }
  std::string_view target() const { return target_; }

 private:
  spdlog::logger& resolve() const {
    if (spdlog::logger* l = cached_.load(std::memory_order_acquire)) return *l;
    return lookup();
  }
  spdlog::logger& lookup() const;

  std::string_view target_;
  mutable std::atomic<spdlog::logger*> cached_{nullptr};
};

}  // namespace kelvo::log
