// The economy as the server's loops run it.
//
// BM_SettlementGameDay: a settlement of 200 working villagers through one
// game day (a simulation step per real second at time scale 60, ten job steps
// each), one benchmark iteration per game hour; "ratio" is a game hour's time
// over one pass over the same 200 unit records (their positions at the clock).
//
// BM_JobStep10k: the job step in a steady state of 10,000 working villagers
// (fifty such settlements), each iteration 100 ms of real time (6 game
// seconds); "budget_share" is the step's time over its 100 ms budget.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "kelvo/protocol/tuning.hpp"
#include "kelvo/server/jobs.hpp"
#include "kelvo/server/jobs/transitions.hpp"
#include "kelvo/server/settlement.hpp"
#include "kelvo/server/sim.hpp"
#include "kelvo/testing/bench.hpp"

using namespace server;
using protocol::BuildingKind;
using protocol::JobTarget;
using protocol::Resource;

namespace {

using Clock = std::chrono::steady_clock;

// A point east and north of a base direction, in game units.
Vec3 near(const Vec3& base, double east, double north) {
  const nav::Tangent tb = nav::tangent_basis(base);
  return nav::normalise(base + (tb.east * east + tb.north * north) / nav::PLANET_RADIUS_GU);
}

// Storage never fills and veins never empty: the work goes on all day.
void tune_for_endless_work() {
  balance::Balance b = balance::Balance::defaults();
  b.storage.warehouse = 4'000'000'000u;
  b.storage.town_hall_per_level = {4'000'000'000u};
  tuning::set_base(std::move(b));
}

struct Economy {
  SharedWorld shared{World{WorldSettings{}}};
  nav::NavData nav;
  sim::Hooks hooks = sim::standard_hooks();
  jobs::Handlers handlers = jobs::standard_handlers();
  jobs::StepThreads threads;
  std::uint64_t step_no = 1;

  // `settlements` settlements of `villagers` working villagers each, 1500
  // game units apart along a parallel, each watched by its owner.
  Economy(int settlements, int villagers) {
    tune_for_endless_work();
    World& w = shared.world;
    w.settings.seed = 517194;
    w.time_scale = 60.0;
    auto index = std::make_shared<tree_index::TreeIndex>();
    for (int k = 0; k < settlements; ++k) {
      PlayerId owner{};
      owner[0] = static_cast<std::uint8_t>(k + 1);
      owner[1] = static_cast<std::uint8_t>((k + 1) >> 8);
      const Vec3 c = nav::normalise(Vec3{std::sin(k * 0.12), 0.2, std::cos(k * 0.12)});
      const auto hall = w.add_building(owner, BuildingKind::TownHall, c, 0, {}, {}, true, true, 1.0f, std::nullopt);
      w.home_zones[owner] = HomeZone{c, 140.0};
      w.ensure_settlement(BuildingId{hall.id});
      w.buildings.find(BuildingId{hall.id})->stock = {{Resource::Fish, 100000}, {Resource::Apples, 100000}};
      const auto warehouse = w.add_building(owner, BuildingKind::Warehouse, near(c, 40, 0), 0, {}, {}, true, false, 1, {});
      std::vector<BuildingId> fields;
      for (int f = 0; f < 20; ++f) {
        fields.push_back(BuildingId{w.add_building(owner, BuildingKind::Pasture,
                                                   near(c, -45 + 10.0 * (f % 10), -60 - 10.0 * (f / 10)), 0, {}, {},
                                                   true, false, 1, {}).id});
      }
      const VeinId vein{static_cast<std::uint64_t>(k + 1)};
      w.veins.add(vein, Vein{near(c, -60, 40), 4'000'000'000u, 0});
      for (int i = 0; i < 40; ++i) {
        for (int j = 0; j < 40; ++j) {
          const nav::NavCell cell = nav::cell_of(near(c, 30 + 2.0 * i, 30 + 2.0 * j), nav::FINE_N);
          index->set(cell.face, cell.u, cell.v);
        }
      }
      auto& s = w.sessions.add(owner);
      s.id = owner;
      s.capital = c;
      s.home = w.home_zones[owner];
      s.reported_center = c;
      s.view_height = 300.0f;
      for (int v = 0; v < villagers; ++v) {
        const auto u = w.spawn_unit(owner, protocol::UnitKind::Villager,
                                    protocol::SpherePath::stationary(near(c, (v % 20) - 10.0, (v / 20) - 5.0)));
        const UnitId id{u.id};
        w.settlement_links.link_unit(id, settlement_of(BuildingId{hall.id}));
        JobTarget order = v % 2 == 0   ? JobTarget{JobTarget::WoodCutting{}}
                          : v % 4 == 1 ? JobTarget{JobTarget::Mining{vein.value}}
                                       : JobTarget{JobTarget::Staff{fields[(v / 4) % 20].value, 0}};
        w.apply_unit_command(w.clock, id, owner, order);
      }
      w.settlements.at(settlement_of(BuildingId{hall.id})).population = static_cast<std::uint32_t>(villagers);
      w.settlements.at(settlement_of(BuildingId{hall.id})).live = 1;
      (void)warehouse;
    }
    nav.publish_trees(std::move(index));
    // As after start-up: the fine grid is built (open ground everywhere).
    nav.publish_fine(std::make_shared<nav::FineGrid>());
  }
  ~Economy() { tuning::set_base(balance::Balance::defaults()); }

  void drain() {
    for (auto& [id, s] : shared.world.sessions) {
      while (s.outbox.receiver->try_recv()) {
      }
    }
  }
  // One real second: the simulation step, then ten job steps.
  void second(unsigned processors) {
    sim::step(shared, nav, 1.0, step_no++, hooks);
    for (int k = 0; k < 10; ++k) jobs::step(shared, nav, handlers, processors, &threads);
    drain();
  }
  double record_pass_seconds() {
    const auto t0 = Clock::now();
    double sum = 0.0;
    for (const auto& [id, u] : shared.world.units) {
      sum += u.path.position_at(shared.world.clock, nav::PLANET_RADIUS_GU).position.x;
    }
    benchmark::DoNotOptimize(sum);
    return std::chrono::duration<double>(Clock::now() - t0).count();
  }
};

void BM_SettlementGameDay(benchmark::State& state) {
  Economy e(1, 200);
  double hours = 0.0, baseline = 0.0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    for (int s = 0; s < 60; ++s) e.second(std::thread::hardware_concurrency());
    hours += std::chrono::duration<double>(Clock::now() - t0).count();
    state.PauseTiming();
    baseline += e.record_pass_seconds();
    state.ResumeTiming();
  }
  state.counters["game_hour_ms"] = hours * 1e3 / static_cast<double>(state.iterations());
  state.counters["record_pass_us"] = baseline * 1e6 / static_cast<double>(state.iterations());
  state.counters["ratio"] = hours / baseline;
}

// Argument: the processor count the step is given (0: the machine's); with
// 1 the time is the step's whole processor time.
void BM_JobStep10k(benchmark::State& state) {
  const unsigned processors =
      state.range(0) == 0 ? std::thread::hardware_concurrency() : static_cast<unsigned>(state.range(0));
  Economy e(50, 200);
  // Into the steady state: two game hours of the loops.
  for (int s = 0; s < 120; ++s) e.second(std::thread::hardware_concurrency());
  double job = 0.0;
  std::size_t events = 0;
  for (auto _ : state) {
    state.PauseTiming();
    e.shared.world.clock += 6.0;  // 100 ms of real time at time scale 60
    state.ResumeTiming();
    const auto t0 = Clock::now();
    events += jobs::step(e.shared, e.nav, e.handlers, processors, &e.threads);
    job += std::chrono::duration<double>(Clock::now() - t0).count();
    state.PauseTiming();
    e.drain();
    state.ResumeTiming();
  }
  const double per_step = job / static_cast<double>(state.iterations());
  state.counters["step_ms"] = per_step * 1e3;
  state.counters["events_per_step"] = static_cast<double>(events) / static_cast<double>(state.iterations());
  state.counters["budget_share"] = per_step / 0.1;
}

BENCHMARK(BM_SettlementGameDay)->Iterations(kelvo::testing::bench_iterations(24))->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JobStep10k)->Arg(0)->Arg(1)->Iterations(kelvo::testing::bench_iterations(200))->Unit(benchmark::kMillisecond);

}  // namespace
