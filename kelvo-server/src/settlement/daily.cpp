// The daily step of a settlement at its local dawn: eating, variety, famine,
// morale, growth and decline.

#include <algorithm>
#include <cmath>

#include "kelvo/base/log.hpp"
#include "kelvo/base/numeric.hpp"
#include "kelvo/core/calendar.hpp"
#include "kelvo/protocol/balance.hpp"
#include "kelvo/server/nav/placement.hpp"
#include "kelvo/server/settlement.hpp"

namespace settlement {

using server::SharedWorld;
using server::UnitId;
using server::World;

namespace {

constexpr double kDawnSecs = 21'600.0;  // 06:00
constexpr double kSpawnSpacing = 0.64 / 12742.0;

constinit kelvo::log::Logger logger("kelvo_server::settlement");

// A newborn villager of a live settlement, standing beside its centre.
void spawn_villager(World& w, const nav::NavData& nav, const server::Settlement& s, const nav::Vec3& d) {
  // The second spiral position is the one used. If the search doesn't return exactly two, the
  // villager stands on the centre itself.
  const auto positions = nav::spiral_positions(nav, d, 2, kSpawnSpacing);
  const nav::Vec3 p = sphere::normalise_or_zero(positions.size() == 2 ? positions[1] : d);
  const protocol::UnitRecord u =
      w.spawn_unit(s.owner, protocol::UnitKind::Villager, protocol::SpherePath::stationary(p));
  w.settlement_links.link_unit(UnitId{u.id}, s.id);
  w.broadcast_units({u});
}

// A live settlement loses its first idle villager unit (in unit id order).
void remove_idle_villager(World& w, server::SettlementId s) {
  // Only a unit without a task qualifies. When all are busy no unit goes, though the caller has
  // already lowered the population.
  std::optional<UnitId> gone;
  for (UnitId unit : w.settlement_links.units_of(s)) {
    const protocol::UnitRecord* u = w.units.find(unit);
    if (u != nullptr && !u->task) {
      gone = unit;
      break;
    }
  }
  if (!gone) return;
  w.remove_unit(*gone);
  w.broadcast(protocol::ServerMsg::UnitsGone{{gone->value}});
}

}  // namespace

double next_dawn(const nav::Vec3& d, double now) {
  // Local time follows the longitude of d, so settlements reach dawn at different moments. At
  // local 18,000 the result is now + 3,600. At exactly 21,600 the strict comparison picks the next
  // day's dawn, so a step run at dawn isn't due again at once.
  const double local = calendar::local_time_of_day(now, std::atan2(d.x, d.z));
  return local < kDawnSecs ? now + (kDawnSecs - local) : now + (calendar::DAY_SECS - local) + kDawnSecs;
}

void run_daily_steps(SharedWorld& shared, nav::NavData& nav) {
  // Ids are gathered under one lock and stepped after it is released, because daily_step enters
  // the shared world itself.
  const auto due = shared.with([](World& w) {
    std::vector<SettlementId> ids;
    for (const auto& [id, s] : w.settlements) {
      if (w.clock >= s.next_daily_step) ids.push_back(id);
    }
    return ids;
  });
  for (SettlementId id : due) daily_step(shared, nav, id);
}

void daily_step(SharedWorld& shared, nav::NavData& nav, SettlementId sid) {
  produce(shared, nav, sid);
  shared.with([&](World& w) {
    auto it = w.settlements.find(sid);
    // The settlement may have gone since its id was gathered, as the lock was released in between.
    if (it == w.settlements.end()) return;
    const server::Settlement before = it->second;
    const double now = w.clock;
    const nav::Vec3 d = nav::normalise(before.centre);
    const std::uint32_t capacity = w.settlement_capacity(sid);
    const auto& food = balance::balance_current().food;
    // Rounded up: 3 villagers at 0.5 each need 2 units of food.
    const std::uint32_t need = kelvo::saturating_cast<std::uint32_t>(
        std::ceil(static_cast<double>(before.population) * food.per_villager_per_day));
    protocol::BuildingRecord* hall = w.buildings.find(server::town_hall_of(sid));
    // Leaving here keeps next_daily_step as it was, so the settlement stays due.
    if (hall == nullptr) return;

    const std::uint32_t eaten = hall->stock.consume_food(need);
    // Counted after the meal, so a food eaten down below variety_min_stock adds nothing today.
    std::uint32_t variety = 0;
    for (const auto& e : hall->stock) {
      if (protocol::is_food(e.resource) && e.amount >= food.variety_min_stock) ++variety;
    }
    const std::uint32_t famine_days = eaten < need ? kelvo::saturating_add(before.famine_days, 1u) : 0;
    // The first kind of food gives no bonus, and the check keeps the unsigned subtraction from
    // wrapping at zero. With 0.1 per variety, three kinds and no famine give 1.2.
    const float morale = std::clamp(food.morale_per_variety * static_cast<float>(variety > 1 ? variety - 1 : 0) + 1.0f -
                                        static_cast<float>(famine_days) * food.starve_morale_penalty,
                                    0.0f, 2.0f);
    // An empty settlement needs no food and so counts as fed: it grows if it has capacity.
    const bool grow = eaten >= need && before.population < capacity;
    const bool starve = !grow && famine_days >= food.starve_grace_days;

    server::Settlement& s = it->second;
    s.housing_capacity = capacity;
    s.famine_days = famine_days;
    s.morale = morale;
    // Reckoned from the current clock, so several missed dawns lead to one step, not a series.
    s.next_daily_step = next_dawn(d, now);
    if (grow) {
      s.population = kelvo::saturating_add(s.population, 1u);
      // With live at 0 idle villagers are just a number; otherwise the newcomer becomes a unit in
      // the world.
      if (s.live == 0) {
        s.idle_villagers = kelvo::saturating_add(s.idle_villagers, 1u);
      } else {
        spawn_villager(w, nav, s, d);
      }
    } else if (starve) {
      if (s.population > 0) --s.population;
      if (s.live == 0 && s.idle_villagers > 0) --s.idle_villagers;
      // The next loss under continued famine comes a grace period later.
      s.famine_days = 0;
      if (s.live == 1) remove_idle_villager(w, sid);
    }
    if (const protocol::BuildingRecord* h = w.buildings.find(server::town_hall_of(sid))) w.broadcast_buildings({*h});
    w.settlement_links.mark_dirty(sid);
    if (eaten < need) {
      // Logs the local famine_days, since the settlement's own count may just have been reset.
      logger->debug("insediamento {}: carestia da {} giorni (morale {:.2f})", sid, famine_days, morale);
    }
  });
}

}  // namespace settlement
