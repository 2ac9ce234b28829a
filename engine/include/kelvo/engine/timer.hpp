#pragma once
// A timer that systems keep in their own state and advance by the frame time:
// it counts in whole nanoseconds, so a period given in seconds is fixed once
// (0.18 s as a float is 180,000,007 ns) and every tick adds exactly what the
// frame lasted. A repeating timer fires on each tick that crosses one or more
// periods and keeps the remainder; a one-shot timer stops at its period.
//
// (`on_timer` in app.hpp is a run condition that owns a timer of its own; this
// is the value for systems that hold their timer in a resource.)

#include <chrono>
#include <cstdint>

namespace engine {

enum class TimerMode { Once, Repeating };

class Timer {
 public:
  using Nanos = std::chrono::nanoseconds;

  Timer() = default;
  Timer(Nanos duration, TimerMode mode) : duration_(duration), mode_(mode) {}
  // The period of `seconds` as the float it is, truncated to nanoseconds.
  static Timer from_seconds(float seconds, TimerMode mode) { return Timer(seconds_to_nanos(seconds), mode); }
  static Nanos seconds_to_nanos(float seconds);

  // Advances by `delta` (the frame time in seconds as the framework gives
  // it, or any duration), truncated to nanoseconds, unless paused. Returns
  // the timer for chaining.
  template <class Rep, class Period>
  Timer& tick(std::chrono::duration<Rep, Period> delta) {
    return tick_nanos(std::chrono::duration_cast<Nanos>(delta));
  }

  // Reached its period (a one-shot stays finished; a repeating timer only on
  // the tick that crossed it).
  bool finished() const { return finished_; }
  // Crossed its period during the last tick.
  bool just_finished() const { return times_finished_this_tick_ > 0; }
  // How many periods the last tick crossed (a long frame can cross several).
  std::uint32_t times_finished_this_tick() const { return times_finished_this_tick_; }

  Nanos duration() const { return duration_; }
  Nanos elapsed() const { return elapsed_; }
  TimerMode mode() const { return mode_; }
  bool paused() const { return paused_; }
  void pause() { paused_ = true; }
  void unpause() { paused_ = false; }
  // Back to zero, not finished.
  void reset() {
    elapsed_ = Nanos{0};
    finished_ = false;
    times_finished_this_tick_ = 0;
  }
  void set_duration(Nanos d) { duration_ = d; }
  // The share of the period elapsed, 0 to 1 (1 for a zero period).
  float fraction() const;

  bool operator==(const Timer&) const = default;

 private:
  Nanos duration_{0};
  Nanos elapsed_{0};
  TimerMode mode_ = TimerMode::Once;
  bool finished_ = false;
  bool paused_ = false;
  std::uint32_t times_finished_this_tick_ = 0;

  Timer& tick_nanos(Nanos delta);
};

}  // namespace engine
