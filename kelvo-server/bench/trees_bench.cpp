// The tree index of the sample world built as a first start builds it (rivers
// and ore veins of the world's seed loaded, no cache) against its floor: the
// same six per-face threads each making one pass over the level-6 tiles the
// placement rule reads, reading and decoding every tile and doing the rule's
// arithmetic on the decoded samples alone (the pixel tests, every cell's
// draw, a slope from the neighbouring samples), with no index built and no
// river or vein looked at. "ratio" is the build over the floor.

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include "kelvo/core/atlas.hpp"
#include "kelvo/server/boot.hpp"
#include "kelvo/server/nav/boot.hpp"
#include "kelvo/server/nav/trees.hpp"
#include "kelvo/testing/sample_world.hpp"
#include "kelvo/testing/bench.hpp"
#include "bench_world.hpp"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kSeed = 517194;  // the single-player world's seed

const fs::path& sample_atlas() {
  static const kelvo::testing::SampleWorld world{server_bench::bench_world_options()};
  static const fs::path dir = [] {
    if (!world.made()) std::abort();
    return world.atlas();
  }();
  return dir;
}

// The navigation data as the tree build finds it on a first start.
nav::NavData& prepared() {
  static const std::shared_ptr<nav::NavData> nav = [] {
    ::setenv("KELVO_NO_CACHE", "1", 1);
    const fs::path& atlas = sample_atlas();
    auto n = nav::make_nav_data(atlas);
    nav::build_river_proximity(*n, atlas / "rivers.riv");
    server::SharedWorld world{server::World{server::WorldSettings{}}};
    server::generate_vein_table(atlas, *n, world, kSeed);
    return n;
  }();
  return *nav;
}

// The floor's work on one face; returns the cells that pass.
std::uint64_t floor_face(const fs::path& atlas, std::uint8_t face) {
  const std::uint64_t S = nav::tree_seed_hash(kSeed);
  std::uint64_t passed = 0;
  for (std::uint32_t ty = 0; ty < 64; ++ty) {
    for (std::uint32_t tx = 0; tx < 64; ++tx) {
      const cube::ChunkKey key{tx, ty, face, atlas::SAMPLER_LEVEL};
      const auto biome = tile_format::read_biome_tile(atlas::tile_path(atlas, atlas::Layer::Biome, key));
      if (!biome || !biome->complete()) continue;
      const auto height = tile_format::read_height_tile(atlas::tile_path(atlas, atlas::Layer::Height, key));
      if (!height || !height->complete()) continue;
      const auto& h = height->samples;
      for (std::uint32_t j = 0; j < 64; ++j) {
        for (std::uint32_t k = 0; k < 64; ++k) {
          const std::size_t idx = k + atlas::TILE_EDGE * j;
          const float weight = static_cast<float>(biome->weight[idx]) / 100.0f;
          const std::uint8_t cls = biome->classes[idx];
          if (!(weight > 0.02f) || cls == atlas::WATER_CLASS || cls == atlas::NO_BIOME || !(h[idx] >= 1)) continue;
          const std::size_t e = k < 63 ? idx + 1 : idx, w = k > 0 ? idx - 1 : idx;
          const std::size_t n = j < 63 ? idx + atlas::TILE_EDGE : idx, s = j > 0 ? idx - atlas::TILE_EDGE : idx;
          const double a = std::fabs(static_cast<double>(h[e]) - static_cast<double>(h[w]));
          const double b = std::fabs(static_cast<double>(h[n]) - static_cast<double>(h[s]));
          const bool flat = static_cast<double>(static_cast<float>(std::fmax(a, b) / 4886.49579980971)) <= 0.55;
          const double p = nav::tree_probability(weight);
          for (std::uint32_t c = 0; c < 16; ++c) {
            const nav::NavCell cell{4 * (64 * tx + k) + c % 4, 4 * (64 * ty + j) + c / 4, face};
            passed += flat && p >= nav::tree_draw(cell.key(), S);
          }
        }
      }
    }
  }
  return passed;
}

// FNV-1a over the bytes.
std::uint64_t bytes_digest(const std::vector<std::uint8_t>& bytes) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (std::uint8_t b : bytes) h = (h ^ b) * 0x100000001b3ull;
  return h;
}

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// Build and floor alternate in each iteration, so load on the machine falls
// on both alike.
void BM_TreeIndexBuild(benchmark::State& state) {
  nav::NavData& nav = prepared();
  double build = 0.0, floor = 0.0;
  std::uint64_t trees = 0, passed = 0, digest = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    nav::build_tree_index(nav, kSeed);
    build += seconds_since(t0);
    trees = nav.published_trees()->count();
    digest = bytes_digest(nav.published_trees()->to_bytes());
    nav.publish_trees(nullptr);

    t0 = Clock::now();
    std::array<std::uint64_t, 6> counts{};
    {
      std::vector<std::jthread> threads;
      for (std::uint8_t f = 0; f < 6; ++f) {
        threads.emplace_back([&counts, f] { counts[f] = floor_face(sample_atlas(), f); });
      }
    }
    floor += seconds_since(t0);
    passed = 0;
    for (std::uint64_t c : counts) passed += c;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["build_ms"] = build * 1e3 / n;
  state.counters["floor_ms"] = floor * 1e3 / n;
  state.counters["ratio"] = build / floor;
  state.counters["trees"] = static_cast<double>(trees);
  state.counters["floor_cells"] = static_cast<double>(passed);
  // The cache payload's digest, to compare builds of the index across changes.
  std::fprintf(stderr, "tree index payload digest %016llx\n", static_cast<unsigned long long>(digest));
}

BENCHMARK(BM_TreeIndexBuild)->Unit(benchmark::kMillisecond)->Iterations(kelvo::testing::bench_iterations(6));

}  // namespace
