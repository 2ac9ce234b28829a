// What the counted villagers of a collapsed settlement bring home: wood,
// ore and the goods of the buildings they work, by daylight, season and
// latitude, within the town hall's room.

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <optional>

#include "kelvo/base/numeric.hpp"
#include "kelvo/core/calendar.hpp"
#include "kelvo/core/sun.hpp"
#include "kelvo/protocol/balance.hpp"
#include "kelvo/protocol/catalogue.hpp"
#include "kelvo/protocol/yield.hpp"
#include "kelvo/server/nav/trees.hpp"
#include "kelvo/server/order.hpp"
#include "kelvo/server/settlement.hpp"

namespace server {

// Output per clock second of all counted workers of r, with morale held between 0 and 2: 4 workers
// at 0.01 each and a morale of 1.5 give 0.06. No entry means no workers and a rate of 0.
Settlement::Rate Settlement::resource_rate(protocol::Resource r) const {
  const float m = std::clamp(morale, 0.0f, 2.0f);
  auto w = resource_workers.find(r);
  const double workers = w == resource_workers.end() ? 0.0 : static_cast<double>(w->second);
  return Rate{static_cast<double>(m) * workers * per_worker_rate(r), m};
}

// The rate learned from deliveries by update_delivery_rate, or the general starting rate as long
// as r has none.
double Settlement::per_worker_rate(protocol::Resource r) const {
  auto it = delivery_rates.find(r);
  return it != delivery_rates.end() ? it->second : balance::balance_current().world.bootstrap_rate_per_worker;
}

}  // namespace server

