// The ECS against plain vectors over the same data, timed in one run; the
// "ratio" counter is ECS time over vector time.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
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

// One spawned entity's values as the plain-vector baselines store them.
struct Row {
  Pos p;
  Vel v;
};

// Milliseconds a run of the measured code and of the plain-vector baseline,
// and their ratio.
void report(benchmark::State& state, double ecs, double vec, const char* measured = "ecs_ms") {
  state.counters[measured] = benchmark::Counter(ecs * 1e3 / state.iterations());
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

// The least any world with generational ids and O(1) lookup by id must do
// for the same frames, written by hand with nothing of the framework: ids
// taken from a free list that already carries their next generation, the
// components written to columns that become the table's, one record store
// per entity to place it and one to free it. No commands, change ticks or
// removal logs. Its ratio is the floor under BM_SpawnDespawn10kPerFrame's.
void BM_SpawnDespawnFloor10k(benchmark::State& state) {
  constexpr std::uint32_t N = 10'000;
  struct alignas(16) Record {
    std::uint32_t generation = 0, alive = 0, table = 0, row = 0;
  };
  struct Id {
    std::uint32_t index, generation;
  };
  std::vector<Record> records;
  std::vector<Id> free_ids;
  std::vector<Id> ids, table_ids, dying;
  std::vector<Pos> pos, table_pos;
  std::vector<Vel> vel, table_vel;
  std::vector<Row> rows;
  double floor = 0, vec = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    // Frame 1: reserve and record, then place.
    const std::size_t reuse = std::min<std::size_t>(N, free_ids.size());
    ids.assign(free_ids.end() - static_cast<std::ptrdiff_t>(reuse), free_ids.end());
    free_ids.resize(free_ids.size() - reuse);
    for (std::size_t k = reuse; k < N; ++k) {
      ids.push_back(Id{static_cast<std::uint32_t>(records.size()), 0});
      records.emplace_back();
    }
    // Sizing the emptied columns writes each spawned value once.
    pos.resize(N);
    vel.resize(N);
    Record* r = records.data();
    for (std::uint32_t i = 0; i < N; ++i) {
      const Id e = ids[i];
      if (r[e.index].generation != e.generation || r[e.index].alive) break;
      r[e.index] = Record{e.generation, 1, 1, i};
    }
    table_ids.swap(ids);
    table_pos.swap(pos);
    table_vel.swap(vel);
    // Frame 2: record every id of the table, then free them.
    dying.assign(table_ids.begin(), table_ids.end());
    std::size_t freed = 0;
    for (const Id e : dying) {
      Record& m = r[e.index];
      if (m.generation == e.generation && m.alive && m.table == 1) {
        m = Record{e.generation + 1, 0, 0, 0};
        free_ids.push_back(Id{e.index, e.generation + 1});
        ++freed;
      }
    }
    if (freed == table_ids.size()) {
      table_ids.clear();
      table_pos.clear();
      table_vel.clear();
    }
    benchmark::DoNotOptimize(free_ids.data());
    benchmark::ClobberMemory();
    auto t1 = Clock::now();
    for (std::uint32_t i = 0; i < N; ++i) rows.push_back(Row{});
    benchmark::DoNotOptimize(rows.data());
    rows.clear();
    benchmark::ClobberMemory();
    auto t2 = Clock::now();
    floor += seconds(t0, t1);
    vec += seconds(t1, t2);
  }
  report(state, floor, vec, "floor_ms");
}
BENCHMARK(BM_SpawnDespawnFloor10k)->Unit(benchmark::kMillisecond);

}  // namespace
