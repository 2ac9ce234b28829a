#pragma once
// How many log lines of one kind a source may set off: a client that repeats
// a refused request must not fill the operator's log (nor the disk under it)
// at the speed of its connection. Each source (a player, an address) has a
// few lines a window, and all sources together a few more; what is left out
// is counted and told in one summary line when the source (or, for the
// common budget, anybody) next writes one after its window.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "kelvo/base/log.hpp"

namespace server {

class LogBudget {
 public:
  using Clock = std::chrono::steady_clock;
  struct Limits {
    // Lines of one source per window.
    std::uint32_t per_source = 5;
    // Lines of all sources together per window.
    std::uint32_t total = 50;
    std::chrono::seconds window{60};
    // Sources kept apart; beyond them, sources share the common budget only.
    std::size_t max_sources = 1024;
  };
  // What to do with one line.
  struct Verdict {
    // Write the line.
    bool write = false;
    // Lines of this source left out in its earlier windows: write a summary
    // before the line.
    std::uint64_t source_omitted = 0;
    // Lines left out past the common budget in earlier windows by sources
    // not kept apart: write a summary before the line.
    std::uint64_t total_omitted = 0;
    // This is the source's first line left out in its window: write one
    // line that says so instead (the common budget allowing).
    bool omitting_starts = false;
    // The common budget ran out with this line: write one line that says so.
    bool total_runs_out = false;
  };

  LogBudget() : LogBudget(Limits{}) {}
  explicit LogBudget(Limits limits);
  LogBudget(const LogBudget&) = delete;
  LogBudget& operator=(const LogBudget&) = delete;

  Verdict line(const std::string& source, Clock::time_point now = Clock::now());
  const Limits& limits() const { return limits_; }

 private:
  struct Window {
    Clock::time_point start{};
    std::uint32_t written = 0;
    std::uint64_t omitted = 0;
    // Lines omitted in earlier windows, not yet told.
    std::uint64_t untold = 0;
    // The window's running out was told.
    bool told_out = false;
  };
  void roll(Window& w, Clock::time_point now) const;

  Limits limits_;
  std::mutex mu_;
  std::map<std::string, Window> sources_;
  Window total_;
};

// The WARN lines that tell what a budget left out, as fmt templates:
// `omitted_all` takes the count of lines of sources not kept apart,
// `omitted_source` the count and the source, `starts` the source and the
// window's seconds, `runs_out` the window's seconds.
struct OmissionTexts {
  std::string_view omitted_all;
  std::string_view omitted_source;
  std::string_view starts;
  std::string_view runs_out;
};

// Writes `line` at WARN when the budget lets the source write it, with the
// summaries of what was left out before and the notice that lines start
// being left out; without a budget the line goes as it is.
void warn_within(const kelvo::log::Logger& logger, LogBudget* budget, const std::string& source,
                 const OmissionTexts& texts, std::string_view line);

}  // namespace server
