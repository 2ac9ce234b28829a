// Reading and writing the default balance text: our strict typed reader and
// value tree against nlohmann-json on the same text, with the ratio measured
// in the same run (ratio > 1: ours is slower).
#include <benchmark/benchmark.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "kelvo/protocol/balance.hpp"

namespace {

using balance::Balance;

// Built on the first call and kept in a function-local static, so later calls only hand back a
// reference to the same bytes.
const std::string& text() {
  static const std::string t = Balance::to_pretty_json(Balance::defaults());
  return t;
}

// Runs both callables back to back in each iteration, so a change in machine load or clock speed
// tends to touch both sums alike.
template <class A, class B>
void ratio(benchmark::State& state, A ours, B theirs) {
  using clock = std::chrono::steady_clock;
  clock::duration a{}, b{};
  for (auto _ : state) {
    auto t0 = clock::now();
    ours();
    auto t1 = clock::now();
    theirs();
    auto t2 = clock::now();
    a += t1 - t0;
    b += t2 - t1;
  }
  // Both sums count ticks of the same clock, so the unit cancels: 300 ticks against 200 give 1.5.
  state.counters["ratio_vs_nlohmann"] = static_cast<double>(a.count()) / static_cast<double>(b.count());
  // The text counts once per iteration while the benchmark's own time spans both calls, so the
  // byte rate describes the pair, not either side.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text().size()));
}

void BM_ReadRecord(benchmark::State& state) {
  // Ours also fills the typed record; the other side stops at a tree.
  ratio(
      state, [] { benchmark::DoNotOptimize(Balance::from_json(text())); },
      [] { benchmark::DoNotOptimize(nlohmann::json::parse(text())); });
}
BENCHMARK(BM_ReadRecord);

void BM_ParseTree(benchmark::State& state) {
  ratio(
      state, [] { benchmark::DoNotOptimize(json::parse(text())); },
      [] { benchmark::DoNotOptimize(nlohmann::json::parse(text())); });
}
BENCHMARK(BM_ParseTree);

void BM_WritePretty(benchmark::State& state) {
  // Both inputs are made before the loop, so only writing is timed.
  const Balance d = Balance::defaults();
  const nlohmann::json n = nlohmann::json::parse(text());
  ratio(
      state, [&] { benchmark::DoNotOptimize(Balance::to_pretty_json(d)); },
      [&] { benchmark::DoNotOptimize(n.dump(2)); });
}
BENCHMARK(BM_WritePretty);

void BM_WriteTreeCompact(benchmark::State& state) {
  const json::Value v = json::parse(text()).value();
  const nlohmann::json n = nlohmann::json::parse(text());
  ratio(
      state, [&] { benchmark::DoNotOptimize(json::to_compact(v)); }, [&] { benchmark::DoNotOptimize(n.dump()); });
}
BENCHMARK(BM_WriteTreeCompact);

}  // namespace
