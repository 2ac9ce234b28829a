// The one-second step with 10,000 walking units and 64 players: every unit's
// event falls due once per step and its update goes to whoever sees it,
// against copying the same records once.

#include <benchmark/benchmark.h>

#include <random>

#include "kelvo/server/sim.hpp"

using namespace server;

namespace {

constexpr int kUnits = 10000;
constexpr int kPlayers = 64;

// Three independent normal draws have no preferred direction, so the normalised vector is uniform
// over the sphere; uniform draws from a cube would crowd its corners.
Vec3 random_dir(std::mt19937_64& rng) {
  std::normal_distribution<double> n;
  return nav::normalise(Vec3{n(rng), n(rng), n(rng)});
}

struct Fixture {
  SharedWorld sw{World{WorldSettings{}}};
  nav::NavData nav;
  sim::Hooks hooks;
  Fixture() {
    // The fixed seed gives both benchmarks the same world on each run.
    std::mt19937_64 rng(11);
    World& w = sw.world;
    for (int p = 0; p < kPlayers; ++p) {
      PlayerId id{};
      id[0] = static_cast<std::uint8_t>(p);
      auto& s = w.sessions.add(id);
      s.id = id;
      s.reported_center = random_dir(rng);
      s.view_height = 600.0f;
      s.vision = {VisionCircle{{1, 0, 0}, -2.0}};
    }
    for (std::uint64_t u = 1; u <= kUnits; ++u) {
      protocol::UnitRecord r;
      r.id = u;
      // Matches the first id byte of the players above: unit 64 belongs to player 0, unit 65 to
      // player 1.
      r.owner[0] = static_cast<std::uint8_t>(u % kPlayers);
      const Vec3 a = random_dir(rng);
      // The end point lies at most about 0.002 radians from the start.
      r.path.points = {a, nav::normalise(a + random_dir(rng) * 0.002)};
      r.task = protocol::JobTarget{protocol::JobTarget::Mining{1}};
      w.units.insert(r);
    }
    w.restore_schedule(0);
    // Re-arms each popped event one second past the clock. The new time must be later than the
    // clock, or the loop would pop the same events forever.
    hooks.tick = [](World& world) {
      std::vector<protocol::UnitRecord> due;
      while (auto e = world.pop_due_event(world.clock)) {
        world.set_job_phase(e->id, JobPhase::Work, 3, world.clock + 1.0);
      }
    };
  }
  // Empties every outbox so that messages don't pile up from one iteration to the next.
  void drain() {
    for (auto& [id, s] : sw.world.sessions)
      while (s.outbox.receiver->try_recv()) {
      }
  }
};

void BM_SimStep(benchmark::State& st) {
  Fixture f;
  std::uint64_t n = 1;
  for (auto _ : st) {
    sim::step(f.sw, f.nav, 1.0, n++, f.hooks);
    // Draining is kept out of the measured time.
    st.PauseTiming();
    f.drain();
    st.ResumeTiming();
  }
}

void BM_CopyUnitRecords(benchmark::State& st) {
  Fixture f;
  for (auto _ : st) {
    std::vector<protocol::UnitRecord> copy;
    // Reserving first keeps reallocation out of the copy's cost.
    copy.reserve(kUnits);
    for (const auto& [id, u] : f.sw.world.units) copy.push_back(u);
    benchmark::DoNotOptimize(copy.data());
  }
}

BENCHMARK(BM_SimStep)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyUnitRecords)->Unit(benchmark::kMillisecond);

}  // namespace
