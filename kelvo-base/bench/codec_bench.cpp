// Decoding a 1 MiB frame of mixed records (integers of every varint width, a
// short string, fixed floats, an optional and a short sequence), against a
// memcpy of the same bytes measured in the same run: `ratio_vs_memcpy` is
// decode time over copy time.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>

#include "kelvo/base/codec.hpp"

namespace {

struct Mixed {
  std::uint64_t id = 0;
  std::string name;
  std::array<double, 3> pos{};
  std::optional<std::uint32_t> amount;
  std::vector<std::uint16_t> cells;
  KELVO_CODEC_FIELDS(id, name, pos, amount, cells)
};

const codec::Bytes& frame_body() {
  static const codec::Bytes body = [] {
    std::vector<Mixed> records;
    std::size_t size = 0;
    for (std::uint64_t i = 0; size < 1'000'000; ++i) {
      records.push_back({i * 7919, "unit-" + std::to_string(i), {1.0 * static_cast<double>(i), 2.0, -3.5},
                         i % 3 ? std::optional<std::uint32_t>(static_cast<std::uint32_t>(i)) : std::nullopt,
                         {1, 200, 40000}});
      size += codec::to_bytes(records.back()).size();
    }
    return codec::to_bytes(records);
  }();
  return body;
}

// The mean time of `decode` over the benchmark's iterations, and its ratio to
// the mean time of a warm memcpy of the same frame measured just before.
template <class Decode>
void against_memcpy(benchmark::State& state, Decode decode) {
  using clock = std::chrono::steady_clock;
  using seconds = std::chrono::duration<double>;
  const codec::Bytes& body = frame_body();
  codec::Bytes copy(body.size());
  constexpr int kCopies = 512;
  auto c0 = clock::now();
  for (int i = 0; i < kCopies; ++i) {
    std::memcpy(copy.data(), body.data(), body.size());
    benchmark::ClobberMemory();
  }
  const double copy_secs = seconds(clock::now() - c0).count() / kCopies;
  clock::duration decoding{};
  for (auto _ : state) {
    auto t0 = clock::now();
    decode(body);
    decoding += clock::now() - t0;
  }
  const double decode_secs = seconds(decoding).count() / static_cast<double>(state.iterations());
  state.counters["ratio_vs_memcpy"] = decode_secs / copy_secs;
  state.counters["decode_GB/s"] = static_cast<double>(body.size()) / decode_secs / 1e9;
  state.counters["memcpy_GB/s"] = static_cast<double>(body.size()) / copy_secs / 1e9;
}

// A fresh value per frame, freed before the next: what a receiver pays when
// it hands each decoded message on.
void BM_DecodeMixedFrame(benchmark::State& state) {
  against_memcpy(state, [](const codec::Bytes& body) {
    auto v = codec::from_bytes<std::vector<Mixed>>(body);
    benchmark::DoNotOptimize(v);
  });
}
BENCHMARK(BM_DecodeMixedFrame);

// One value kept across frames: items, strings and sequences keep their
// storage, so no allocation is left in the loop.
void BM_DecodeMixedFrameIntoKeptValue(benchmark::State& state) {
  std::vector<Mixed> kept;
  against_memcpy(state, [&kept, &state](const codec::Bytes& body) {
    codec::Reader r(body);
    if (!r.decode(kept)) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(kept);
  });
}
BENCHMARK(BM_DecodeMixedFrameIntoKeptValue);

void BM_BaselineMemcpy(benchmark::State& state) {
  const codec::Bytes& body = frame_body();
  codec::Bytes out(body.size());
  for (auto _ : state) {
    std::memcpy(out.data(), body.data(), body.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_BaselineMemcpy);

}  // namespace
