// The river ribbons of the chunks around the spawn (42.5 N, 12.5 E) against
// filling the same vertex count into plain buffers ("ratio": ribbons over
// fill). Each case takes the chunks of one level within a window around the
// spawn that have rivers near them, samples their ground once, then times
// only the ribbons: level 6 as seen from afar (narrow rivers dropped), level 8
// close up (wider strips, river carving lifts, mouths carried into the sea).
// The sample world comes from the build tree (target sample-world) when it is
// there, else it is generated first.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "kelvo/core/cube.hpp"
#include "planet/chunk.hpp"
#include "planet/helpers.hpp"
#include "planet/ribbons.hpp"
#include "planet/sampling.hpp"
#include "rivers/river_index.hpp"
#include "worldgen/make_world.hpp"

#include "start_view.hpp"

namespace {

using namespace planet;
using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

struct RiverChunk {
  ChunkKey key;
  std::vector<std::uint32_t> rivers;
  ChunkSamples samples;
};

constexpr float EXAGGERATION = 7.0f;  // the settings' defaults
constexpr float RIVER_SCALE = 40.0f;

// The chunks of `level` within `half` chunks of the one under the spawn (on
// the spawn's face) that have rivers near them, their ground sampled.
std::vector<RiverChunk> river_chunks(const rivers::ClientRiverIndex& data, std::uint8_t level, int half) {
  const cube::FaceUv f = cube::dir_to_face_uv(worldgen::lat_lon_dir(42.5, 12.5));
  const int n = 1 << level;
  const int cx = std::min(static_cast<int>(f.u * n), n - 1), cy = std::min(static_cast<int>(f.v * n), n - 1);
  std::vector<RiverChunk> out;
  for (int y = std::max(cy - half, 0); y <= std::min(cy + half, n - 1); ++y) {
    for (int x = std::max(cx - half, 0); x <= std::min(cx + half, n - 1); ++x) {
      const ChunkKey key = chunk_key(f.face, level, static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
      std::vector<std::uint32_t> ids = rivers_for_chunk(data, key, 2.0);
      if (ids.empty()) continue;
      auto samples = sample_chunk(key, RIVER_SCALE, &data);
      if (!samples) continue;
      out.push_back(RiverChunk{key, std::move(ids), std::move(*samples)});
    }
  }
  return out;
}

// Every iteration frees all it built. With the allocator's default and
// self-adjusting limits, whether that memory goes back to the system (and
// faults in again, page by page, on the next iteration) hangs on where the
// setup happened to leave the heap: a few megabytes of page faults that
// swing the fill, and with it the ratio, by a factor of two between builds
// of the same code. Holding the heap makes the figure the code's own.
void hold_the_heap() {
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 512 << 20);
}

void BM_BuildRibbonsAgainstFillingTheirVertices(benchmark::State& state) {
  hold_the_heap();
  planet_bench::enter_sample_world();
  const auto data = rivers::river_index();
  if (!data || data->rivers.empty()) {
    state.SkipWithError("the sample world has no rivers");
    return;
  }
  const auto level = static_cast<std::uint8_t>(state.range(0));
  const std::vector<RiverChunk> chunks = river_chunks(*data, level, 6);
  std::vector<std::size_t> counts;
  for (const RiverChunk& c : chunks) {
    const auto m = build_ribbons(c.key, c.rivers, *data, c.samples, EXAGGERATION, RIVER_SCALE);
    counts.push_back(m ? m->positions.size() : 0);
  }
  std::size_t vertices = 0;
  for (std::size_t v : counts) vertices += v;
  if (vertices == 0) {
    state.SkipWithError("no ribbon vertex around the spawn");
    return;
  }
  double build = 0, fill = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    for (const RiverChunk& c : chunks) {
      auto m = build_ribbons(c.key, c.rivers, *data, c.samples, EXAGGERATION, RIVER_SCALE);
      benchmark::DoNotOptimize(m);
    }
    const auto t1 = Clock::now();
    // As the ribbons grow their buffers: one vertex at a time, no reserve.
    for (std::size_t n : counts) {
      MeshBuffers m;
      for (std::size_t i = 0; i < n; ++i) {
        const float f = static_cast<float>(i);
        m.positions.emplace_back(f, f * 0.5f, 12742.0f);
        m.normals.emplace_back(0.0f, 0.0f, 1.0f);
        m.colors.emplace_back(0.5f, 0.5f, 0.5f, 0.2f);
        m.uv0.emplace_back(0.4f, f);
        m.uv1.emplace_back(f, 0.3f);
      }
      benchmark::DoNotOptimize(m.positions.data());
      benchmark::DoNotOptimize(m.uv1.data());
      benchmark::ClobberMemory();
    }
    const auto t2 = Clock::now();
    build += seconds(t0, t1);
    fill += seconds(t1, t2);
  }
  state.counters["chunks"] = static_cast<double>(chunks.size());
  state.counters["vertices"] = static_cast<double>(vertices);
  state.counters["ribbons_ms"] = build * 1e3 / state.iterations();
  state.counters["fill_ms"] = fill * 1e3 / state.iterations();
  state.counters["ratio"] = build / fill;
}
BENCHMARK(BM_BuildRibbonsAgainstFillingTheirVertices)->ArgName("level")->Arg(6)->Arg(8)->Unit(benchmark::kMillisecond);

}  // namespace
