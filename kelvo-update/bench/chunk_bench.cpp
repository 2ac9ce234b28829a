// Cutting and naming the chunks of a 256 MiB installed file (what every update
// job does to the whole installation) against reading the same file through
// the same 8 MiB buffer. The file stays in the page cache, so the baseline is
// the fastest a read can be. "ratio" is chunking speed over reading speed; the
// goal is at least 0.5. The two parts of chunking are also measured apart,
// and the cutting of bytes in memory on the indexing threads against cutting
// them on one thread ("speedup"; the cuts are the same).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <thread>

#include "kelvo/base/blake3.hpp"
#include "kelvo/base/file.hpp"
#include "kelvo/testing/temp_dir.hpp"
#include "kelvo/update/chunk.hpp"
#include "kelvo/testing/bench.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t SIZE = 256u << 20;

struct Fixture {
  kelvo::testing::TempDir tmp{"kelvo-update-bench"};
  fs::path dir = tmp.path();
  fs::path file;
  std::vector<std::uint8_t> bytes;
  Fixture() {
    file = dir / "big.bundle";
    bytes.resize(SIZE);
    std::mt19937_64 rng(7);
    for (std::size_t i = 0; i < SIZE; i += 8) {
      std::uint64_t v = rng();
      std::memcpy(bytes.data() + i, &v, 8);
    }
    kelvo::WriteOptions options;
    options.sync = false;
    if (!kelvo::write_file_atomic(file, bytes, options)) std::abort();
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

double read_whole(const fs::path& p) {
  auto t0 = Clock::now();
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  std::unique_ptr<std::uint8_t[]> buf(new std::uint8_t[update::chunk::READ_BUFFER]);
  std::uint64_t sum = 0;
  for (;;) {
    ssize_t n = ::read(fd, buf.get(), update::chunk::READ_BUFFER);
    if (n <= 0) break;
    sum += buf[static_cast<std::size_t>(n) - 1];
  }
  ::close(fd);
  benchmark::DoNotOptimize(sum);
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

double index_whole(const fs::path& p) {
  auto t0 = Clock::now();
  auto index = update::chunk::index_files({{p, SIZE}}, {});
  if (!index) std::abort();
  benchmark::DoNotOptimize(index);
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

void BM_IndexAgainstRead(benchmark::State& state) {
  auto& f = fixture();
  double read_s = 0, index_s = 0;
  for (auto _ : state) {
    read_s += read_whole(f.file);
    index_s += index_whole(f.file);
  }
  const double mb = static_cast<double>(SIZE) * static_cast<double>(state.iterations()) / 1e6;
  state.counters["read_MBps"] = mb / read_s;
  state.counters["chunk_MBps"] = mb / index_s;
  state.counters["ratio"] = read_s / index_s;
}
BENCHMARK(BM_IndexAgainstRead)->Unit(benchmark::kMillisecond)->Iterations(kelvo::testing::bench_iterations(3));

void BM_CutOnly(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    std::size_t n = 0;
    update::chunk::cut_bytes(f.bytes, [&](std::uint64_t, std::span<const std::uint8_t>) { ++n; });
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * SIZE));
}
BENCHMARK(BM_CutOnly)->Unit(benchmark::kMillisecond);

void BM_ParallelCutAgainstSequential(benchmark::State& state) {
  auto& f = fixture();
  const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, update::chunk::MAX_INDEX_THREADS);
  double sequential_s = 0, parallel_s = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    std::size_t n = 0;
    update::chunk::cut_bytes(f.bytes, [&](std::uint64_t, std::span<const std::uint8_t>) { ++n; });
    auto t1 = Clock::now();
    auto lengths = update::chunk::cut_lengths(f.bytes, threads);
    auto t2 = Clock::now();
    if (lengths.size() != n) std::abort();
    sequential_s += std::chrono::duration<double>(t1 - t0).count();
    parallel_s += std::chrono::duration<double>(t2 - t1).count();
  }
  const double mb = static_cast<double>(SIZE) * static_cast<double>(state.iterations()) / 1e6;
  state.counters["sequential_MBps"] = mb / sequential_s;
  state.counters["parallel_MBps"] = mb / parallel_s;
  state.counters["speedup"] = sequential_s / parallel_s;
}
BENCHMARK(BM_ParallelCutAgainstSequential)->Unit(benchmark::kMillisecond)->Iterations(kelvo::testing::bench_iterations(3));

void BM_Blake3Only(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    auto h = kelvo::blake3::hash(f.bytes);
    benchmark::DoNotOptimize(h);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * SIZE));
}
BENCHMARK(BM_Blake3Only)->Unit(benchmark::kMillisecond);

}  // namespace
