#pragma once
// What the net domain's tests share: the lines a module logger writes while a
// capture is alive, and frames stepped until a condition holds.

#include <chrono>
#include <memory>
#include <thread>
#include <sstream>
#include <string>
#include <string_view>

#include "kelvo/testing/log_capture.hpp"
#include "kelvo/engine/app.hpp"

namespace net_test {

using LogCapture = kelvo::testing::LogCapture;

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
