// Path queries against a plain Dijkstra over the same cells, neighbours and
// walkability: the ratio of the two in one run shows what the heuristic, the
// corridor and the exact heap buy.

#include <benchmark/benchmark.h>

#include <memory>
#include <queue>
#include <unordered_map>

#include "kelvo/server/nav/grid.hpp"
#include "kelvo/server/nav/path.hpp"
#include "kelvo/server/nav/search.hpp"

using namespace nav;

namespace {

Vec3 on_face(double east_gu, double north_gu) {
  return normalise(Vec3{east_gu / PLANET_RADIUS_GU, north_gu / PLANET_RADIUS_GU, 1.0});
}

// Ground with a lake in the middle of face +z and another on the edge between
// faces +z and +x.
NavData& world() {
  static NavData* nav = [] {
    auto* n = new NavData;
    auto g = std::make_unique<FineGrid>();
    stamp_disc(*g, on_face(0, 0), 40.0);
    stamp_disc(*g, normalise(Vec3{1, 0.05, 1}), 30.0);
    n->publish_fine(std::shared_ptr<const FineGrid>(std::move(g)));
    return n;
  }();
  return *nav;
}

struct Route {
  Vec3 a, b;
};
const Route kAcrossFace{on_face(-90, 3), on_face(90, -3)};                          // 180 units, plain fine route
const Route kAcrossEdge{normalise(Vec3{0.93, 0.05, 1.0}), normalise(Vec3{1.0, 0.05, 0.93})};  // over the face edge

// Dijkstra with the library's priority queue, no heuristic, no corridor.
std::size_t dijkstra(const NavData& nav, const NavCell& s, const NavCell& g) {
  const WalkContext ctx(nav);
  using Item = std::pair<double, std::uint64_t>;
  std::priority_queue<Item, std::vector<Item>, std::greater<>> open;
  std::unordered_map<std::uint64_t, double> dist;
  dist[s.key()] = 0;
  open.push({0, s.key()});
  std::size_t settled = 0;
  while (!open.empty()) {
    auto [d, k] = open.top();
    open.pop();
    if (d > dist[k]) continue;
    ++settled;
    if (k == g.key()) break;
    const NavCell c = NavCell::from_key(k);
    const Vec3 W = cell_center(c, FINE_N);
    const auto nb = neighbor_cells(c, W, FINE_N);
    for (int i = 0; i < 8; ++i) {
      if (!nb[i] || !ctx.is_walkable(*nb[i])) continue;
      if ((i & 1) && !(nb[i - 1] && ctx.is_walkable(*nb[i - 1]) && nb[(i + 1) & 7] && ctx.is_walkable(*nb[(i + 1) & 7])))
        continue;
      const double nd = d + angle(W, cell_center(*nb[i], FINE_N));
      auto [it, fresh] = dist.try_emplace(nb[i]->key(), nd);
      if (!fresh && !(nd < it->second)) continue;
      it->second = nd;
      open.push({nd, nb[i]->key()});
    }
  }
  return settled;
}

void BM_FindPath(benchmark::State& st, Route r) {
  NavData& nav = world();
  for (auto _ : st) benchmark::DoNotOptimize(find_path(nav, r.a, r.b));
}

void BM_Dijkstra(benchmark::State& st, Route r) {
  NavData& nav = world();
  const NavCell s = cell_of(r.a, FINE_N), g = cell_of(r.b, FINE_N);
  for (auto _ : st) benchmark::DoNotOptimize(dijkstra(nav, s, g));
}

BENCHMARK_CAPTURE(BM_FindPath, across_face, kAcrossFace)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Dijkstra, across_face, kAcrossFace)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FindPath, across_edge, kAcrossEdge)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Dijkstra, across_edge, kAcrossEdge)->Unit(benchmark::kMillisecond);

}  // namespace
