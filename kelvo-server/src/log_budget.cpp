/*
 * Limits how many warning lines are written in a time window, in all and per source, and keeps
 * count of those left out. LogBudget::line decides under a lock and charges the budgets;
 * warn_within asks it once per line and writes what the verdict says. Omissions are held until a
 * later window, when the next line written reports them.
 */
#include "kelvo/server/log_budget.hpp"

#include <iterator>
#include <utility>

#include <fmt/format.h>

namespace server {

LogBudget::LogBudget(Limits limits) : limits_(limits) {}

void LogBudget::roll(Window& w, Clock::time_point now) const {
  // A start still at the clock's zero marks an unused window, which begins at once.
  if (now - w.start < limits_.window && w.start != Clock::time_point{}) return;
  w.untold += w.omitted;
  w.omitted = 0;
  w.written = 0;
  w.told_out = false;
  w.start = now;
}

LogBudget::Verdict LogBudget::line(const std::string& source, Clock::time_point now) {
  std::lock_guard lock(mu_);
  Verdict v;
  roll(total_, now);
  Window* own = nullptr;
  if (auto it = sources_.find(source); it != sources_.end()) {
    own = &it->second;
  } else {
    if (sources_.size() >= limits_.max_sources) {
      // Windows that ended with nothing left to tell are as good as new.
      for (auto it = sources_.begin(); it != sources_.end();) {
        roll(it->second, now);
        it = it->second.written == 0 && it->second.untold == 0 ? sources_.erase(it) : std::next(it);
      }
    }
    // If the table is still full, own stays null and the source counts against the common budget
    // alone.
    if (sources_.size() < limits_.max_sources) own = &sources_.emplace(source, Window{}).first->second;
  }
  if (own != nullptr) roll(*own, now);

  const bool total_room = total_.written < limits_.total;
  const bool own_room = own == nullptr || own->written < limits_.per_source;
  if (total_room && own_room) {
    v.write = true;
    ++total_.written;
    if (own != nullptr) {
      ++own->written;
      v.source_omitted = std::exchange(own->untold, 0);
    }
    v.total_omitted = std::exchange(total_.untold, 0);
    return v;
  }
  if (!total_room) {
    v.total_runs_out = !std::exchange(total_.told_out, true);
    ++(own != nullptr ? own->omitted : total_.omitted);
    return v;
  }
  // The source's own budget is spent: its first line left out says so, out
  // of the common budget.
  v.omitting_starts = own->omitted == 0;
  if (v.omitting_starts) ++total_.written;
  ++own->omitted;
  return v;
}

void warn_within(const kelvo::log::Logger& logger, LogBudget* budget, const std::string& source,
                 const OmissionTexts& texts, std::string_view line) {
  if (budget == nullptr) {
    logger->warn("{}", line);
    return;
  }
  const LogBudget::Verdict v = budget->line(source);
  const auto window = budget->limits().window.count();
  // Counts from earlier windows come before the new line, notices about the current one after it.
  if (v.total_omitted > 0) logger->warn(fmt::runtime(texts.omitted_all), v.total_omitted);
  if (v.source_omitted > 0) logger->warn(fmt::runtime(texts.omitted_source), v.source_omitted, source);
  if (v.write) logger->warn("{}", line);
  if (v.omitting_starts) logger->warn(fmt::runtime(texts.starts), source, window);
  if (v.total_runs_out) logger->warn(fmt::runtime(texts.runs_out), window);
}

}  // namespace server