namespace settlement {

using protocol::Resource;
using server::SharedWorld;
using server::World;

namespace {

constexpr double kTreeReachGu = 140.0;
// Bounds the work for a long absence. Up to 64 hours there is a sample for each hour begun; beyond
// that they spread out, so 240 hours are sampled every 3.75 hours.
constexpr std::uint64_t kMaxSamples = 64;

// floor(max(x, 0)) as an unsigned amount, saturating (no number gives 0).
std::uint64_t whole_amount(double x) { return kelvo::saturating_cast<std::uint64_t>(std::floor(std::max(x, 0.0))); }

// Latitude in degrees with y as the polar axis. A vector of almost no length gives 0 instead of a
// division by zero, and the clamp keeps rounding from pushing asin out of its range.
double latitude_deg(const nav::Vec3& p) {
  const double len = nav::length(p);
  if (len < 1e-9) return 0.0;
  return std::asin(std::clamp(p.y / len, -1.0, 1.0)) * 57.29577951308232;
}

// The u32 sum of a stock's amounts (saturating).
std::uint32_t amount_sum(const protocol::Stock& s) {
  std::uint32_t sum = 0;
  for (const auto& e : s) sum = kelvo::saturating_add(sum, e.amount);
  return sum;
}

}  // namespace

void update_delivery_rate(server::Settlement& s, Resource r, std::uint32_t amount, double elapsed) {
  if (amount == 0 || !(elapsed > 0.0)) return;
  const double rate = static_cast<double>(amount) / elapsed;
  auto [it, fresh] = s.delivery_rates.try_emplace(r, rate);
  if (!fresh) it->second = 0.25 * rate + 0.75 * it->second;
}

// Average work factor between last and now, from night_production_factor in the dark to 1 in full
// light. The span is cut into n equal parts, each sampled at its middle: 7200 seconds give two
// samples, 1800 and 5400 seconds after last. At least one sample is taken, so the division at the
// end holds for an empty span.
double daylight_average(const nav::Vec3& d, double last, double now) {
  const double dt = now - last;
  const double night = balance::balance_current().world.night_production_factor;
  const std::uint64_t n = std::clamp<std::uint64_t>(kelvo::saturating_cast<std::uint64_t>(std::ceil(dt / 3600.0)), 1,
                                                    kMaxSamples);
  const glm::vec3 surface(static_cast<float>(d.x), static_cast<float>(d.y), static_cast<float>(d.z));
  double sum = 0.0;
  for (std::uint64_t i = 0; i < n; ++i) {
    const double t = last + (static_cast<double>(i) + 0.5) * dt / static_cast<double>(n);
    const float e = sun::sun_elevation(t, surface);
    // A smooth step over the sun's elevation: 0 up to -0.06, 1 from 0.14. At 0.04 it gives 0.5, so
    // a night factor of 0.4 makes the sample 0.7.
    const float v = std::clamp((e + 0.06f) / 0.2f, 0.0f, 1.0f);
    const float w = v * v * (3.0f - 2.0f * v);
    sum += (1.0 - night) * static_cast<double>(w) + night;
  }
  return sum / static_cast<double>(n);
}

// Pays out what the counted villagers made since produced_until. It copies what it needs under one
// shared.with, looks for trees with the world released, and applies the result under a second one.
// The world may change in between, so halls, veins and buildings are looked up again there.
void produce(SharedWorld& shared, nav::NavData& nav, SettlementId sid) {
  struct Read {
    double now, last;
    nav::Vec3 d;
    std::uint64_t seed;
    double wood_rate;
    std::map<server::VeinId, std::uint32_t> vein_workers;
    std::uint32_t free;
  };
  const auto read = shared.with([&](World& w) -> std::optional<Read> {
    auto it = w.settlements.find(sid);
    const protocol::BuildingRecord* hall = w.buildings.find(server::town_hall_of(sid));
    if (it == w.settlements.end() || hall == nullptr) return std::nullopt;
    const server::Settlement& s = it->second;
    return Read{w.clock,
                s.produced_until,
                nav::normalise(s.centre),
                w.settings.seed,
                s.resource_rate(Resource::Wood).rate,
                s.vein_workers,
                server::storage_free(*hall)};
  });
  // Nothing is done without a settlement, a town hall or elapsed time, and produced_until then
  // stays as it is.
  if (!read || read->last >= read->now) return;

  const double dt = read->now - read->last;
  const double avg = daylight_average(read->d, read->last, read->now);
  const double mid_day = calendar::day_of_year((read->last + read->now) / 2.0);
  // wood_rate comes from resource_rate and already holds workers and morale. Below one whole unit
  // the tree search is skipped.
  const std::uint64_t wood_wanted = whole_amount(read->wood_rate * dt * avg);
  std::vector<server::TreeCandidate> trees;
  if (wood_wanted > 0) {
    for (const auto& hit : nav::trees_near(nav, read->d, kTreeReachGu, {}, read->seed)) {
      trees.push_back({server::TreeId{hit.key}, hit.centre});
    }
    server::sort_tree_candidates(trees, read->d);
  }

  shared.with([&](World& w) {
    // The time of the first read, not the present clock. Whatever has passed since belongs to the
    // next call, because produced_until is set to this value.
    const double now = read->now;
    // One budget for wood, ore and goods, counted down in that order, so what comes first can use
    // up the room for the rest.
    std::uint32_t free = read->free;
    bool produced = false;
    std::vector<server::TreeId> felled;
    auto store = [&](Resource r, std::uint32_t amount) {
      if (protocol::BuildingRecord* hall = w.buildings.find(server::town_hall_of(sid))) hall->stock.add(r, amount);
      produced = true;
    };
    const auto& bal = balance::balance_current();

    if (wood_wanted > 0) {
      const double regrow = bal.world.tree_regrow_days * calendar::DAY_SECS;
      std::vector<server::TreeId> usable;
      for (const auto& t : trees) {
        const auto felled_at = w.felled_trees.time_of(t.id);
        // A tree can be felled if it has no felling time or if its regrowth time has passed. One
        // with a felling time that is not finite stays out.
        if (!felled_at || (std::isfinite(*felled_at) && now - *felled_at >= regrow)) usable.push_back(t.id);
      }
      const std::uint64_t per_tree = bal.work.wood_per_tree;
      const std::uint64_t a = std::min({per_tree * usable.size(), wood_wanted, std::uint64_t{free}});
      if (a > 0) {
        // Rounded up to whole trees: 12 wood at 5 a tree fells 3. There are always enough usable
        // trees, since a is at most per_tree times their number, and a per_tree of 0 makes a 0 and
        // never reaches the division.
        const std::uint64_t k = (a + per_tree - 1) / per_tree;
        for (std::uint64_t i = 0; i < k; ++i) {
          w.fell_tree(usable[i], now);
          felled.push_back(usable[i]);
        }
        store(Resource::Wood, static_cast<std::uint32_t>(a));
        free -= static_cast<std::uint32_t>(a);
      }
    }

    auto settlement = w.settlements.find(sid);
    const bool exists = settlement != w.settlements.end();
    for (const auto& [vein, workers] : read->vein_workers) {
      if (workers == 0 || free == 0) break;
      const server::Vein* v = w.veins.find(vein);
      if (v == nullptr) continue;
      const Resource r = server::vein_product(v->kind);
      const double rate = exists ? settlement->second.per_worker_rate(r) * workers * settlement->second.morale : 0.0;
      const std::uint32_t a = static_cast<std::uint32_t>(std::min<std::uint64_t>(free, whole_amount(rate * dt * avg)));
      if (a == 0) continue;
      const std::uint32_t old = w.vein_amount(vein);
      const auto taken = w.take_from_vein(vein, a);
      if (!taken || taken->remaining >= old) continue;
      // What is stored is the drop in the vein and not the amount asked for: 30 before and 10
      // remaining give 20.
      const std::uint32_t got = old - taken->remaining;
      store(r, got);
      free -= std::min(free, got);
    }

    if (exists) {
      const float morale = settlement->second.morale;
      // A copy: storing may not touch the table, but it is read across the loop.
      const auto building_workers = settlement->second.building_workers;
      for (const auto& [bid, workers] : building_workers) {
        if (workers == 0 || free == 0) break;
        const protocol::BuildingRecord* b = w.buildings.find(bid);
        if (b == nullptr || !b->completed) continue;
        const protocol::Stock outs = b->outputs();
        if (outs.empty()) continue;
        const double yield = static_cast<double>(std::max(b->yield_scale, 0.0f)) *
                             protocol::yield_factor(b->kind, latitude_deg(b->position), mid_day, 360.0);
        // Written this way round so that NaN is turned away along with zero and negative yields.
        if (!(yield > 0.0)) continue;
        const std::uint32_t total = amount_sum(outs);
        const auto& params = bal.params(b->kind);
        // For example 3 workers, outputs adding up to 4, a cycle of 512 seconds, 6400 seconds
        // passed, half daylight and morale and yield at 1 give 75, cut to the room left.
        std::uint64_t a = std::min<std::uint64_t>(
            free, whole_amount(workers * (total / std::max(params.produce_secs, 1.0)) * dt * avg * morale * yield));
        if (a == 0) continue;
        if (!params.inputs.empty()) {
          std::uint64_t per_cycle = amount_sum(params.outputs);
          if (per_cycle == 0) per_cycle = 5;
          // Goods with inputs are made in whole cycles, as many as the hall's stock allows. For 7
          // wanted at 5 a cycle that is 2 cycles; if each needs 3 of an input and the hall holds
          // 4, it is 1, which takes 3 and makes 5.
          std::uint64_t cycles = (a + per_cycle - 1) / per_cycle;
          protocol::BuildingRecord* hall = w.buildings.find(server::town_hall_of(sid));
          for (const auto& in : params.inputs) {
            const std::uint64_t held = hall != nullptr ? hall->stock.amount_of(in.resource) : 0;
            cycles = std::min<std::uint64_t>(cycles, held / std::max<std::uint32_t>(in.amount, 1));
          }
          // Also covers a missing hall: it counts as holding nothing, so cycles is 0 and the hall
          // is not touched below.
          if (cycles == 0) continue;
          for (const auto& in : params.inputs) {
            hall->stock.take(in.resource, static_cast<std::uint32_t>(std::min<std::uint64_t>(cycles * in.amount, UINT32_MAX)));
          }
          a = cycles * per_cycle;
        }
        std::uint64_t remaining = a;
        for (std::size_t i = 0; i < outs.size(); ++i) {
          const auto& o = outs.entries[i];
          // Each output gets its share rounded down and the last takes the remainder, so nothing
          // is lost: 10 split over outputs of 1 and 2 gives 3 and 7.
          const std::uint64_t share =
              i + 1 == outs.size() ? remaining
                                   : std::min<std::uint64_t>(remaining, a * o.amount / std::max<std::uint32_t>(total, 1));
          remaining -= share;
          if (share > 0) store(o.resource, static_cast<std::uint32_t>(std::min<std::uint64_t>(share, UINT32_MAX)));
        }
        free -= static_cast<std::uint32_t>(std::min<std::uint64_t>(free, a));
      }
      // Moves on even when nothing was stored, so this span is not counted again.
      settlement->second.produced_until = now;
    }

    if (!felled.empty()) w.send_tree_update(felled);
    if (produced) {
      if (const protocol::BuildingRecord* hall = w.buildings.find(server::town_hall_of(sid))) {
        w.broadcast_buildings({*hall});
      }
      w.settlement_links.mark_dirty(sid);
      w.save_marks.mark_overlays();
    }
  });
}

}  // namespace settlement
