#pragma once
// Waits on work done elsewhere (asset loads on the IO pool, task pools,
// worker threads, the network, a child process), bounded by time. A count of
// frames or of polls is no bound for such work: on a loaded machine one frame
// can take twenty times as long and the work's threads get a share of the
// processors as slow, so a count that is ample here runs out there. The
// limit only stops a hang; each wait ends as soon as its condition holds, so
// a fast machine stays fast.
//
//   ASSERT_TRUE(kelvo::testing::frames_until(app, [&] { return loaded(); }));
//   ASSERT_TRUE(kelvo::testing::eventually([&] { return conn.close_info().has_value(); }));

#include <chrono>
#include <thread>

namespace kelvo::testing {

// Generous: far beyond what the slowest machine we run on needs.
inline constexpr std::chrono::seconds WAIT_LIMIT{60};

// Runs `step` (then sleeps `pause`, leaving the processors to the work being
// waited on) until `done` holds; false once `limit` has passed without it.
template <class Done, class Step>
bool until(Done&& done, Step&& step, std::chrono::steady_clock::duration limit = WAIT_LIMIT,
           std::chrono::steady_clock::duration pause = std::chrono::milliseconds(1)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return done();
    step();
    std::this_thread::sleep_for(pause);
  }
  return true;
}

// Polls `done`, with nothing to step in between.
template <class Done>
bool eventually(Done&& done, std::chrono::steady_clock::duration limit = WAIT_LIMIT,
                std::chrono::steady_clock::duration pause = std::chrono::milliseconds(5)) {
  return until(done, [] {}, limit, pause);
}

// Frames of `app` (anything with `update(delta)`: an engine App, a test's own
// harness) of `frame` each until `done` holds.
template <class App, class Done>
bool frames_until(App& app, Done&& done, std::chrono::steady_clock::duration limit = WAIT_LIMIT,
                  std::chrono::milliseconds frame = std::chrono::milliseconds(16)) {
  return until(done, [&] { app.update(frame); }, limit);
}

}  // namespace kelvo::testing
