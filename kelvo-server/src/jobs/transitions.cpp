/*
 * Moves a unit's job on when a phase ends. A transition looks up the unit's job state and starts a
 * timed phase, names a planning step in the returned Next, or idles the unit or ends its job. The
 * work cycle runs from the walk to work through Work, Gather and Unload and back; supply trips
 * load at a source and lead to a building site or to a staffed building. Goods travel in the
 * unit's carried stock, while the job state holds the stops. The builder that finishes a site asks
 * for reassign_builders, and standard_handlers ties phases to functions.
 */
#include "kelvo/server/jobs/transitions.hpp"

#include <cmath>
#include <limits>

#include "kelvo/base/log.hpp"
#include "kelvo/core/calendar.hpp"
#include "kelvo/protocol/balance.hpp"
#include "kelvo/protocol/catalogue.hpp"
#include "kelvo/server/jobs/planners.hpp"
#include "kelvo/server/settlement.hpp"

namespace jobs {

using protocol::JobTarget;
using protocol::Resource;
using server::BuildingId;
using server::JobKind;
using server::JobPhase;
using server::JobState;
using server::UnitId;
using server::World;

namespace {


const balance::Balance& current() { return balance::balance_current(); }

constinit kelvo::log::Logger logger("kelvo_server::jobs");

JobState* job_of(World& w, UnitId unit) {
  return w.job_states.find(unit);
}

// The end of the phase is an absolute time on the world clock: 5 seconds started at clock 100 end
// at 105.
void start_timer(World& w, UnitId unit, JobPhase next, std::uint8_t shown, double duration) {
  w.set_job_phase(unit, next, shown, w.clock + duration);
}

// The job state keeps its resource as a raw byte, so it is checked here before the cast; a byte
// out of range gives nullopt, which callers treat as no resource.
std::optional<Resource> resource_of(std::uint8_t byte) {
  if (byte >= protocol::RESOURCE_COUNT) return std::nullopt;
  return static_cast<Resource>(byte);
}

// Summed in 64 bits, so several large u32 amounts cannot wrap round to zero and make a site look
// fully supplied.
std::uint64_t stock_sum(const protocol::Stock& s) {
  std::uint64_t sum = 0;
  for (const auto& e : s) sum += e.amount;
  return sum;
}

// An output amount at a production rate: rounded half away from zero in f32;
// nothing for a negative or no number, the u32 maximum beyond its range.
std::uint32_t scaled_amount(std::uint32_t amount, float rate) {
  const float v = std::round(static_cast<float>(amount) * rate);
  // Written as a negation so that NaN, for which every comparison is false, also ends here.
  if (!(v > 0.0f)) return 0;
  // 4294967040 is the largest float below 2^32, so whatever passes this test fits the cast. An
  // amount of 5 at rate 0.5 gives 2.5 and comes out as 3.
  if (v > 4294967040.0f) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(v);
}

}  // namespace

// ---- the work cycle -------------------------------------------------------------

Next on_walk_to_work(World& w, nav::NavData&, UnitId unit) {
  JobState* js = job_of(w, unit);
  if (js == nullptr) return Next::none();
  const double now = w.clock;
  const auto& wk = current().work;
  switch (server::job_kind(js->assignment)) {
    case JobKind::WoodCutting: {
      if (!js->reserved_tree) return Next::then(Next::Step::GoToWork);
      if (const auto t = w.felled_trees.time_of(*js->reserved_tree)) {
        // An infinite felling time means the tree does not grow back. Otherwise, with 3 regrow
        // days, a tree felled 2 days ago sends the unit back to planning, and one felled exactly 3
        // days ago can be cut.
        if (std::isinf(*t) || current().world.tree_regrow_days * calendar::DAY_SECS > now - *t) {
          return Next::then(Next::Step::GoToWork);
        }
      }
      start_timer(w, unit, JobPhase::Work, server::activity::FELLING, wk.chop_secs);
      return Next::none();
    }
    case JobKind::Mining: {
      const server::VeinId vein{std::get<JobTarget::Mining>(js->assignment.value).vein};
      // An exhausted vein idles the unit instead of planning again, because a mining job is bound
      // to this one vein.
      if (w.vein_amount(vein) == 0) {
        w.set_idle(unit);
        return Next::none();
      }
      // Clay is dug; every other kind (also unknown ones) is mined.
      const bool clay = w.veins.at(vein).kind == 2;
      start_timer(w, unit, JobPhase::Work, clay ? server::activity::DIGGING : server::activity::MINING,
                  clay ? wk.dig_secs : wk.mine_secs);
      return Next::none();
    }
    case JobKind::BuildingWork: {
      const BuildingId target{std::get<JobTarget::Staff>(js->assignment.value).building};
      const protocol::BuildingRecord* b = w.buildings.find(target);
      if (b == nullptr || !b->completed) {
        w.set_idle(unit);
        return Next::none();
      }
      const double d = protocol::building_produce_secs(b->kind);
      if (!protocol::building_inputs(b->kind).empty()) {
        protocol::UnitRecord* u = w.units.find(unit);
        // A building with inputs starts work only when the unit has brought something. With empty
        // hands it goes back to planning, and no timer starts.
        if (u == nullptr || u->carried.empty()) return Next::then(Next::Step::GoToWork);
        u->carried = {};  // the inputs are used up, whatever they are
      }
      start_timer(w, unit, JobPhase::Work, server::activity::BUILDING, d);
      return Next::none();
    }
    case JobKind::Construction: return Next::none();
  }
  return Next::none();
}

// Does not look at the job itself: on_gather checks the job state and its target again once this
// timer ends.
Next on_work(World& w, nav::NavData&, UnitId unit) {
  start_timer(w, unit, JobPhase::Gather, server::activity::GATHERING, current().work.gather_secs);
  return Next::none();
}

Next on_gather(World& w, nav::NavData&, UnitId unit) {
  JobState* js = job_of(w, unit);
  if (js == nullptr) return Next::none();
  const double now = w.clock;
  protocol::Stock goods;
  switch (server::job_kind(js->assignment)) {
    case JobKind::WoodCutting:
      if (const auto tree = js->reserved_tree) {
        // The tree falls only now, at the end of gathering. Claim and reservation go together with
        // it, so the next on_walk_to_work cannot start on the same tree without a new plan.
        w.fell_tree(*tree, now);
        w.claims.release(*tree, unit);
        w.send_tree_update({*tree});
        js->reserved_tree.reset();
      }
      goods.entries.push_back({Resource::Wood, current().work.wood_per_tree});
      break;
    case JobKind::Mining: {
      const server::VeinId vein{std::get<JobTarget::Mining>(js->assignment.value).vein};
      const std::uint32_t a = w.vein_amount(vein);
      if (a == 0) {
        w.set_idle(unit);
        return Next::none();
      }
      // The last load may be smaller than a full one: with 3 left in the vein and a carry amount
      // of 5, the unit takes 3.
      const std::uint32_t t = std::min(a, current().work.carry_amount);
      const auto taken = w.take_from_vein(vein, t);
      if (taken && taken->remaining == 0) {
        w.send_vein_update(vein, false, 0);
      } else if (taken) {
        w.send_vein_update(vein, true, taken->remaining);
      }
      goods.entries.push_back({server::vein_product(w.veins.at(vein).kind), t});
      break;
    }
    case JobKind::BuildingWork: {
      const protocol::BuildingRecord* b =
          w.buildings.find(BuildingId{std::get<JobTarget::Staff>(js->assignment.value).building});
      if (b == nullptr) {
        w.set_idle(unit);
        return Next::none();
      }
      // The rate is taken for the day on which gathering ends, not the day work began.
      const float f = b->production_rate(calendar::day_of_year(now), calendar::DAYS_PER_YEAR);
      for (const auto& out : b->outputs()) {
        // Outputs are rounded one by one, and those that come to zero are left out: 2 at rate 0.2
        // is 0.4 and yields nothing.
        if (const std::uint32_t n = scaled_amount(out.amount, f); n > 0) goods.entries.push_back({out.resource, n});
      }
      // With no output there is nothing to take to a warehouse, so the unit goes idle. Inputs used
      // up at the start of work are not given back.
      if (goods.empty()) {
        w.set_idle(unit);
        return Next::none();
      }
      break;
    }
    case JobKind::Construction: return Next::none();
  }
  if (protocol::UnitRecord* u = w.units.find(unit)) u->carried = std::move(goods);
  return Next::then(Next::Step::GoToWarehouse);
}

Next on_walk_to_warehouse(World& w, nav::NavData&, UnitId unit) {
  JobState* js = job_of(w, unit);
  if (js == nullptr) return Next::none();
  // The warehouse was chosen before the walk and may be gone on arrival. The unit then plans
  // another one and keeps its load.
  if (js->warehouse && w.buildings.contains(*js->warehouse)) {
    start_timer(w, unit, JobPhase::Unload, server::activity::UNLOADING, current().work.unload_secs);
    return Next::none();
  }
  return Next::then(Next::Step::GoToWarehouse);
}

Next on_unload(World& w, nav::NavData&, UnitId unit) {
  JobState* js = job_of(w, unit);
  protocol::UnitRecord* u = w.units.find(unit);
  if (js == nullptr || u == nullptr) return Next::none();
  const double now = w.clock;
  // A copy, since the delivery rates below still need the amounts after they are stored.
  const protocol::Stock goods = u->carried;
  if (protocol::BuildingRecord* b = js->warehouse ? w.buildings.find(*js->warehouse) : nullptr) {
    for (const auto& g : goods) {
      // Free space is asked for again for each resource, as the one before may have filled it.
      // With 2 free and a load of 5, 2 are stored and 3 are lost.
      const std::uint32_t free = server::storage_free(*b);
      const std::uint32_t stored = std::min(free, g.amount);
      b->stock.add(g.resource, stored);
      if (free < g.amount) {
        logger->debug("magazzino {} pieno: {} di {} {} persi", b->id, g.amount - stored, g.amount,
                        protocol::resource_name(g.resource));
      }
    }
    w.broadcast_buildings({*b});
  }
  if (auto s = w.settlement_links.settlement_of_unit(unit)) {
    auto settlement = w.settlements.find(*s);
    // A start of 0.0 stands for no trip under way, and the second comparison keeps the elapsed
    // time above zero.
    if (settlement != w.settlements.end() && js->trip_started > 0.0 && now > js->trip_started) {
      for (const auto& g : goods) {
        settlement::update_delivery_rate(settlement->second, g.resource, g.amount, now - js->trip_started);
      }
    }
  }
  js->warehouse.reset();
  js->trip_started = 0.0;
  u->carried = {};
  return Next::then(Next::Step::GoToWork);
}

// ---- supply trips and construction ---------------------------------------------

Next on_walk_to_source(World& w, nav::NavData&, UnitId unit) {
  JobState* js = job_of(w, unit);
  if (js == nullptr) return Next::none();
  const protocol::BuildingRecord* source = js->source ? w.buildings.find(*js->source) : nullptr;
  const auto r = resource_of(js->carry_resource);
  // Others may have emptied the source during the walk, so the stock is checked before loading
  // time is spent on it.
  if (source != nullptr && r && source->stock.amount_of(*r) > 0) {
    start_timer(w, unit, JobPhase::Load, server::activity::GATHERING, current().work.build_load_secs);
    return Next::none();
  }
  return Next::then(Next::Step::FindSupply);
}

Next on_load(World& w, nav::NavData&, UnitId unit) {
  JobState* js = job_of(w, unit);
  if (js == nullptr) return Next::none();
  const auto r = resource_of(js->carry_resource);
  if (!js->source || !r || !js->site) return Next::none();
  const bool staff = server::job_kind(js->assignment) == JobKind::BuildingWork;
  std::uint32_t need = 0;
  if (const protocol::BuildingRecord* site = w.buildings.find(*js->site)) {
    // Staff fetch what their building's kind takes as input; builders fetch what the site still
    // misses.
    need = staff ? protocol::building_inputs(site->kind).amount_of(*r) : site->missing.amount_of(*r);
  }
  protocol::BuildingRecord* source = w.buildings.find(*js->source);
  const std::uint32_t have = source != nullptr ? source->stock.amount_of(*r) : 0;
  // The smallest of the three wins: a need of 12, a carry limit of 5 and a stock of 3 give 3. A
  // vanished site or source counts as 0.
  const std::uint32_t take = std::min({need, current().work.build_carry, have});
  // Past this point source cannot be null, because a missing one would have made take zero.
  if (take == 0) return Next::then(Next::Step::FindSupply);
  source->stock.take(*r, take);
  w.broadcast_buildings({*source});
  if (protocol::UnitRecord* u = w.units.find(unit)) u->carried = protocol::Stock{{*r, take}};
  return Next::then(staff ? Next::Step::GoToWork : Next::Step::GoToSite);
}

Next on_walk_to_site(World& w, nav::NavData&, UnitId unit) {
  JobState* js = job_of(w, unit);
  if (js == nullptr) return Next::none();
  const protocol::BuildingRecord* site = js->site ? w.buildings.find(*js->site) : nullptr;
  // The site may have been finished by other builders during the walk; then the job ends here.
  if (site != nullptr && !site->completed && stock_sum(site->missing) > 0) {
    start_timer(w, unit, JobPhase::Build, server::activity::BUILDING, current().work.build_work_secs);
  } else {
    w.end_job(unit);
  }
  return Next::none();
}

Next on_build(World& w, nav::NavData&, UnitId unit) {
  JobState* js = job_of(w, unit);
  if (js == nullptr) return Next::none();
  if (!js->site) return Next::then(Next::Step::FindSupply);
  const BuildingId site_id = *js->site;
  protocol::UnitRecord* u = w.units.find(unit);
  // Copied, so that the delivery works on its own stock and a missing unit simply brings nothing.
  const protocol::Stock goods = u != nullptr ? u->carried : protocol::Stock{};
  bool completed = false;
  if (protocol::BuildingRecord* site = w.buildings.find(site_id); site != nullptr && !goods.empty() && !site->completed) {
    // Goods the site does not need are used up all the same.
    for (const auto& g : goods) site->missing.take(g.resource, g.amount);
    // Done when no resource is missing any more: with 3 wood and 2 stone open, bringing 3 wood
    // leaves 2, and the later 2 stone complete the site.
    if (stock_sum(site->missing) == 0) {
      site->completed = true;
      completed = true;
    }
    w.broadcast_buildings({*site});
    if (completed) w.refresh_capacity_at(site->owner, nav::normalise(site->position));
  }
  if (u != nullptr) u->carried = {};
  if (!completed) return Next::then(Next::Step::FindSupply);
  // Only the delivery that completes the site gets here, so the reassignment is asked for once. A
  // builder arriving later finds the site completed and looks for supplies.
  return Next{Next::Step::ReassignBuilders, site_id};
}

// Gives the builders of a finished site their next one: the nearest unfinished building of the
// same owner within reach, with defences first. Builders without a candidate have their job ended.
// The finished site drops out of the search because on_build has already marked it completed.
void reassign_builders(World& w, BuildingId site) {
  const double now = w.clock;
  const double reach = current().work.next_site_search_gu;
  for (UnitId unit : w.job_states.working_at(site)) {
    protocol::UnitRecord* u = w.units.find(unit);
    if (u == nullptr) {
      w.end_job(unit);
      continue;
    }
    // Measured from where the unit is on its path right now, not from the finished site.
    const nav::Vec3 p = nav::normalise(u->path.position_at(now, nav::PLANET_RADIUS_GU).position);
    std::optional<BuildingId> best;
    bool best_defence = false;
    double best_distance = 0.0;
    for (BuildingId id : w.buildings.owned_by(u->owner)) {
      const protocol::BuildingRecord* b = w.buildings.find(id);
      if (b == nullptr || b->completed) continue;
      const double d = nav::angle(p, nav::normalise(b->position)) * nav::PLANET_RADIUS_GU;
      // The negated test also drops a distance that is not a number.
      if (!(d <= reach)) continue;
      const bool defence =
          b->kind == protocol::BuildingKind::WallSegment || b->kind == protocol::BuildingKind::WatchTower;
      // A defence beats any other building whatever the distance; distance decides only between
      // equals. A house at 10, a wall at 50 and a tower at 30 give the tower.
      if (!best || (defence && !best_defence) || (defence == best_defence && d < best_distance)) {
        best = id;
        best_defence = defence;
        best_distance = d;
      }
    }
    if (!best) {
      w.end_job(unit);
      continue;
    }
    w.bump_generation(unit);
    const JobTarget order{JobTarget::Construction{best->value}};
    JobState next = JobState::for_order(order, false);
    const protocol::BuildingRecord* target = w.buildings.find(*best);
    // A builder still holding something the new site misses goes straight there instead of
    // fetching first. Only the first carried entry is looked at.
    if (!u->carried.empty() && target->missing.amount_of(u->carried.entries.front().resource) > 0) {
      next.phase = JobPhase::PlanSite;
      next.carry_resource = static_cast<std::uint8_t>(u->carried.entries.front().resource);
    }
    // Read before next is moved from in the assign call.
    const bool to_supply = next.phase == JobPhase::PlanSupply;
    w.job_states.assign(unit, std::move(next));
    w.units.set_task(unit, order);
    if (to_supply) u->activity = protocol::UnitActivity{server::activity::IDLE};
    w.broadcast_units({*u});
    w.schedule(unit, now);
  }
}

Handlers standard_handlers() {
  Handlers h;
  h.go_to_work = go_to_work;
  h.go_to_warehouse = go_to_warehouse;
  h.find_supply = find_supply;
  h.go_to_site = go_to_site;
  // Phases not assigned below keep the table's default entry.
  auto at = [&](JobPhase p) -> Transition& { return h.transitions[static_cast<std::size_t>(p)]; };
  at(JobPhase::WalkToWork) = on_walk_to_work;
  at(JobPhase::Work) = on_work;
  at(JobPhase::Gather) = on_gather;
  at(JobPhase::WalkToWarehouse) = on_walk_to_warehouse;
  at(JobPhase::Unload) = on_unload;
  at(JobPhase::WalkToSource) = on_walk_to_source;
  at(JobPhase::Load) = on_load;
  at(JobPhase::WalkToSite) = on_walk_to_site;
  at(JobPhase::Build) = on_build;
  h.reassign_builders = reassign_builders;
  return h;
}

}  // namespace jobs
