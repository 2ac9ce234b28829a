#pragma once
// Two apps' frames timed in turns, for the benchmarks that set a frame with a
// feature against the same frame without it: one 16 ms update of each per
// iteration, so that load on the machine falls on both alike.

#include <chrono>

#include <benchmark/benchmark.h>

#include "kelvo/engine/app.hpp"

namespace kelvo::testing {

// The mean wall time of one frame of each, in milliseconds.
struct FramesInTurns {
  double with_ms = 0.0;
  double without_ms = 0.0;
};

// `before_each` runs untimed before each turn.
template <class BeforeEach>
FramesInTurns frames_in_turns(benchmark::State& state, engine::App& with, engine::App& without,
                              BeforeEach&& before_each) {
  using Clock = std::chrono::steady_clock;
  using namespace std::chrono_literals;
  std::chrono::duration<double, std::milli> a{0}, b{0};
  for (auto _ : state) {
    before_each();
    const auto t0 = Clock::now();
    with.update(16ms);
    const auto t1 = Clock::now();
    without.update(16ms);
    const auto t2 = Clock::now();
    a += t1 - t0;
    b += t2 - t1;
  }
  const double n = static_cast<double>(state.iterations());
  return {a.count() / n, b.count() / n};
}

inline FramesInTurns frames_in_turns(benchmark::State& state, engine::App& with, engine::App& without) {
  return frames_in_turns(state, with, without, [] {});
}

}  // namespace kelvo::testing
