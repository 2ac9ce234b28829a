/*
 * Cuts benchmarks to a token run when KELVO_BENCH_SMOKE is set to something other than empty or 0.
 */
#include "kelvo/testing/bench.hpp"

#include <cstdlib>
#include <string_view>

namespace kelvo::testing {

bool bench_smoke() {
  // Read once, at the first call; later changes go unseen.
  static const bool smoke = [] {
    const char* v = std::getenv("KELVO_BENCH_SMOKE");
    return v != nullptr && std::string_view(v) != "" && std::string_view(v) != "0";
  }();
  return smoke;
}

double bench_min_time(double seconds) { return bench_smoke() ? 0.001 : seconds; }

std::int64_t bench_iterations(std::int64_t iterations) { return bench_smoke() ? 1 : iterations; }

}  // namespace kelvo::testing
