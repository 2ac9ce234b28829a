#include "kelvo/server/jobs/planners.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <unordered_set>

#include "kelvo/base/numeric.hpp"
#include "kelvo/core/calendar.hpp"
#include "kelvo/protocol/balance.hpp"
#include "kelvo/protocol/catalogue.hpp"
#include "kelvo/server/jobs/access.hpp"
#include "kelvo/server/nav/path.hpp"
#include "kelvo/server/nav/placement.hpp"
#include "kelvo/server/nav/trees.hpp"

namespace jobs {

using protocol::JobTarget;
using server::BuildingId;
using server::JobPhase;
using server::JobState;
using server::UnitId;
using server::World;

namespace {

constexpr double kGoldenAngle = 2.399963229728653;
constexpr double kSpiralSpacing = 3.1392246115209545e-05;

const balance::Work& work() { return balance::balance_current().work; }

Vec3 position_now(const protocol::UnitRecord& u, double now) {
  return nav::normalise(u.path.position_at(now, nav::PLANET_RADIUS_GU).position);
}

bool is_storage(protocol::BuildingKind kind) { return protocol::building_info(kind).stores_goods; }

// A route worth walking: at least two points.
bool walkable_route(const std::optional<nav::PointPath>& path) { return path && path->size() >= 2; }

struct Route {
  nav::PointPath path;
  Vec3 goal{};
};

// The first candidate (in order, at most `tries` of them) whose access point
// a path reaches.
template <class Candidate, class Direction, class Radius>
std::optional<std::pair<std::size_t, Route>> first_reachable(const nav::NavData& nav, const Vec3& from,
                                                             const std::vector<Candidate>& list, std::uint64_t tries,
                                                             Direction&& direction, Radius&& radius) {
  for (std::size_t i = 0; i < list.size() && tries > 0; ++i, --tries) {
    const auto goal = access_point(nav, direction(list[i]), radius(list[i]), from);
    if (!goal) continue;
    auto path = nav::find_path(nav, from, *goal);
    if (!walkable_route(path)) continue;
    return std::pair{i, Route{std::move(*path), *goal}};
  }
  return std::nullopt;
}

// The failure of a planning with back-off: idle, the planning phase again,
// one more failure and a retry after the doubled delay.
void retry_later(World& w, UnitId unit, JobPhase phase, double now, double base, std::uint8_t shown) {
  JobState* js = w.job_states.find(unit);
  if (js != nullptr) js->phase = phase;
  const std::uint32_t f = js != nullptr ? js->failures : 0;
  if (js != nullptr) js->failures = kelvo::saturating_add(f, 1u);
  if (protocol::UnitRecord* u = w.units.find(unit)) {
    u->activity = protocol::UnitActivity{shown};
    w.broadcast_units({*u});
    w.schedule(unit, now + retry_delay(base, f, work().retry_backoff_max_secs));
  }
}

// Whether a point lies in a zone (C, R): max(R, 0) >= the distance.
bool in_zone(const server::Zone& z, const Vec3& t) {
  return std::max(z.radius, 0.0) >= nav::angle(nav::normalise(z.centre), t) * nav::PLANET_RADIUS_GU;
}

// What go_to_work reads under the lock.
struct WorkPlan {
  server::JobKind kind{};
  Vec3 from{};
  double now = 0.0;
  std::uint64_t generation = 0;
  std::uint64_t seed = 0;
  std::optional<Vec3> place;  // vein or work slot
  std::optional<server::TreeId> requested;
  std::unordered_set<std::uint64_t> excluded;
  std::vector<server::Zone> zones;
  std::optional<server::Zone> home;

