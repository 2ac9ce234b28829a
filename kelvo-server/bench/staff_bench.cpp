// Staff assignments in a world of 200,000 units: an order that puts 64
// villagers to work at one building, each given the building's lowest free
// slot.
//
// BM_StaffOrder: the order as the World takes it (the building's staff read
// from the unit table's index) against the baseline in the same run: the
// same 64 slot lookups made by walking every unit of the world, as they were
// before the index (the rest of the order, not timed there, is the same for
// both). walk_over_indexed is the baseline's time over the order's.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "kelvo/protocol/catalogue.hpp"
#include "kelvo/server/nav/cell.hpp"
#include "kelvo/server/state.hpp"

using namespace server;

namespace {

constexpr int kWorldUnits = 200'000;
constexpr int kOrdered = 64;

Vec3 at(double east_gu, double north_gu) {
  return nav::normalise(Vec3{east_gu / nav::PLANET_RADIUS_GU, north_gu / nav::PLANET_RADIUS_GU, 1.0});
}

// The building kind with the most worker slots.
protocol::BuildingKind busiest_kind() {
  protocol::BuildingKind best = protocol::BuildingKind::Warehouse;
  for (std::uint8_t k = 0; k < 12; ++k) {
    const auto kind = static_cast<protocol::BuildingKind>(k);
    if (protocol::building_worker_slots(kind) > protocol::building_worker_slots(best)) best = kind;
  }
  return best;
}

struct StaffWorld {
  World w{WorldSettings{}};
  PlayerId owner{};
  std::uint64_t building = 0;
  std::vector<UnitId> ordered;

  StaffWorld() {
    owner[0] = 1;
    PlayerId others{};
    others[0] = 2;
    building = w.add_building(owner, busiest_kind(), at(0, 0), 0, {}, {}, true, false, 1.0f, std::nullopt).id;
    for (int i = 0; i < kWorldUnits; ++i) {
      (void)w.spawn_unit(others, protocol::UnitKind::Villager, protocol::SpherePath::stationary(at(i % 500, i / 500)));
    }
    for (int i = 0; i < kOrdered; ++i) {
      ordered.push_back(UnitId{w.spawn_unit(owner, protocol::UnitKind::Villager, protocol::SpherePath::stationary(at(0, 1))).id});
    }
  }
};

// The slots the building's staff works, found as before the index: a walk
// over every unit of the world, then the lowest free one.
std::optional<std::uint8_t> free_slot_by_walk(const World& w, std::uint64_t building, UnitId unit,
                                              std::uint32_t slots) {
  std::vector<std::uint8_t> taken;
  for (const auto& [id, other] : w.units) {
    if (id == unit || !other.task) continue;
    if (const auto* s = std::get_if<protocol::JobTarget::Staff>(&other.task->value); s && s->building == building) {
      taken.push_back(s->slot);
    }
  }
  SlotRange range{0, static_cast<std::uint8_t>(std::min<std::uint32_t>(slots, 255))};
  return first_free_slot(range, taken);
}

void BM_StaffOrder(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  StaffWorld sw;
  const std::uint32_t slots = protocol::building_worker_slots(busiest_kind());
  double indexed_s = 0, walk_s = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    for (UnitId u : sw.ordered) {
      auto order = protocol::JobTarget{protocol::JobTarget::Staff{sw.building, 0}};
      benchmark::DoNotOptimize(sw.w.apply_unit_command(1.0, u, sw.owner, order));
    }
    const auto t1 = Clock::now();
    // The baseline reads the same staff the order just made.
    for (UnitId u : sw.ordered) benchmark::DoNotOptimize(free_slot_by_walk(sw.w, sw.building, u, slots));
    const auto t2 = Clock::now();
    indexed_s += std::chrono::duration<double>(t1 - t0).count();
    walk_s += std::chrono::duration<double>(t2 - t1).count();
    state.PauseTiming();
    for (UnitId u : sw.ordered) sw.w.stop_unit(u, sw.owner);
    state.ResumeTiming();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["indexed_us_per_order"] = 1e6 * indexed_s / n;
  state.counters["walk_us_per_order"] = 1e6 * walk_s / n;
  state.counters["walk_over_indexed"] = walk_s / indexed_s;
}
BENCHMARK(BM_StaffOrder)->Unit(benchmark::kMillisecond);

}  // namespace
