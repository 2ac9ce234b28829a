// Decoding a 1 MiB frame of mixed records, against memcpy of the same bytes.
#include <benchmark/benchmark.h>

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

codec::Bytes make_frame_body() {
  std::vector<Mixed> records;
  codec::Bytes body;
  for (std::uint64_t i = 0; body.size() < 1'000'000; ++i) {
    records.push_back({i * 7919, "unit-" + std::to_string(i), {1.0 * i, 2.0, -3.5}, i % 3 ? std::optional<std::uint32_t>(i) : std::nullopt,
                       {1, 200, 40000}});
    if (i % 256 == 0) body = codec::to_bytes(records);
  }
  return codec::to_bytes(records);
}

void BM_DecodeMixedFrame(benchmark::State& state) {
  codec::Bytes body = make_frame_body();
  for (auto _ : state) {
    auto v = codec::from_bytes<std::vector<Mixed>>(body);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_DecodeMixedFrame);

void BM_BaselineMemcpy(benchmark::State& state) {
  codec::Bytes body = make_frame_body();
  codec::Bytes out(body.size());
  for (auto _ : state) {
    std::memcpy(out.data(), body.data(), body.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_BaselineMemcpy);

}  // namespace
