// Live and collapsed settlements: villagers are units only while some player
// watches their settlement, counters otherwise.

#include <algorithm>
#include <cmath>

#include "kelvo/base/log.hpp"
#include "kelvo/base/numeric.hpp"
#include "kelvo/protocol/balance.hpp"
#include "kelvo/server/jobs/access.hpp"
#include "kelvo/server/nav/placement.hpp"
#include "kelvo/server/settlement.hpp"
#include "../world/send.hpp"

namespace server::settlement_counters {

// Lowers a counter by one; an entry at 1 or 0 goes, a missing one stays missing.
template <class Map, class Key>
void lower(Map& m, const Key& k) {
  auto it = m.find(k);
  if (it == m.end()) return;
  if (it->second <= 1) {
    m.erase(it);
  } else {
    --it->second;
  }
}

}  // namespace server::settlement_counters

namespace server {

// Takes one villager off the counters. An empty item stands for a builder or an idle villager
// alike, because counted_assignments lists both that way, so builders go first: with 2 builders
// and 3 idle, five empty items bring both to 0.
void Settlement::release_worker(const std::optional<protocol::JobTarget>& item,
                                std::optional<protocol::Resource> vein_resource) {
  if (!item) {
    if (builders > 0) {
      --builders;
    } else if (idle_villagers > 0) {
      --idle_villagers;
    }
    return;
  }
  if (std::holds_alternative<protocol::JobTarget::WoodCutting>(item->value)) {
    settlement_counters::lower(resource_workers, protocol::Resource::Wood);
  } else if (const auto* m = std::get_if<protocol::JobTarget::Mining>(&item->value)) {
    // A miner is counted twice, under its vein and under the vein's product, so both entries go
    // down together. Staff below are counted by building alone.
    settlement_counters::lower(vein_workers, VeinId{m->vein});
    if (vein_resource) settlement_counters::lower(resource_workers, *vein_resource);
  } else if (std::holds_alternative<protocol::JobTarget::Construction>(item->value)) {
    if (builders > 0) --builders;
  } else if (const auto* b = std::get_if<protocol::JobTarget::Staff>(&item->value)) {
    settlement_counters::lower(building_workers, BuildingId{b->building});
  }
}

}  // namespace server

