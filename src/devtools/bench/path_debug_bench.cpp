// Rebuilding the navigation overlay's mesh for the largest answer the
// server gives (94 x 94 = 8,836 fine cells), draped over loaded-looking
// ground, against filling the same numbers of positions, colours and
// indices into vectors with no geometry at all, timed in the same run
// ("ratio": rebuild over fill).

#include <benchmark/benchmark.h>

#include <chrono>

#include "devtools/path_debug.hpp"
#include "kelvo/engine/render/mesh.hpp"
#include "kelvo/testing/bench.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace game::path_debug;
double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// An arc length over the radius is an angle in radians, so one cell edge becomes a step that can
// be added to a latitude or a longitude.
constexpr double FINE_CELL_RAD = 1.2216239499524275 / PLANET_RADIUS;

std::vector<protocol::NavCell> largest_answer() {
  std::vector<protocol::NavCell> cells;
  const double lat0 = 0.7, lon0 = 0.2;
  for (int k = 0; k < 94; ++k) {
    for (int i = 0; i < 94; ++i) {
      const double lat = lat0 + i * FINE_CELL_RAD, lon = lon0 + k * FINE_CELL_RAD;
      // The corners go round the cell: the starting corner, then one step in longitude, then both
      // steps, then one step in latitude. The flag is false on each third cell of a row (for k =
      // 0: i = 0, 3, 6), so both of its values occur.
      cells.push_back({{camera::direction_of(lat, lon), camera::direction_of(lat, lon + FINE_CELL_RAD),
                        camera::direction_of(lat + FINE_CELL_RAD, lon + FINE_CELL_RAD),
                        camera::direction_of(lat + FINE_CELL_RAD, lon)},
                       (k + i) % 3 != 0});
    }
  }
  return cells;
}

// The cells and heights are made before the loop and stay out of both timings.
void BM_OverlayMeshOfTheLargestAnswerAgainstFillingVectors(benchmark::State& state) {
  const std::vector<protocol::NavCell> cells = largest_answer();
  const planet::TerrainHeights heights;
  engine::render::Mesh mesh;
  double rebuild = 0, fill = 0;
  std::size_t vertices = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    {
      std::vector<glm::vec3> positions;
      std::vector<glm::vec4> colors;
      std::vector<std::uint32_t> indices;
      fill_mesh(cells, heights, positions, colors, indices);
      mesh.positions = std::move(positions);
      mesh.colors = std::move(colors);
      mesh.indices = std::move(indices);
    }
    auto t1 = Clock::now();
    {
      // The sizes come from the mesh just built, so the fill has to run after the rebuild.
      const std::size_t nv = mesh.positions.size(), ni = mesh.indices->size();
      // Nothing is reserved, so the cost of growing the vectors is part of the fill time, as is
      // freeing them at the end of the block.
      std::vector<glm::vec3> positions;
      std::vector<glm::vec4> colors;
      std::vector<std::uint32_t> indices;
      for (std::size_t v = 0; v < nv; ++v) {
        positions.emplace_back(float(v), 0.0f, 0.0f);
        colors.push_back(WALKABLE_FILL);
      }
      for (std::size_t i = 0; i < ni; ++i) indices.push_back(static_cast<std::uint32_t>(i));
      // Without these the compiler could drop the writes, since nothing reads the vectors
      // afterwards.
      benchmark::DoNotOptimize(positions.data());
      benchmark::DoNotOptimize(colors.data());
      benchmark::DoNotOptimize(indices.data());
      vertices = nv;
    }
    auto t2 = Clock::now();
    rebuild += seconds(t0, t1);
    fill += seconds(t1, t2);
  }
  // The totals cover all iterations, so the times are divided by their number; the ratio needs no
  // division because both totals cover the same iterations.
  const double n = static_cast<double>(state.iterations());
  state.counters["vertices"] = static_cast<double>(vertices);
  state.counters["rebuild_ms"] = rebuild * 1e3 / n;
  state.counters["fill_ms"] = fill * 1e3 / n;
  state.counters["ratio"] = rebuild / fill;
}
BENCHMARK(BM_OverlayMeshOfTheLargestAnswerAgainstFillingVectors)->MinTime(kelvo::testing::bench_min_time(1.0));

}  // namespace
