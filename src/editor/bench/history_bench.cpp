// The undo history's cost per frame on a 60-part description, each against
// a baseline timed in the same run:
// - a still frame (the whole description compared with the last state)
//   against one copy of the description ("ratio": compare over copy), which
//   is what a naive history would pay every frame;
// - a frame with an edit (compared, then one snapshot pushed) against the
//   same copy ("ratio": record over copy).

#include <benchmark/benchmark.h>

#include <chrono>

#include "editor/doc.hpp"
#include "sixty_parts.hpp"
#include "kelvo/testing/bench.hpp"

namespace {

using Clock = std::chrono::steady_clock;
double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

void BM_HistoryFrameOf60PartsAgainstACopy(benchmark::State& state) {
  using namespace composite_editor;
  Doc doc;
  doc.def = editor_bench::sixty_parts();
  History still = History::of(doc);
  History edited = History::of(doc);
  double compare = 0, record = 0, copy = 0;
  float x = 0.0f;
  for (auto _ : state) {
    auto t0 = Clock::now();
    still.record(doc, false);
    auto t1 = Clock::now();
    doc.def.parts[59].translation[0] = (x += 1.0f);
    edited.record(doc, false);
    auto t2 = Clock::now();
    composite::CompositeDef c = doc.def;
    benchmark::DoNotOptimize(c);
    auto t3 = Clock::now();
    compare += seconds(t0, t1);
    record += seconds(t1, t2);
    copy += seconds(t2, t3);
    still.last.def = doc.def;  // keep the still history still
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["compare_us"] = compare * 1e6 / n;
  state.counters["record_us"] = record * 1e6 / n;
  state.counters["copy_us"] = copy * 1e6 / n;
  state.counters["compare_ratio"] = compare / copy;
  state.counters["record_ratio"] = record / copy;
}
BENCHMARK(BM_HistoryFrameOf60PartsAgainstACopy)->MinTime(kelvo::testing::bench_min_time(1.0));

}  // namespace

