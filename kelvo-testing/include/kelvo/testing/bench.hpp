#pragma once
// A benchmark run only to see that every case still runs, as CI runs them
// (scripts/bench-smoke.sh): with KELVO_BENCH_SMOKE set (not empty, not "0")
// each case runs once for a moment, with small workloads, and its figures
// mean nothing; a case that reports an error fails that run. A case says
// what its registration and its workload are, and the smoke run makes them
// a moment's worth:
//
//   BENCHMARK(BM_Frame)->MinTime(kelvo::testing::bench_min_time(3.0));
//   constexpr int kMoves = ...; const int moves = kelvo::testing::bench_size(kMoves, 50);

#include <chrono>
#include <cstdint>

namespace kelvo::testing {

bool bench_smoke();

// The case's minimum time in seconds, or a moment in a smoke run.
double bench_min_time(double seconds);
// The case's iterations, or one in a smoke run.
std::int64_t bench_iterations(std::int64_t iterations);
// A workload's size (a count, a window of time), or `smoke` in a smoke run.
template <class T>
T bench_size(T full, T smoke) {
  return bench_smoke() ? smoke : full;
}

}  // namespace kelvo::testing
