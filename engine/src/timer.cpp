/*
 * Counts time in whole nanoseconds, so many small ticks add up without float drift. tick_nanos()
 * moves the clock and settles the finished state, and fraction() reads how far along it is.
 */
#include "kelvo/engine/timer.hpp"

#include <limits>

#include "kelvo/base/numeric.hpp"

namespace engine {

Timer::Nanos Timer::seconds_to_nanos(float seconds) {
  // The float's own value, widened exactly, then truncated: 0.18f is
  // 0.180000007152557... s and so 180,000,007 ns.
  const double ns = static_cast<double>(seconds) * 1e9;
  // Written as a negation so that NaN ends up as zero too.
  if (!(ns > 0.0)) return Nanos{0};
  return Nanos{kelvo::saturating_cast<std::int64_t>(ns)};
}

Timer& Timer::tick_nanos(Nanos delta) {
  if (paused_) {
    times_finished_this_tick_ = 0;
    // A repeating timer reports an end for one tick only; a finished one-shot keeps its flag while
    // paused.
    if (mode_ == TimerMode::Repeating) finished_ = false;
    return *this;
  }
  if (mode_ == TimerMode::Once && finished_) {
    times_finished_this_tick_ = 0;
    return *this;
  }
  if (delta.count() > 0) elapsed_ = Nanos{kelvo::saturating_add(elapsed_.count(), delta.count())};
  finished_ = elapsed_ >= duration_;
  if (!finished_) {
    times_finished_this_tick_ = 0;
  } else if (mode_ == TimerMode::Repeating) {
    if (duration_.count() <= 0) {
      // A zero period fires without end; the count says so rather than wrapping.
      times_finished_this_tick_ = std::numeric_limits<std::uint32_t>::max();
      elapsed_ = Nanos{0};
    } else {
      // With a period of 100 and 250 elapsed, this counts 2 periods and carries 50 into the next
      // tick.
      const std::int64_t periods = elapsed_.count() / duration_.count();
      times_finished_this_tick_ = periods > std::numeric_limits<std::uint32_t>::max()
                                      ? std::numeric_limits<std::uint32_t>::max()
                                      : static_cast<std::uint32_t>(periods);
      elapsed_ = Nanos{elapsed_.count() % duration_.count()};
    }
  } else {
    times_finished_this_tick_ = 1;
    elapsed_ = duration_;
  }
  return *this;
}

float Timer::fraction() const {
  // Without a duration the timer reads as complete, which also avoids dividing by zero.
  if (duration_.count() <= 0) return 1.0f;
  return static_cast<float>(static_cast<double>(elapsed_.count()) / static_cast<double>(duration_.count()));
}

}  // namespace engine
