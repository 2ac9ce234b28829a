// Hashing one long input with each BLAKE3 backend the CPU has, against the
// portable code in the same run. "speedup" is the backend's speed over the
// portable speed; the 1 MiB input is the size of an average update chunk.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <random>
#include <vector>

#include "kelvo/base/blake3.hpp"
#include "kelvo/testing/bench.hpp"

namespace {

using Clock = std::chrono::steady_clock;
namespace b3 = kelvo::blake3;

// The fixed seed gives each call with the same length the same bytes. Only whole 8-byte words are
// filled, so a tail stays zero: for n = 20, bytes 16 to 19.
std::vector<std::uint8_t> random_input(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  std::mt19937_64 rng(11);
  for (std::size_t i = 0; i + 8 <= n; i += 8) {
    std::uint64_t x = rng();
    std::memcpy(v.data() + i, &x, 8);
  }
  return v;
}

// Leaves `backend` active on return, so the caller must restore the earlier one. The result of
// set_backend is ignored: a backend the CPU lacks would leave the previous one being timed.
double seconds_hashing(b3::Backend backend, const std::vector<std::uint8_t>& input, int repeat) {
  b3::set_backend(backend);
  auto t0 = Clock::now();
  for (int i = 0; i < repeat; ++i) {
    auto h = b3::hash(input);
    benchmark::DoNotOptimize(h);
  }
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

void BM_Blake3AgainstPortable(benchmark::State& state) {
  const auto backend = static_cast<b3::Backend>(state.range(0));
  const std::size_t size = static_cast<std::size_t>(state.range(1));
  if (!b3::backend_supported(backend)) {
    state.SkipWithError("the CPU lacks this backend");
    return;
  }
  const b3::Backend before = b3::active_backend();
  const auto input = random_input(size);
  // Each timing covers about 64 MiB: 64 hashes of a 1 MiB input, one of a 64 MiB input.
  const int repeat = static_cast<int>(std::max<std::size_t>(1, (64u << 20) / size));
  double portable_s = 0, backend_s = 0;
  for (auto _ : state) {
    // Both are timed within each iteration, so slow drift in CPU speed affects them alike.
    portable_s += seconds_hashing(b3::Backend::portable, input, repeat);
    backend_s += seconds_hashing(backend, input, repeat);
  }
  b3::set_backend(before);
  const double mb = static_cast<double>(size) * repeat * static_cast<double>(state.iterations()) / 1e6;
  state.counters["portable_MBps"] = mb / portable_s;
  state.counters["MBps"] = mb / backend_s;
  // Both sides hashed the same number of bytes, so the inverse ratio of times is the ratio of
  // speeds.
  state.counters["speedup"] = portable_s / backend_s;
}
BENCHMARK(BM_Blake3AgainstPortable)
    ->ArgNames({"backend", "size"})
    ->ArgsProduct({{static_cast<int>(b3::Backend::sse41), static_cast<int>(b3::Backend::avx2),
                    static_cast<int>(b3::Backend::avx512)},
                   {1 << 20, 64 << 20}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(kelvo::testing::bench_iterations(2));

}  // namespace
