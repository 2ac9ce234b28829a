// A move order of 500 units on the sample world, 3,000 game units across
// its land (the units stand in a cluster of about 25 units' radius around
// the spawn, the target lies east of it; the path goes over the coarse
// graph).
//
// BM_MoveOrder500: the whole order as the blocking pool runs it (collect,
// slots, grouping, the group searches on up to eight threads, the members'
// derived paths, the apply).
// BM_GroupSearches: the order's group searches on the path threads
// ("parallel_ms") against the same searches on one thread
// ("one_thread_ms"); "ratio" is the first over the second.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

#include "kelvo/server/nav/boot.hpp"
#include "kelvo/server/nav/grid.hpp"
#include "kelvo/server/nav/path.hpp"
#include "kelvo/server/nav/placement.hpp"
#include "kelvo/server/orders/move.hpp"
#include "kelvo/server/orders/paths.hpp"
#include "kelvo/testing/sample_world.hpp"
#include "kelvo/testing/bench.hpp"
#include "bench_world.hpp"

using namespace server;

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kUnits = 500;
constexpr double kDistance = 3000.0;

struct Order {
  std::shared_ptr<nav::NavData> nav;
  Vec3 target{};
  std::vector<Vec3> starts;
};

const Order& order() {
  static const kelvo::testing::SampleWorld world{server_bench::bench_world_options()};
  static const Order o = [] {
    if (!world.made()) std::abort();
    ::setenv("KELVO_NO_CACHE", "1", 1);
    Order o;
    o.nav = nav::make_nav_data(world.atlas());
    nav::build_river_proximity(*o.nav, world.atlas() / "rivers.riv");
    o.nav->veins.set(nav::VeinIndex::build({}));
    nav::build_fine_grid(*o.nav);
    nav::build_coarse_grid(*o.nav);
    const Vec3 spawn = world.spawn();
    o.starts = nav::spiral_positions(*o.nav, spawn, kUnits, 0.56 / nav::PLANET_RADIUS_GU);
    const nav::Tangent tb = nav::tangent_basis(spawn);
    const Vec3 east = nav::normalise(spawn + tb.east * (kDistance / nav::PLANET_RADIUS_GU));
    const auto land = nav::spiral_positions(*o.nav, east, 1, 1.0 / nav::PLANET_RADIUS_GU);
    if (o.starts.size() != kUnits || land.empty()) std::abort();
    o.target = land[0];
    return o;
  }();
  return o;
}

void BM_MoveOrder500(benchmark::State& state) {
  const Order& o = order();
  SharedWorld shared{World{WorldSettings{}}};
  const PlayerId owner{1};
  std::vector<std::uint64_t> ids;
  for (const Vec3& p : o.starts) {
    ids.push_back(shared.world.spawn_unit(owner, protocol::UnitKind::Soldier, protocol::SpherePath::stationary(p)).id);
  }
  for (auto _ : state) {
    // Every order starts from the cluster.
    state.PauseTiming();
    for (std::size_t i = 0; i < ids.size(); ++i) {
      shared.world.units.find(UnitId{ids[i]})->path = protocol::SpherePath::stationary(o.starts[i]);
    }
    const std::uint64_t stamp = shared.world.units.stamp_order(ids);  // as the order's arrival gives it
    state.ResumeTiming();
    move_units_task(shared, *o.nav, owner, ids, o.target, stamp);
  }
  std::size_t walking = 0;
  for (std::uint64_t id : ids) walking += shared.world.units.find(UnitId{id})->path.points.size() > 1;
  state.counters["units_walking"] = static_cast<double>(walking);
}

void BM_GroupSearches(benchmark::State& state) {
  const Order& o = order();
  std::vector<PathRequest> requests;
  for (const auto& group : nav::group_points(o.starts, MAX_GROUPS)) {
    Vec3 sum{0, 0, 0};
    for (std::size_t i : group) sum = sum + o.starts[i];
    requests.push_back({nav::normalise(sum), o.target});
  }
  double parallel = 0.0, one = 0.0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    benchmark::DoNotOptimize(find_paths_parallel(*o.nav, requests));
    parallel += std::chrono::duration<double>(Clock::now() - t0).count();
    t0 = Clock::now();
    benchmark::DoNotOptimize(find_paths_parallel(*o.nav, requests, 1));
    one += std::chrono::duration<double>(Clock::now() - t0).count();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["searches"] = static_cast<double>(requests.size());
  state.counters["threads"] = path_threads_for(requests.size(), std::thread::hardware_concurrency());
  state.counters["parallel_ms"] = parallel * 1e3 / n;
  state.counters["one_thread_ms"] = one * 1e3 / n;
  state.counters["ratio"] = parallel / one;
}

BENCHMARK(BM_MoveOrder500)->Unit(benchmark::kMillisecond)->Iterations(kelvo::testing::bench_iterations(5));
BENCHMARK(BM_GroupSearches)->Unit(benchmark::kMillisecond)->Iterations(kelvo::testing::bench_iterations(5));

}  // namespace