  bool allowed(const Vec3& t) const {
    if (!std::any_of(zones.begin(), zones.end(), [&](const server::Zone& z) { return in_zone(z, t); })) return false;
    return !home || in_zone(*home, t);
  }
};

// A miner's stand point: the first walkable of 16 points 3 game units around
// the vein, starting at an angle of the unit's own (so two miners differ).
std::optional<Vec3> vein_stand_point(const nav::NavData& nav, const Vec3& vein, UnitId unit) {
  const nav::Tangent tb = nav::tangent_basis(vein);
  for (int j = 0; j < 16; ++j) {
    const double a = j * std::numbers::pi / 8.0 + static_cast<double>(unit.value) * kGoldenAngle;
    const Vec3 q = nav::normalise(vein + (tb.east * std::cos(a) + tb.north * std::sin(a)) * VEIN_STAND_DISTANCE);
    if (nav::is_walkable(nav, nav::cell_of(q, nav::FINE_N))) return q;
  }
  const auto spiral = nav::spiral_positions(nav, vein, 1, kSpiralSpacing);
  if (spiral.empty()) return std::nullopt;
  return spiral.front();
}

double route_length(const nav::PointPath& path) {
  double sum = 0.0;
  for (std::size_t i = 0; i + 1 < path.size(); ++i) sum += sphere::angle_between(path[i], path[i + 1]);
  return sum;
}

}  // namespace

double retry_delay(double base, std::uint32_t failures_before, double cap) {
  const double product = base * std::ldexp(1.0, static_cast<int>(std::min<std::uint32_t>(failures_before, 16)));
  // std::min hands back its first argument when either is no number.
  return std::min(product, cap);
}

// ---- supply trips -------------------------------------------------------------

void find_supply(server::SharedWorld& shared, nav::NavData& nav, UnitId unit) {
  struct Read {
    Vec3 from;
    double now;
    std::uint64_t generation;
    std::vector<SupplyOffer> offers;
  };
  const auto read = shared.with([&](World& w) -> std::optional<Read> {
    const protocol::UnitRecord* u = w.units.find(unit);
    JobState* js = w.job_states.find(unit);
    if (u == nullptr || js == nullptr) return std::nullopt;
    const double now = w.clock;
    const Vec3 P = position_now(*u, now);
    const protocol::BuildingRecord* site = js->site ? w.buildings.find(*js->site) : nullptr;
    std::vector<protocol::StockEntry> needs;
    const bool staff = server::job_kind(js->assignment) == server::JobKind::BuildingWork;
    bool end = site == nullptr;
    if (!end && staff) {
      end = !site->completed;
      if (!end) {
        protocol::Stock merged;  // by resource in order of first appearance, saturating
        for (const auto& e : protocol::building_inputs(site->kind)) merged.add(e.resource, e.amount);
        needs = merged.entries;
      }
    } else if (!end) {
      std::uint64_t sum = 0;
      for (const auto& e : site->missing) sum += e.amount;
      end = site->completed || sum == 0;
      if (!end) needs = site->missing.entries;
    }
    if (end) {
      w.end_job(unit);
      return std::nullopt;
    }
    const BuildingId site_id = *js->site;
    auto candidates = nearby_candidates(w, P, [&](const protocol::BuildingRecord& b) {
      if (b.owner != u->owner || !b.completed || !is_storage(b.kind) || BuildingId{b.id} == site_id) return false;
      return std::any_of(needs.begin(), needs.end(),
                         [&](const protocol::StockEntry& n) { return n.amount > 0 && b.stock.amount_of(n.resource) > 0; });
    });
    Read r{P, now, w.generation(unit), {}};
    for (const auto& c : candidates) {
      const protocol::BuildingRecord* b = w.buildings.find(c.target);
      for (const auto& n : needs) {
        if (n.amount == 0 || b->stock.amount_of(n.resource) == 0) continue;
        r.offers.push_back({c.target, c.direction, static_cast<std::uint8_t>(n.resource), c.tag1});
      }
    }
    return r;
  });
  if (!read) return;

  std::vector<SupplyOffer> offers = read->offers;
  server::sort_by_angle(offers, read->from);
  const auto chosen = first_reachable(
      nav, read->from, offers, work().warehouse_try_k, [](const SupplyOffer& c) { return c.direction; },
      [&](const SupplyOffer& c) {
        return building_access_radius(nav, static_cast<protocol::BuildingKind>(c.tag1));
      });

  shared.with([&](World& w) {
    if (w.generation(unit) != read->generation) return;
    if (chosen) {
      const auto& offer = offers[chosen->first];
      if (JobState* js = w.job_states.find(unit)) {
        js->source = offer.target;
        js->carry_resource = offer.tag0;
      }
      w.start_unit_walk(unit, chosen->second.path, chosen->second.goal, read->now, server::activity::WALKING,
                        JobPhase::WalkToSource);
      return;
    }
    w.set_idle(unit);
    if (JobState* js = w.job_states.find(unit)) js->phase = JobPhase::PlanSupply;
    // A fixed wait: supply trips have no back-off.
    w.schedule(unit, read->now + work().supply_retry_secs);
  });
}

// ---- the walk to work -------------------------------------------------------

namespace {

// The trees a wood cutter may not take: felled ones not grown back and
// claimed ones. Only those a search can reach matter (and the requested
// one): the tile indexes give them without a walk over every tree of the
// world.
void exclude_taken_trees(const World& w, const JobState& job, WorkPlan& p) {
  const double regrow = balance::balance_current().world.tree_regrow_days * calendar::DAY_SECS;
  auto taken = [&](server::TreeId t, std::optional<double> felled) {
    return (felled && (std::isinf(*felled) || p.now - *felled < regrow)) || w.claims.contains(t);
  };
  // The tree queries reach no farther than their own bound, whatever radius
  // the balance names.
  const auto tiles = server::tiles_around(p.from, std::min(2.0 * work().tree_search_gu, nav::MAX_TREE_QUERY_GU));
  // The felled trees come with their times, and every tree of the claims'
  // index is claimed.
  const auto felled = w.felled_trees.felled_tiles().entries_in(tiles);
  const auto claimed = w.claims.in_tiles(tiles);
  p.excluded.reserve(felled.size() + claimed.size() + 1);
  for (const auto& e : felled) {
    if (taken(e.id, e.value)) p.excluded.insert(e.id.value);
  }
  for (server::TreeId t : claimed) p.excluded.insert(t.value);
  if (job.requested_tree && taken(*job.requested_tree, w.felled_trees.time_of(*job.requested_tree))) {
    p.excluded.insert(job.requested_tree->value);
  }
}

// What the unit's job needs of the world, read under the lock. None when
// the unit or its job is gone, or when a staff worker must first fetch the
// inputs of its building (`fetch_inputs` then says so).
std::optional<WorkPlan> read_work_plan(World& w, const nav::NavData& nav, UnitId unit, bool& fetch_inputs) {
  const protocol::UnitRecord* u = w.units.find(unit);
  JobState* js = w.job_states.find(unit);
  if (u == nullptr || js == nullptr) return std::nullopt;
  JobState& job = *js;
  WorkPlan p;
  p.kind = server::job_kind(job.assignment);
  if (const auto* staff = std::get_if<JobTarget::Staff>(&job.assignment.value)) {
    const protocol::BuildingRecord* b = w.buildings.find(BuildingId{staff->building});
    if (b != nullptr && !protocol::building_inputs(b->kind).empty() && u->carried.empty()) {
      fetch_inputs = true;
      return std::nullopt;
    }
  }
  p.now = w.clock;
  if (job.trip_started <= 0.0) job.trip_started = p.now;
  p.from = position_now(*u, p.now);
  if (p.kind == server::JobKind::WoodCutting) exclude_taken_trees(w, job, p);
  if (const auto* m = std::get_if<JobTarget::Mining>(&job.assignment.value)) {
    if (const server::Vein* v = w.veins.find(server::VeinId{m->vein})) p.place = nav::normalise(v->position);
  } else if (const auto* staff = std::get_if<JobTarget::Staff>(&job.assignment.value)) {
    if (const protocol::BuildingRecord* b = w.buildings.find(BuildingId{staff->building})) {
      p.place = work_slot_position(nav, b->position, b->heading, b->kind, staff->slot);
    }
  }
  p.zones = w.territory_zones(u->owner);
  p.home = w.unit_home_zone(unit);
  p.requested = job.requested_tree;
  p.generation = w.generation(unit);
  p.seed = w.settings.seed;
  return p;
}

// Where the unit walks to work and the path there, found without the lock:
// no path when none was found; the tree a wood cutter chose.
struct WorkRoute {
  std::optional<nav::PointPath> path;
  Vec3 goal{};
  std::optional<server::TreeId> tree;
};

// A wood cutter's tree: the requested one when it may be taken, else among
// the nearest candidates the first whose route is not much longer than the
// straight way, else the one of the shortest route.
WorkRoute choose_tree(const nav::NavData& nav, const WorkPlan& plan) {
  WorkRoute r;
  if (plan.requested && !plan.excluded.contains(plan.requested->value) &&
      plan.allowed(nav::normalise(server::tree_direction(*plan.requested)))) {
    r.tree = plan.requested;
    const Vec3 D = nav::normalise(server::tree_direction(*plan.requested));
    if (auto a = access_point(nav, D, TREE_ACCESS_RADIUS, plan.from)) {
      r.goal = *a;
      r.path = nav::find_path(nav, plan.from, r.goal);
    }
    return r;
  }
  const balance::Work& wk = work();
  auto trees = nav::trees_near(nav, plan.from, wk.tree_search_gu, plan.excluded, plan.seed);
  if (trees.empty()) trees = nav::trees_near(nav, plan.from, 2.0 * wk.tree_search_gu, plan.excluded, plan.seed);
  std::erase_if(trees, [&](const tree_index::TreeHit& t) { return !plan.allowed(t.centre); });
  std::uint64_t k = wk.tree_candidates_k;
  bool first = true;
  std::optional<double> best_length;
  for (const auto& t : trees) {
    if (k == 0) break;
    --k;
    const auto a = access_point(nav, t.centre, TREE_ACCESS_RADIUS, plan.from);
    if (!a) continue;
    auto p = nav::find_path(nav, plan.from, *a);
    if (!walkable_route(p)) continue;
    const double length = route_length(*p);
    if (first) {
      first = false;
      if (length <= nav::angle(plan.from, t.centre) * wk.tree_detour_tolerance) {
        r.tree = server::TreeId{t.key};
        r.goal = *a;
        r.path = std::move(p);
        break;
      }
    }
    if (!best_length || length < *best_length) {
      best_length = length;
      r.tree = server::TreeId{t.key};
      r.goal = *a;
      r.path = std::move(p);
    }
  }
  return r;
}

WorkRoute find_work_route(const nav::NavData& nav, const WorkPlan& plan, UnitId unit) {
  WorkRoute r;
  switch (plan.kind) {
    case server::JobKind::Mining:
      if (plan.place && plan.allowed(*plan.place)) {
        if (auto stand = vein_stand_point(nav, *plan.place, unit)) {
          r.goal = *stand;
          r.path = nav::find_path(nav, plan.from, r.goal);
        }
      }
      break;
    case server::JobKind::BuildingWork:
      if (plan.place && plan.allowed(*plan.place)) {
        r.goal = *plan.place;
        r.path = nav::find_path(nav, plan.from, r.goal);
      }
      break;
    case server::JobKind::Construction: break;
    case server::JobKind::WoodCutting: r = choose_tree(nav, plan); break;
  }
  return r;
}

// A wood cutter claims its tree before it walks: false when the unit was
// dealt with here (no tree, taken meanwhile, no route).
bool claim_chosen_tree(World& w, UnitId unit, const WorkPlan& plan, const WorkRoute& route) {
  JobState* js = w.job_states.find(unit);
  const double now = plan.now;
  if (js != nullptr) js->requested_tree.reset();
  if (!route.tree) {
    retry_later(w, unit, JobPhase::PlanWork, now, work().resource_retry_secs, server::activity::IDLE);
    return false;
  }
  const auto holder = w.claims.holder(*route.tree);
  if (holder && *holder != unit && route.path) {
    // Taken meanwhile by another wood cutter: plan again at once.
    w.set_idle(unit);
    if (js != nullptr) js->phase = JobPhase::PlanWork;
    w.schedule(unit, now);
    return false;
  }
  if (!walkable_route(route.path)) {
    retry_later(w, unit, JobPhase::PlanWork, now, work().resource_retry_secs, server::activity::IDLE);
    return false;
  }
  w.claims.claim(*route.tree, unit);
  if (js != nullptr) js->reserved_tree = *route.tree;
  return true;
}

// Under the lock again, unless the unit's job changed meanwhile: the walk
// starts, or the unit waits and plans again later.
void start_work_walk(World& w, UnitId unit, const WorkPlan& plan, WorkRoute route) {
  if (w.generation(unit) != plan.generation) return;
  const double now = plan.now;
  if (plan.kind == server::JobKind::WoodCutting && !claim_chosen_tree(w, unit, plan, route)) return;
  if (walkable_route(route.path)) {
    w.start_unit_walk(unit, std::move(*route.path), route.goal, now, server::activity::WALKING, JobPhase::WalkToWork);
    return;
  }
  JobState* js = w.job_states.find(unit);
  if (const auto* m = js != nullptr ? std::get_if<JobTarget::Mining>(&js->assignment.value) : nullptr;
      m != nullptr && w.vein_amount(server::VeinId{m->vein}) == 0) {
    // An exhausted vein: the miner stands idle until a new order.
    w.set_idle(unit);
    return;
  }
  retry_later(w, unit, JobPhase::PlanWork, now, work().resource_retry_secs, server::activity::IDLE);
}

}  // namespace

void go_to_work(server::SharedWorld& shared, nav::NavData& nav, UnitId unit) {
  bool fetch_inputs = false;
  const auto plan =
      shared.with([&](World& w) -> std::optional<WorkPlan> { return read_work_plan(w, nav, unit, fetch_inputs); });
  if (fetch_inputs) {
    find_supply(shared, nav, unit);
    return;
  }
  if (!plan) return;
  WorkRoute route = find_work_route(nav, *plan, unit);
  shared.with([&](World& w) { start_work_walk(w, unit, *plan, std::move(route)); });
}

// ---- carrying goods -----------------------------------------------------------

void go_to_warehouse(server::SharedWorld& shared, nav::NavData& nav, UnitId unit) {
  struct Read {
    Vec3 from;
    double now;
    std::uint64_t generation;
    std::vector<SupplyCandidate> candidates;
  };
  const auto read = shared.with([&](World& w) -> std::optional<Read> {
    const protocol::UnitRecord* u = w.units.find(unit);
    if (u == nullptr) return std::nullopt;
    const double now = w.clock;
    const Vec3 P = position_now(*u, now);
    auto candidates = nearby_candidates(w, P, [&](const protocol::BuildingRecord& b) {
      return b.owner == u->owner && b.completed && is_storage(b.kind);
    });
    return Read{P, now, w.generation(unit), std::move(candidates)};
  });
  if (!read) return;
  std::vector<SupplyCandidate> candidates = read->candidates;
  server::sort_by_angle(candidates, read->from);
  const auto chosen = first_reachable(
      nav, read->from, candidates, work().warehouse_try_k, [](const SupplyCandidate& c) { return c.direction; },
      [&](const SupplyCandidate& c) {
        return building_access_radius(nav, static_cast<protocol::BuildingKind>(c.tag1));
      });
  shared.with([&](World& w) {
    if (w.generation(unit) != read->generation) return;
    if (chosen) {
      if (JobState* js = w.job_states.find(unit)) {
        js->warehouse = candidates[chosen->first].target;
      }
      w.start_unit_walk(unit, chosen->second.path, chosen->second.goal, read->now, server::activity::CARRYING,
                        JobPhase::WalkToWarehouse);
      return;
    }
    retry_later(w, unit, JobPhase::PlanWarehouse, read->now, work().warehouse_retry_secs, server::activity::WAITING);
  });
}

void go_to_site(server::SharedWorld& shared, nav::NavData& nav, UnitId unit) {
  struct Read {
    Vec3 from;
    double now;
    std::uint64_t generation;
    bool go;
    Vec3 site;
    protocol::BuildingKind kind;
  };
  const auto read = shared.with([&](World& w) -> std::optional<Read> {
    const protocol::UnitRecord* u = w.units.find(unit);
    JobState* js = w.job_states.find(unit);
    if (u == nullptr || js == nullptr || !js->site) return std::nullopt;
    Read r{position_now(*u, w.clock), w.clock, w.generation(unit), false, {}, protocol::BuildingKind::House};
    if (const protocol::BuildingRecord* b = w.buildings.find(*js->site)) {
      std::uint64_t sum = 0;
      for (const auto& e : b->missing) sum += e.amount;
      r.go = !b->completed && sum > 0;
      r.site = nav::normalise(b->position);
      r.kind = b->kind;
    }
    return r;
  });
  if (!read) return;
  if (!read->go) {
    // The site is finished, gone or needs nothing more: the materials go
    // with the job.
    shared.with([&](World& w) {
      if (w.generation(unit) == read->generation) w.end_job(unit);
    });
    return;
  }
  std::optional<nav::PointPath> path;
  const auto goal = access_point(nav, read->site, building_access_radius(nav, read->kind), read->from);
  if (goal) path = nav::find_path(nav, read->from, *goal);
  shared.with([&](World& w) {
    if (w.generation(unit) != read->generation) return;
    if (walkable_route(path)) {
      w.start_unit_walk(unit, std::move(*path), *goal, read->now, server::activity::CARRYING, JobPhase::WalkToSite);
      return;
    }
    if (protocol::UnitRecord* u = w.units.find(unit)) {
      u->activity = protocol::UnitActivity{server::activity::WAITING};
      w.broadcast_units({*u});
    }
    if (JobState* js = w.job_states.find(unit)) js->phase = JobPhase::PlanSite;
    // A fixed wait, the failures untouched.
    w.schedule(unit, read->now + work().site_retry_secs);
  });
}

}  // namespace jobs
