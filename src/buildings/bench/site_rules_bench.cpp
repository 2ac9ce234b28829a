// The cost of the site rules the placement ghost runs every frame: the kind
// with the largest footprint of the sample world's composites at one valid
// site (every rule runs to its end), against the same number of
// atlas::sample_biome calls at that site ("ratio": rules over samples).

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

#include "buildings/site_rules.hpp"
#include "kelvo/base/file.hpp"
#include "kelvo/core/sphere.hpp"
#include "kelvo/core/tile_format.hpp"
#include "kelvo/testing/temp_dir.hpp"
#include "planet/tree_points.hpp"
#include "veins/registry.hpp"
#include "worldgen/composites.hpp"

namespace {

using namespace game::buildings;
using Clock = std::chrono::steady_clock;

// The one tile the bench atlas holds. The site is its centre, so the heights and biomes written
// for it are what the rules read there.
constexpr cube::ChunkKey TILE{32, 32, 0, 6};
// Calls timed between two clock readings, which spreads the cost of reading the clock over 200
// calls. Both loops use the same count, so the ratio compares call with call.
constexpr int ROUNDS = 200;

// Members are destroyed in reverse order, so `dir` stands first: the atlas goes away before the
// directory it was opened on.
struct BenchWorld {
  kelvo::testing::TempDir dir{"kelvo-site-rules-bench"};
  std::unique_ptr<atlas::Atlas> atlas;
  footprint::Footprints footprints;
  BuildingRegistry buildings;
  game::veins::VeinRegistry veins;
  protocol::BuildingKind widest = protocol::BuildingKind::Warehouse;
  glm::dvec3 site = cube::cell_center_dir(TILE);

  BenchWorld() {
    (void)worldgen::write_composites(dir.path() / "assets");
    footprints = footprint::load_all(dir.path() / "assets");
    for (const protocol::BuildingKind k : protocol::ALL_BUILDING_KINDS) {
      // On a tie the kind met first stays, and Warehouse stays unless another reaches further.
      if (footprint_reach(footprints, k) > footprint_reach(footprints, widest)) widest = k;
    }
    // Flat grass at 300 m with 2 % weight: a valid site for every kind.
    atlas::HeightTile h;
    h.samples.assign(atlas::TILE_SAMPLES, 300);
    h.min = h.max = 300;
    atlas::BiomeTile b;
    b.classes.assign(atlas::TILE_SAMPLES, 3);
    b.weight.assign(atlas::TILE_SAMPLES, 2);
    const auto root = dir.path() / "atlas";
    const auto hp = atlas::tile_path(root, atlas::Layer::Height, TILE);
    const auto bp = atlas::tile_path(root, atlas::Layer::Biome, TILE);
    std::filesystem::create_directories(hp.parent_path());
    std::filesystem::create_directories(bp.parent_path());
    (void)kelvo::write_file_atomic(hp, tile_format::to_envelope(h));
    (void)kelvo::write_file_atomic(bp, tile_format::to_envelope(b));
    atlas = std::make_unique<atlas::Atlas>(root);
    // A settlement's worth of buildings and veins around, none close enough
    // to refuse the site.
    const sphere::LocalFrame f = sphere::local_frame(site);
    // Kinds take turns. The first offset runs from 60 to 119 units and the second cycles through 0
    // to 6; the factor of one over the radius turns ground units into steps on the unit sphere.
    for (std::uint64_t i = 0; i < 60; ++i) {
      protocol::BuildingRecord r;
      r.id = i + 1;
      r.kind = protocol::ALL_BUILDING_KINDS[i % protocol::BUILDING_KIND_COUNT];
      r.position = sphere::step_from(site, f, 60.0 + static_cast<double>(i), static_cast<double>(i % 7),
                                     1.0 / sphere::PLANET_RADIUS);
      buildings.records.emplace(r.id, r);
    }
    // Forty veins in a row on the opposite side: the first offset stays at -40 while the second
    // runs from -20 to 19.
    for (std::uint64_t i = 0; i < 40; ++i) {
      const glm::dvec3 at = sphere::step_from(site, f, -40.0, static_cast<double>(i) - 20.0,
                                              1.0 / sphere::PLANET_RADIUS);
      const game::veins::VeinId id{i + 1};
      veins.veins.emplace(id, ::veins::Vein{i + 1, ::veins::VeinKind::Stone, at, 100, 1});
      // The id is also filed under the cell of the vein's own position; a lookup by cell would
      // miss a vein entered in `veins` alone.
      veins.cells[game::veins::vein_cell(at)].push_back(id);
    }
  }
  SiteWorld world() const {
    return SiteWorld{*atlas, nullptr, planet::tree_seed_hash(517194), footprints, buildings, veins};
  }
};

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

void BM_SiteRulesOfTheWidestKindAgainstBiomeSamples(benchmark::State& state) {
  // Static, because the library may call this function several times while it settles the
  // iteration count; the files are then written and loaded once.
  static BenchWorld w;
  const SiteWorld world = w.world();
  if (!site_valid(world, w.widest, w.site)) {
    state.SkipWithError("the bench site is not valid: not every rule would run");
    return;
  }
  double rules = 0.0, samples = 0.0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    // Handing each result to DoNotOptimize keeps the compiler from dropping calls whose answer is
    // not used.
    for (int i = 0; i < ROUNDS; ++i) benchmark::DoNotOptimize(site_valid(world, w.widest, w.site));
    const auto t1 = Clock::now();
    for (int i = 0; i < ROUNDS; ++i) benchmark::DoNotOptimize(atlas::sample_biome(*w.atlas, w.site));
    const auto t2 = Clock::now();
    rules += seconds(t0, t1);
    samples += seconds(t1, t2);
  }
  // Total seconds become microseconds per call: 0.02 s over 10 iterations is 2,000 calls, so 10
  // us.
  state.counters["rules_us"] = rules / static_cast<double>(state.iterations() * ROUNDS) * 1e6;
  state.counters["samples_us"] = samples / static_cast<double>(state.iterations() * ROUNDS) * 1e6;
  state.counters["ratio"] = rules / samples;
  state.counters["reach"] = footprint_reach(w.footprints, w.widest);
  state.SetLabel(std::string(protocol::building_kind_name(w.widest)));
}
BENCHMARK(BM_SiteRulesOfTheWidestKindAgainstBiomeSamples)->Unit(benchmark::kMillisecond);

}  // namespace
