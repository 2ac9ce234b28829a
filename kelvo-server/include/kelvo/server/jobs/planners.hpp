#pragma once
// The job planners: where a villager walks next. Each reads what it needs
// under the World lock, releases it for the tree queries, access points and
// path searches, and takes it again to apply its result only when the unit's
// generation is unchanged (a new order or a stop in between wins).

#include <cstdint>
#include <vector>

#include "kelvo/server/nav/data.hpp"
#include "kelvo/server/order.hpp"
#include "kelvo/server/state.hpp"

namespace jobs {

// The storage buildings the supply and warehouse searches list, each with its
// kind (tag1), and the offers of a supply search: one per candidate and
// needed resource it holds (tag0: the resource). Both are job candidates, so
// that sort_by_angle puts them nearest first.
using SupplyCandidate = server::JobCandidate;
using SupplyOffer = server::JobCandidate;

// A supply trip: the nearest reachable storage building of the owner that
// holds what the job's site needs (a construction site's missing goods, or a
// worked building's inputs).
void find_supply(server::SharedWorld& world, nav::NavData& nav, server::UnitId unit);
// The walk to the work place: a vein's stand point, the unit's work slot, or
// a tree it chooses (or the one its order named), inside its territory.
void go_to_work(server::SharedWorld& world, nav::NavData& nav, server::UnitId unit);
// The walk with gathered goods to the nearest reachable storage building.
void go_to_warehouse(server::SharedWorld& world, nav::NavData& nav, server::UnitId unit);
// The walk with loaded materials to the job's construction site.
void go_to_site(server::SharedWorld& world, nav::NavData& nav, server::UnitId unit);

// The wait after `failures_before` consecutive failures: base x 2^min(f, 16),
// at most `cap` (a comparison that is no number gives the product).
double retry_delay(double base, std::uint32_t failures_before, double cap);

// The buildings that pass a filter, as candidates: those of the tiles within
// about 96 game units of a point, else within 384, else every building in id
// order.
template <class Filter>
std::vector<SupplyCandidate> nearby_candidates(const server::World& w, const nav::Vec3& point, Filter&& pass);

}  // namespace jobs

template <class Filter>
std::vector<jobs::SupplyCandidate> jobs::nearby_candidates(const server::World& w, const nav::Vec3& point,
                                                            Filter&& pass) {
  std::vector<SupplyCandidate> out;
  auto take = [&](server::BuildingId id) {
    const protocol::BuildingRecord* b = w.buildings.find(id);
    if (b == nullptr || !pass(*b)) return;
    out.push_back({id, nav::normalise(b->position), 0, static_cast<std::uint8_t>(b->kind)});
  };
  for (double radius : {96.0, 384.0}) {
    for (server::BuildingId id : w.buildings.building_tiles().query_around(point, radius)) take(id);
    if (!out.empty()) return out;
  }
  for (const auto& [id, b] : w.buildings) take(id);
  return out;
}
