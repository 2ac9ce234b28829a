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

constexpr int kSpawnN = 10'000;

// Frames of an app whose one system spawns kSpawnN entities through commands
// on one frame and despawns them on the next.
struct SpawnDespawnApp {
  App app;
  SpawnDespawnApp() {
    app.add_systems(Update, [](Commands c, Query<Entity, With<Pos>> existing, Local<bool> odd) {
      if (*odd) {
        for (Entity e : existing) c.despawn(e);
      } else {
        for (int i = 0; i < kSpawnN; ++i) c.spawn(Pos{}, Vel{});
      }
      *odd = !*odd;
    });
  }
  // One spawning frame and one despawning frame.
  void frames() {
    app.update(std::chrono::milliseconds(16));
    app.update(std::chrono::milliseconds(16));
  }
};

// The least any world with generational ids and O(1) lookup by id must do
// for the same frames, written by hand with nothing of the framework: ids
// taken from a free list that already carries their next generation, the
// components written to columns that become the table's, one record store
// per entity to place it and one to free it. No commands, change ticks or
// removal logs.
class SpawnDespawnFloor {
 public:
  // One spawning frame and one despawning frame.
  void frames() {
    constexpr std::uint32_t N = kSpawnN;
    // Frame 1: reserve and record, then place.
    const std::size_t reuse = std::min<std::size_t>(N, free_ids_.size());
    ids_.assign(free_ids_.end() - static_cast<std::ptrdiff_t>(reuse), free_ids_.end());
    free_ids_.resize(free_ids_.size() - reuse);
    for (std::size_t k = reuse; k < N; ++k) {
      ids_.push_back(Id{static_cast<std::uint32_t>(records_.size()), 0});
      records_.emplace_back();
    }
    // Sizing the emptied columns writes each spawned value once.
    pos_.resize(N);
    vel_.resize(N);
    Record* r = records_.data();
    for (std::uint32_t i = 0; i < N; ++i) {
      const Id e = ids_[i];
      if (r[e.index].generation != e.generation || r[e.index].alive) break;
      r[e.index] = Record{e.generation, 1, 1, i};
    }
    table_ids_.swap(ids_);
    table_pos_.swap(pos_);
    table_vel_.swap(vel_);
    // Frame 2: record every id of the table, then free them.
    dying_.assign(table_ids_.begin(), table_ids_.end());
    std::size_t freed = 0;
    for (const Id e : dying_) {
      Record& m = r[e.index];
      if (m.generation == e.generation && m.alive && m.table == 1) {
        m = Record{e.generation + 1, 0, 0, 0};
        free_ids_.push_back(Id{e.index, e.generation + 1});
        ++freed;
      }
    }
    if (freed == table_ids_.size()) {
      table_ids_.clear();
      table_pos_.clear();
      table_vel_.clear();
    }
    benchmark::DoNotOptimize(free_ids_.data());
    benchmark::ClobberMemory();
  }

 private:
  struct alignas(16) Record {
    std::uint32_t generation = 0, alive = 0, table = 0, row = 0;
  };
  struct Id {
    std::uint32_t index, generation;
  };
  std::vector<Record> records_;
  std::vector<Id> free_ids_;
  std::vector<Id> ids_, table_ids_, dying_;
  std::vector<Pos> pos_, table_pos_;
  std::vector<Vel> vel_, table_vel_;
};

// The plain-vector baseline of the spawn benchmarks: kSpawnN rows appended
// to a vector that keeps its room.
void vector_rows(std::vector<Row>& rows) {
  for (int i = 0; i < kSpawnN; ++i) rows.push_back(Row{});
  benchmark::DoNotOptimize(rows.data());
  rows.clear();
  benchmark::ClobberMemory();
}

// A run of `frames` (an object with frames()) against the plain-vector
// baseline, each iteration timing one and then the other.
template <class Frames>
void against_vector(benchmark::State& state, Frames& frames, const char* measured) {
  std::vector<Row> rows;
  double measured_s = 0, vec = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    frames.frames();
    auto t1 = Clock::now();
    vector_rows(rows);
    auto t2 = Clock::now();
    measured_s += seconds(t0, t1);
    vec += seconds(t1, t2);
  }
  report(state, measured_s, vec, measured);
}

void BM_SpawnDespawn10kPerFrame(benchmark::State& state) {
  SpawnDespawnApp ecs_app;
  against_vector(state, ecs_app, "ecs_ms");
}
BENCHMARK(BM_SpawnDespawn10kPerFrame)->Unit(benchmark::kMillisecond);

// Its ratio is the floor under BM_SpawnDespawn10kPerFrame's.
void BM_SpawnDespawnFloor10k(benchmark::State& state) {
  SpawnDespawnFloor hand;
  against_vector(state, hand, "floor_ms");
}
BENCHMARK(BM_SpawnDespawnFloor10k)->Unit(benchmark::kMillisecond);

// The ECS's frames against the floor's in one run: blocks of each in turn,
// so that both see the same load on the machine (two benchmarks run a
// second apart need not), and long enough that each block runs with its own
// data in the caches, as the two benchmarks above do. "vs_floor" is ECS time
// over floor time.
void BM_SpawnDespawnVsFloor10k(benchmark::State& state) {
  constexpr int kBlock = 16;
  SpawnDespawnApp ecs_app;
  SpawnDespawnFloor hand;
  // A block of each before the timing: the first frames size every column.
  for (int k = 0; k < kBlock; ++k) {
    ecs_app.frames();
    hand.frames();
  }
  double ecs = 0, floor = 0;
  int ecs_frames = 0, floor_frames = 0, in_block = 0;
  bool ecs_turn = true;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    if (ecs_turn) {
      ecs_app.frames();
      ecs += seconds(t0, Clock::now());
      ++ecs_frames;
    } else {
      hand.frames();
      floor += seconds(t0, Clock::now());
      ++floor_frames;
    }
    if (++in_block == kBlock) {
      in_block = 0;
      ecs_turn = !ecs_turn;
    }
  }
  if (ecs_frames == 0 || floor_frames == 0) return;
  const double ecs_ms = ecs * 1e3 / ecs_frames, floor_ms = floor * 1e3 / floor_frames;
  state.counters["ecs_ms"] = ecs_ms;
  state.counters["floor_ms"] = floor_ms;
  state.counters["vs_floor"] = ecs_ms / floor_ms;
}
BENCHMARK(BM_SpawnDespawnVsFloor10k)->Unit(benchmark::kMillisecond);

}  // namespace