namespace settlement {

using protocol::JobTarget;
using protocol::Resource;
using server::SharedWorld;
using server::UnitId;
using server::World;

namespace {

constexpr double kSpawnSpacing = 0.64 / 12742.0;

constinit kelvo::log::Logger logger("kelvo_server::settlement");

// The assignments of a collapsed settlement's counted villagers, at most
// `limit` of them in their fixed order: miners by vein id, workers by
// building id with their running slot, wood cutters, then those without a
// job. The counts come from saves and may be large: only the kept items are
// ever built, the total is counted.
std::vector<std::optional<JobTarget>> counted_assignments(const server::Settlement& s, std::size_t limit,
                                                          std::uint64_t& total) {
  std::vector<std::optional<JobTarget>> items;
  total = 0;
  // The total grows by the whole count even when the list is full: with a limit of 100 and counts
  // of 80 and 50, 100 items are built and total is 130. materialise compares the two to know
  // whether anyone is left over.
  auto add = [&](std::uint64_t count, auto&& make) {
    for (std::uint64_t j = 0; j < count && items.size() < limit; ++j) items.push_back(make(j));
    total += count;
  };
  for (const auto& [vein, n] : s.vein_workers) add(n, [&](std::uint64_t) { return JobTarget{JobTarget::Mining{vein.value}}; });
  for (const auto& [b, n] : s.building_workers) {
    // The slot has to fit in eight bits, so from the 256th worker of a building on, all get slot
    // 255.
    add(n, [&](std::uint64_t j) {
      return JobTarget{JobTarget::Staff{b.value, static_cast<std::uint8_t>(std::min<std::uint64_t>(j, 255))}};
    });
  }
  // Wood is the one entry read from resource_workers. The mined resources there are the same
  // villagers as in vein_workers and would be listed twice.
  if (auto wood = s.resource_workers.find(Resource::Wood); wood != s.resource_workers.end()) {
    add(wood->second, [](std::uint64_t) { return JobTarget{JobTarget::WoodCutting{}}; });
  }
  // Widened to 64 bits before adding, so that two large counters cannot wrap.
  add(std::uint64_t{s.idle_villagers} + s.builders, [](std::uint64_t) { return std::optional<JobTarget>{}; });
  return items;
}

}  // namespace

// True when d lies inside at least one circle widened by the margin; no circles give false. The
// test is made on angles because the margin is an angle, and the clamp keeps acos from giving NaN
// for a cosine slightly out of range.
bool near_vision(const std::vector<server::VisionCircle>& vision, const nav::Vec3& d) {
  constexpr double kVisionMargin = 0.01098728614032334;  // 140 game units
  for (const auto& v : vision) {
    if (nav::angle(v.dir, d) <= std::acos(std::clamp(v.cos_min, -1.0, 1.0)) + kVisionMargin) return true;
  }
  return false;
}

// Decides under one shared.with which settlements change state, then changes them afterwards,
// since collapse and materialise open the world themselves. Being seen pushes live_until ahead, so
// a settlement stays live for a while after the last viewer turns away.
void update_liveness(SharedWorld& shared, nav::NavData& nav) {
  std::vector<SettlementId> to_materialise, to_collapse;
  shared.with([&](World& w) {
    const double now = w.clock;
    // std::max alone would let a NaN scale through. The floor keeps the hysteresis above zero when
    // time stands still.
    const double scale = std::isnan(w.time_scale) ? 1e-6 : std::max(w.time_scale, 1e-6);
    // The setting is in real seconds while live_until is in clock seconds: 10 real seconds at a
    // scale of 60 are 600 on the clock.
    const double hysteresis = balance::balance_current().world.live_hysteresis_real_secs * scale;
    const std::vector<server::ViewPoint> viewers = server::player_view_points(w.sessions);
    for (auto& [id, s] : w.settlements) {
      const nav::Vec3 d = nav::normalise(s.centre);
      const bool seen = std::any_of(viewers.begin(), viewers.end(), [&](const server::ViewPoint& v) {
        return nav::dot(v.centre, d) >= server::VIEW_COS && near_vision(v.vision, d);
      });
      if (seen) s.live_until = now + hysteresis;
      // A settlement too large for one call keeps live at 0, so it is listed again on the next
      // call until all its villagers are units.
      if (now < s.live_until && s.live == 0) to_materialise.push_back(id);
      if (s.live == 1 && !(now < s.live_until)) to_collapse.push_back(id);
    }
  });
  for (SettlementId id : to_collapse) collapse(shared, id);
  for (SettlementId id : to_materialise) materialise(shared, nav, id);
}

// Turns counted villagers into units, at most MAX_MATERIALISED_PER_CALL at a time. With a limit of
// 50 and 120 villagers, three calls make 50, 50 and 20 units, and only the third sets live to 1.
// The counters are lowered by each batch, so nobody is both a unit and a number.
void materialise(SharedWorld& shared, nav::NavData& nav, SettlementId sid) {
  // Has to come first: it pays out the time since produced_until by the counters, which are
  // lowered below.
  produce(shared, nav, sid);
  shared.with([&](World& w) {
    auto it = w.settlements.find(sid);
    if (it == w.settlements.end() || it->second.live == 1) return;
    const double now = w.clock;
    server::Settlement& s = it->second;
    const nav::Vec3 d = nav::normalise(s.centre);
    std::uint64_t total = 0;
    const auto kept = counted_assignments(s, MAX_MATERIALISED_PER_CALL, total);
    if (total == 0) {
      s.live = 1;
      return;
    }
    for (const auto& item : kept) {
      std::optional<Resource> vein_resource;
      if (const auto* m = item ? std::get_if<JobTarget::Mining>(&item->value) : nullptr) {
        // The settlement knows only vein ids, so the product is looked up here. For a vein that is
        // gone, only the vein's own counter is lowered.
        if (const server::Vein* v = w.veins.find(server::VeinId{m->vein})) {
          vein_resource = server::vein_product(v->kind);
        }
      }
      s.release_worker(item, vein_resource);
    }
    const protocol::BuildingRecord* hall = w.buildings.find(server::town_hall_of(sid));
    const float heading = hall != nullptr ? hall->heading : 0.0f;
    const nav::Vec3 base = jobs::town_hall_door_point(nav, d, heading);
    const auto positions = nav::spiral_positions(nav, base, 2 * kept.size() + 2, kSpawnSpacing);
    const server::PlayerId owner = s.owner;
    std::vector<protocol::UnitRecord> records;
    for (std::size_t k = 0; k < kept.size(); ++k) {
      // When fewer positions come back than there are villagers, the rest stand at the door point
      // itself.
      const nav::Vec3 p = sphere::normalise_or_zero(k < positions.size() ? positions[k] : base);
      protocol::UnitRecord u = w.spawn_unit(owner, protocol::UnitKind::Villager, protocol::SpherePath::stationary(p));
      const UnitId id{u.id};
      w.settlement_links.link_unit(id, sid);
      if (kept[k]) {
        protocol::JobTarget order = *kept[k];
        // The record given back by the command replaces the spawned one, so that the broadcast
        // below shows the villager with its order. If none comes back, the spawned record is sent.
        if (auto given = w.apply_unit_command(now, id, owner, order)) u = std::move(*given);
      }
      records.push_back(std::move(u));
    }
    // spawn_unit and apply_unit_command leave the settlement table alone.
    server::Settlement& after = w.settlements.at(sid);
    // This batch held everyone, so whatever the counters still show is a leftover, such as the
    // product count of a miner whose vein is gone.
    if (total <= MAX_MATERIALISED_PER_CALL) {
      after.live = 1;
      after.vein_workers.clear();
      after.building_workers.clear();
      after.resource_workers.clear();
      after.builders = 0;
      after.idle_villagers = 0;
    }
    w.settlement_links.mark_dirty(sid);
    w.broadcast_units(records);
    logger->debug("insediamento {}: {} popolani materializzati", sid, records.size());
  });
}

// The reverse of materialise: counts the settlement's villagers by task, removes their units and
// stores the counts. A settlement already at live 0 is left alone, as its counters are the real
// state and would be overwritten.
void collapse(SharedWorld& shared, SettlementId sid) {
  shared.with([&](World& w) {
    auto it = w.settlements.find(sid);
    if (it == w.settlements.end() || it->second.live == 0) return;
    // A copy: the loop below unlinks them.
    const std::set<UnitId> ids = w.settlement_links.units_of(sid);
    std::map<server::VeinId, std::uint32_t> veins;
    std::map<server::BuildingId, std::uint32_t> buildings;
    std::map<Resource, std::uint32_t> resources;
    std::uint32_t builders = 0, idle = 0;
    std::vector<UnitId> removed;
    auto count = [](auto& m, const auto& k) { m[k] = kelvo::saturating_add(m[k], 1u); };
    for (UnitId id : ids) {
      const protocol::UnitRecord* u = w.units.find(id);
      if (u == nullptr) {
        // A link whose unit no longer exists is dropped and not counted.
        w.settlement_links.unlink_unit(id);
        continue;
      }
      if (u->kind != protocol::UnitKind::Villager) continue;
      if (protocol::BuildingRecord* hall = w.buildings.find(server::town_hall_of(sid))) {
        for (const auto& g : u->carried) {
          // Carried goods go to the town hall as far as they fit, and the rest goes with the unit:
          // with room for 5, a load of 8 leaves 5. The room is worked out anew for each good
          // because the one before has used some.
          const std::uint32_t put = std::min(g.amount, server::storage_free(*hall));
          hall->stock.add(g.resource, put);
        }
      }
      if (!u->task) {
        idle = kelvo::saturating_add(idle, 1u);
      } else if (std::holds_alternative<JobTarget::WoodCutting>(u->task->value)) {
        count(resources, Resource::Wood);
      } else if (const auto* m = std::get_if<JobTarget::Mining>(&u->task->value)) {
        count(veins, server::VeinId{m->vein});
        if (const server::Vein* v = w.veins.find(server::VeinId{m->vein})) {
          count(resources, server::vein_product(v->kind));
        }
      } else if (std::holds_alternative<JobTarget::Construction>(u->task->value)) {
        builders = kelvo::saturating_add(builders, 1u);
      } else if (const auto* b = std::get_if<JobTarget::Staff>(&u->task->value)) {
        count(buildings, server::BuildingId{b->building});
      }
      // The task and the load are read above, before the record is removed.
      w.remove_unit(id);
      removed.push_back(id);
    }
    server::Settlement& s = it->second;
    s.vein_workers = std::move(veins);
    s.building_workers = std::move(buildings);
    s.resource_workers = std::move(resources);
    s.builders = builders;
    s.idle_villagers = idle;
    // Counts every villager removed, also one whose task fits none of the counters.
    s.population = static_cast<std::uint32_t>(removed.size());
    s.live = 0;
    // The counters start working now. With an older time, produce would pay them for the stretch
    // in which the villagers were units.
    s.produced_until = w.clock;
    w.settlement_links.mark_dirty(sid);
    for (auto run : server::runs_of<UnitId>(removed, server::detail::UNIT_IDS_PER_MSG)) {
      protocol::ServerMsg::UnitsGone gone{};
      for (UnitId id : run) gone.ids.push_back(id.value);
      w.broadcast(protocol::ServerMsg{std::move(gone)});
    }
    logger->debug("insediamento {}: {} popolani collassati in contatori", sid, removed.size());
  });
}

}  // namespace settlement
