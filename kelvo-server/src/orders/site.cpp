#include "kelvo/server/orders/site.hpp"

#include <cmath>
#include <optional>

#include "kelvo/base/log.hpp"
#include "kelvo/core/calendar.hpp"
#include "kelvo/core/sphere.hpp"
#include "kelvo/protocol/balance.hpp"
#include "kelvo/protocol/catalogue.hpp"
#include "kelvo/server/nav/path.hpp"
#include "kelvo/server/nav/placement.hpp"
#include "kelvo/server/nav/region.hpp"
#include "kelvo/server/orders/common.hpp"
#include "kelvo/server/orders/site_checks.hpp"

namespace server {

namespace {

constinit kelvo::log::Logger logger("kelvo_server::orders");

// A unit whose stored route may cross the new building, as read under the
// first lock: its route and its order generation tell later whether another
// order came meanwhile.
struct Candidate {
  UnitId id{};
  Vec3 position{};
  Vec3 destination{};
  protocol::UnitKind kind = protocol::UnitKind::Villager;
  protocol::SpherePath path;
  std::uint64_t generation = 0;
};

struct NewRoute {
  UnitId id{};
  std::vector<Vec3> points;
  std::vector<std::uint64_t> cells;
  double start = 0.0;
  double speed = 0.0;
  double length = 0.0;
  // The route and generation the detour was found for.
  protocol::SpherePath replaces;
  std::uint64_t generation = 0;
};

// The planning state a re-routed job holder returns to when it cannot walk:
// a builder plans its next supply or site trip, every other worker its next
// trip to work or to a warehouse.
JobPhase replanning_phase(const JobState& job, bool carrying) {
  if (job_kind(job.assignment) == JobKind::Construction) return carrying ? JobPhase::PlanSite : JobPhase::PlanSupply;
  return carrying ? JobPhase::PlanWarehouse : JobPhase::PlanWork;
}

}  // namespace

std::unordered_set<std::uint64_t> felled_trees_near(const World& w, const Vec3& point, double radius) {
  const double regrow = balance::balance_current().world.tree_regrow_days * calendar::DAY_SECS;
  std::unordered_set<std::uint64_t> out;
  for (TreeId id : w.felled_trees.felled_tiles().query_around(point, radius)) {
    const auto t = w.felled_trees.time_of(id);
    if (t && (std::isinf(*t) || w.clock - *t < regrow)) out.insert(id.value);
  }
  return out;
}

void place_building_task(SharedWorld& world, nav::NavData& nav, const PlayerId& sender,
                         protocol::ClientMsg::PlaceBuilding order) {
  run_order_task("cantiere", [&] {
    // No refusal text exists for a place or rotation that is no number.
    if (!is_direction(order.position) || !std::isfinite(order.heading)) return;
    const Vec3 site = sphere::normalise(order.position);
    const protocol::BuildingKind kind = order.kind;
    const double site_radius = SITE_MARGIN + nav::footprint_radius(nav, kind);

    // First lock: the game, the territory, the seed and the trees that fell.
    bool started = false;
    SiteRefusal refusal;
    std::uint64_t seed = 0;
    std::unordered_set<std::uint64_t> felled;
    world.with([&](World& w) {
      if (!w.started) return;
      started = true;
      if (order.points.size() > MAX_OUTLINE_POINTS) {
        refusal = OUTLINE_TOO_LONG;
        return;
      }
      seed = w.settings.seed;
      felled = felled_trees_near(w, site, site_radius);
      refusal = check_site_territory(w, sender, kind, site);
    });
    if (!started) return;
    if (refusal) return send_refusal(world, sender, *refusal);

    // The terrain, without the lock.
    if (const auto reason = check_site_terrain(nav, seed, kind, site, felled)) {
      return send_refusal(world, sender, *reason);
    }
    std::vector<std::uint64_t> cells = nav::footprint_cells(nav, site, order.heading, kind);
    const SiteYield yield = site_crop_yield(nav, kind, site);
    const bool free = protocol::building_build_cost(kind).empty();

    // Second lock: the clearance again another order may have taken, and the
    // building itself in the same section.
    const auto building = world.with([&](World& w) -> std::optional<protocol::BuildingRecord> {
      if (!w.started) return std::nullopt;
      if (const auto reason = check_site_clearance(w, nav, kind, site)) {
        refuse(w, sender, *reason);
        return std::nullopt;
      }
      auto b = w.add_building(sender, kind, site, order.heading, std::move(order.points), cells, free, false,
                              yield.factor, yield.crop);
      if (kind == protocol::BuildingKind::TownHall) w.ensure_settlement(BuildingId{b.id});
      return b;
    });
    if (!building) return;
    const BuildingId id{building->id};

    // From here on path searches go around it.
    nav.block_cells(cells);

    world.with([&](World& w) {
      w.broadcast_buildings({*building});
      w.link_building_settlement(id);
      w.refresh_capacity_at(sender, site);
    });

    if (!free && !order.builders.empty()) {
      world.with([&](World& w) {
        const double now = w.clock;
        std::vector<protocol::UnitRecord> records;
        for (std::uint64_t unit : order.builders) {
          protocol::JobTarget job{protocol::JobTarget::Construction{id.value}};
          if (auto r = w.apply_unit_command(now, UnitId{unit}, sender, job)) records.push_back(std::move(*r));
        }
        w.broadcast_units(records);
        for (const auto& r : records) mark_unit_changed(w, UnitId{r.id});
      });
    }

    reroute_blocked_units(world, nav, site, cells);
  });
}

void reroute_blocked_units(SharedWorld& world, const nav::NavData& nav, const Vec3& site,
                           const std::vector<std::uint64_t>& cells, const PathSearch& search_with) {
  const std::unordered_set<std::uint64_t> blocked(cells.begin(), cells.end());
  if (blocked.empty()) return;
  const std::vector<std::uint64_t> near = nav::coarse_cells_around(site);
  const PathSearch search = search_or_nav(search_with, nav);

  double now = 0.0;
  std::vector<Candidate> candidates = world.with([&](World& w) {
    now = w.clock;
    std::vector<Candidate> out;
    for (UnitId id : w.units_on_cells(near)) {
      const protocol::UnitRecord* u = w.units.find(id);
      const auto destination = w.units.object_pos(id);
      if (u == nullptr || !destination) continue;
      out.push_back({id, u->path.position_at(now, protocol::PLANET_RADIUS).position, *destination, u->kind, u->path,
                     w.generation(id)});
    }
    return out;
  });
  if (candidates.empty()) return;

  std::vector<NewRoute> routes;
  for (Candidate& c : candidates) {
    if (!nav::path_crosses_cells(c.path.points, blocked)) continue;
    NewRoute r{c.id, {}, {}, now, 0.0, 0.0, std::move(c.path), c.generation};
    auto found = search(c.position, unit_or_zero(c.destination));
    if (found && found->size() >= 2) {
      r.points = std::move(*found);
      r.length = route_length_gu(r.points);
    } else {
      // No way on: the unit stops where it stands.
      r.points = {unit_or_zero(c.position)};
      r.start = 0.0;
    }
    r.speed = protocol::unit_speed_for(c.kind, r.length);
    r.cells = nav::path_cells(r.points);
    routes.push_back(std::move(r));
  }
  if (routes.empty()) return;

  world.with([&](World& w) {
    const double now2 = w.clock;
    std::vector<protocol::UnitRecord> updates;
    for (NewRoute& r : routes) {
      protocol::UnitRecord* u = w.units.find(r.id);
      if (u == nullptr) continue;
      // An order given while the detours were searched (a new route, a new
      // job or a stop) is newer than the detour: it stands.
      if (u->path != r.replaces || w.generation(r.id) != r.generation) continue;
      const bool walks = r.speed > 0.0 && r.points.size() >= 2;
      // The detour starts when it is stored: timed from before the search, a
      // slow search would have the unit jump ahead along it.
      if (walks) r.start = now2;
      const double arrival = walks ? r.start + r.length / r.speed : r.start;
      const auto destination = w.units.object_pos(r.id);
      u->path.points = std::move(r.points);
      u->path.depart = r.start;
      u->path.speed = r.speed;
      updates.push_back(*u);
      if (r.speed <= 0.0 || !destination) {
        w.spatial_remove(r.id);
      } else {
        w.spatial_update(r.id, *destination, std::move(r.cells));
      }
      JobState* job = w.job_states.find(r.id);
      if (job == nullptr) continue;
      w.bump_generation(r.id);
      if (r.speed > 0.0) {
        w.schedule(r.id, arrival);
      } else {
        job->phase = replanning_phase(*job, !u->carried.empty());
        w.schedule(r.id, now2);
      }
    }
    for (const auto& u : updates) mark_unit_changed(w, UnitId{u.id});
    w.broadcast_units(updates);
    logger->debug("invalidazione: {} unità re-instradate", updates.size());
  });
}

}  // namespace server
