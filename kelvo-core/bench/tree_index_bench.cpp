// query_radius against a plain linear scan of the same bits (every word of the
// faces, every set bit's centre tested against the radius).
#include <algorithm>
#include <cmath>

#include <benchmark/benchmark.h>
#include <glm/geometric.hpp>

#include "kelvo/core/cube.hpp"
#include "kelvo/base/mix.hpp"
#include "kelvo/core/tree_index.hpp"
#include "kelvo/core/sphere.hpp"

namespace {

// Built on the first call and shared by both benchmarks. They call it before their timed loops, so
// building the index is not measured.
const tree_index::TreeIndex& forest() {
  static const tree_index::TreeIndex idx = [] {
    tree_index::TreeIndex t;
    // About one cell in 40 holds a tree over a band of face 4.
    std::uint64_t s = 1;
    for (std::uint32_t iv = 7000; iv < 9400; ++iv) {
      for (std::uint32_t iu = 7000; iu < 9400; ++iu) {
        // Steps for every cell from a fixed seed, so each run plants the same trees.
        s = kelvo::splitmix(s);
        if (s % 40 == 0) t.set(4, iu, iv);
      }
    }
    return t;
  }();
  return idx;
}

const glm::dvec3 kPoint = sphere::normalise({0.01, -0.02, 1.0});
const std::unordered_set<std::uint64_t> kNone;

void BM_QueryRadius(benchmark::State& state) {
  const auto& idx = forest();
  const double radius = static_cast<double>(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(idx.query_radius(kPoint, radius, kNone));
}
BENCHMARK(BM_QueryRadius)->Arg(5)->Arg(20)->Arg(60);

void BM_LinearScanBaseline(benchmark::State& state) {
  const auto& idx = forest();
  const double radius = static_cast<double>(state.range(0));
  for (auto _ : state) {
    std::size_t found = 0;
    for (std::uint8_t f = 0; f < 6; ++f) {
      auto words = idx.face_words(f);
      for (std::size_t w = 0; w < words.size(); ++w) {
        std::uint64_t bits = words[w];
        while (bits) {
          const int b = __builtin_ctzll(bits);
          bits &= bits - 1;
          // A row is 256 words of 64 cells. Cell (7000, 7000) is bit 24 of word 7000 * 256 + 109,
          // and 109 * 64 + 24 gives 7000 back.
          const std::uint32_t iv = static_cast<std::uint32_t>(w / 256);
          const std::uint32_t iu = static_cast<std::uint32_t>((w % 256) * 64 + static_cast<std::size_t>(b));
          const glm::dvec3 c = cube::pixel_key_dir(cube::pack_key(f, iu, iv));
          // Rounding can push the dot product just past 1, where acos gives NaN and the comparison
          // below would drop a tree right at the point.
          const double angle = std::acos(std::clamp(glm::dot(kPoint, c), -1.0, 1.0));
          found += radius >= angle * 12742.0;
        }
      }
    }
    benchmark::DoNotOptimize(found);
  }
}
// One radius is enough: the scan tests every set bit whatever the radius, which only changes the
// count.
BENCHMARK(BM_LinearScanBaseline)->Arg(20)->Unit(benchmark::kMillisecond);

}  // namespace
