// A full units batch (1,500 units, within the point limit) through the
// server's encoder and the client's decoder, against a memcpy of the encoded
// bytes in the same run.
#include <benchmark/benchmark.h>

#include <cstring>

#include "kelvo/core/calendar.hpp"
#include "kelvo/protocol/server_msg.hpp"

namespace {

protocol::ServerMsg make_batch() {
  std::vector<protocol::UnitRecord> units;
  for (std::uint64_t i = 0; i < protocol::MAX_UNITS_PER_MSG; ++i) {
    protocol::UnitRecord u;
    u.id = 1'000 + i;
    u.owner.fill(static_cast<std::uint8_t>(i));
    u.kind = i % 5 == 0 ? protocol::UnitKind::Soldier : protocol::UnitKind::Villager;
    // 13 points each: 19,500 in all, under the point limit.
    for (int p = 0; p < 13; ++p) u.path.points.push_back({0.1 * p, 0.99, 0.01 * static_cast<double>(i)});
    u.path.depart = calendar::DAY_SECS + static_cast<double>(i);
    u.path.speed = 1.5;
    u.activity = protocol::UnitActivity{static_cast<std::uint8_t>(i % 10)};
    if (i % 3 == 0) u.carried = protocol::Stock{{protocol::Resource::Wood, 4}};
    if (i % 2 == 0) u.task = protocol::JobTarget{protocol::JobTarget::Mining{i * 7}};
    units.push_back(std::move(u));
  }
  auto batches = protocol::batch_units(std::move(units));
  return batches.front();
}

void BM_UnitsEncode(benchmark::State& state) {
  auto msg = make_batch();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto frame = msg.encode_frame();
    bytes = frame->size();
    benchmark::DoNotOptimize(frame->data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["frame_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_UnitsEncode);

void BM_UnitsDecode(benchmark::State& state) {
  auto body = codec::to_bytes(make_batch());
  for (auto _ : state) {
    auto msg = codec::from_bytes<protocol::ServerMsg>(body);
    benchmark::DoNotOptimize(msg->msg.index());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_UnitsDecode);

// The baseline: copying the encoded bytes into a fresh buffer.
void BM_UnitsMemcpyBaseline(benchmark::State& state) {
  auto body = codec::to_bytes(make_batch());
  for (auto _ : state) {
    codec::Bytes copy(body.size());
    std::memcpy(copy.data(), body.data(), body.size());
    benchmark::DoNotOptimize(copy.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_UnitsMemcpyBaseline);

}  // namespace
