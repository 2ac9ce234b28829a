#pragma once
// A player's steps in an end-to-end run on a virtual display: each step's
// xdotool commands, 300 ms apart so the game sees each, then the next step.
// The run's condition picks the step's commands once the game has caught up
// with the step before.

#include <chrono>
#include <string>
#include <vector>

#include "kelvo/testing/x_display.hpp"

namespace game_steps {

class XSteps {
 public:
  explicit XSteps(const kelvo::testing::XDisplay& x) : x_(x) {}

  int step = 0;
  std::string failure;  // the first xdotool command that failed
  std::chrono::steady_clock::time_point since = std::chrono::steady_clock::now();  // of the last step's commands

  void act(const std::vector<std::vector<std::string>>& commands) {
    if (auto r = x_.xdotool_each(commands); !r) {
      failure = r.error().chain();
      return;
    }
    ++step;
    since = std::chrono::steady_clock::now();
  }

 private:
  const kelvo::testing::XDisplay& x_;
};

}  // namespace game_steps
