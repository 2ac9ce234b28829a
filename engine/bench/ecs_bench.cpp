// The ECS against plain vectors over the same data, timed in one run; the
// "ratio" counter is ECS time over vector time.
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "kelvo/engine/app.hpp"

using namespace engine;

namespace {

struct Pos {
  float x = 0, y = 0, z = 0;
};
struct Vel {
  float x = 1, y = 2, z = 3;
};

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// Milliseconds a run of the framework and of the plain-vector baseline, and
// their ratio.
void report(benchmark::State& state, double ecs, double vec) {
  state.counters["ecs_ms"] = benchmark::Counter(ecs * 1e3 / state.iterations());
  state.counters["vector_ms"] = benchmark::Counter(vec * 1e3 / state.iterations());
  state.counters["ratio"] = ecs / vec;
}

void BM_QueryTwoComponents100k(benchmark::State& state) {
  constexpr int N = 100'000;
  World w;
  for (int i = 0; i < N; ++i) w.spawn(Pos{}, Vel{});
  std::vector<Pos> ps(N);
  std::vector<Vel> vs(N);
  double ecs = 0, vec = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    for (auto [p, v] : w.query<Mut<Pos>, const Vel&>()) {
      p->x += v.x;
      p->y += v.y;
      p->z += v.z;
    }
    auto t1 = Clock::now();
    for (std::size_t i = 0; i < ps.size(); ++i) {
      ps[i].x += vs[i].x;
      ps[i].y += vs[i].y;
      ps[i].z += vs[i].z;
    }
    benchmark::DoNotOptimize(ps.data());
    benchmark::ClobberMemory();
    auto t2 = Clock::now();
    ecs += seconds(t0, t1);
    vec += seconds(t1, t2);
  }
  report(state, ecs, vec);
}
BENCHMARK(BM_QueryTwoComponents100k)->Unit(benchmark::kMillisecond);

void BM_SpawnDespawn10kPerFrame(benchmark::State& state) {
  constexpr int N = 10'000;
  App app;
  app.add_systems(Update, [](Commands c, Query<Entity, With<Pos>> existing, Local<bool> odd) {
    if (*odd) {
      for (Entity e : existing) c.despawn(e);
    } else {
      for (int i = 0; i < N; ++i) c.spawn(Pos{}, Vel{});
    }
    *odd = !*odd;
  });
  struct Row {
    Pos p;
    Vel v;
  };
  std::vector<Row> rows;
  double ecs = 0, vec = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    app.update(std::chrono::milliseconds(16));
    app.update(std::chrono::milliseconds(16));
    auto t1 = Clock::now();
    for (int i = 0; i < N; ++i) rows.push_back(Row{});
    benchmark::DoNotOptimize(rows.data());
    rows.clear();
    benchmark::ClobberMemory();
    auto t2 = Clock::now();
    ecs += seconds(t0, t1);
    vec += seconds(t1, t2);
  }
  report(state, ecs, vec);
}
BENCHMARK(BM_SpawnDespawn10kPerFrame)->Unit(benchmark::kMillisecond);

}  // namespace
