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

namespace {

using Clock = std::chrono::steady_clock;
double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// Sixty parts of every kind, named, tinted and parented like a building.
composite::CompositeDef sixty_parts() {
  composite::CompositeDef d = composite::CompositeDef::new_document();
  d.name = "bench";
  d.slots = {{"roof", {0.6f, 0.2f, 0.1f, 1.0f}}, {"wall", {0.8f, 0.7f, 0.6f, 1.0f}}};
  d.palettes = {{"winter", {{"roof", {0.9f, 0.9f, 1.0f, 1.0f}}}}};
  for (int i = 0; i < 60; ++i) {
    composite::PartDef p;
    p.name = "part_" + std::to_string(i);
    if (i > 0) p.parent = static_cast<std::uint64_t>((i - 1) / 3);
    p.translation = {float(i), 0.5f, -float(i)};
    switch (i % 7) {
      case 0: p.kind = composite::ModelPart{"models/buildings/house_" + std::to_string(i) + ".glb",
                                            {{"Roof", "roof", std::nullopt}, {"Wall", "wall", std::nullopt}},
                                            std::nullopt}; break;
      case 1: p.kind = composite::LightPart{}; break;
      case 2: p.kind = composite::EmitterPart{"smoke"}; break;
      case 3: p.kind = composite::SocketPart{}; break;
      case 4: p.kind = composite::ColliderPart{}; break;
      case 5: p.kind = composite::GroundPart{"plowed"}; break;
      default: p.kind = composite::ScatterPart{"wheat"}; break;
    }
    d.parts.push_back(std::move(p));
  }
  return d;
}

void BM_HistoryFrameOf60PartsAgainstACopy(benchmark::State& state) {
  using namespace composite_editor;
  Doc doc;
  doc.def = sixty_parts();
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
BENCHMARK(BM_HistoryFrameOf60PartsAgainstACopy)->MinTime(1.0);

}  // namespace

