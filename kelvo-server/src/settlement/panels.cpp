// The settlement panels: every second each player hears of the settlements
// around its view, with a summary for those in its vision.

#include <algorithm>
#include <cmath>
#include <map>

#include "kelvo/base/numeric.hpp"
#include "kelvo/core/calendar.hpp"
#include "kelvo/protocol/balance.hpp"
#include "kelvo/server/nav/cell.hpp"
#include "kelvo/server/order.hpp"
#include "kelvo/server/settlement.hpp"

namespace server {

// Finds the settlements whose town hall lies in the player's view, sorted by id and without
// duplicates. The hall's building id and the settlement id are the same number, so a building id
// from the cells becomes a settlement id at the end. A session without a view centre gets an empty
// list.
std::vector<SettlementId> World::settlements_near_player(const PlayerSession& session) const {
  std::vector<std::uint64_t> ids;
  const auto c = session.view_center();
  if (!c) return {};
  for (InterestCell cell : interest_cells_around(*c)) {
    for (BuildingId b : buildings.building_interest_cells()[cell]) {
      if (!settlements.contains(settlement_of(b))) continue;
      const protocol::BuildingRecord* rec = buildings.find(b);
      // The cells only narrow the search; this cosine test decides. It needs unit vectors, so the
      // position is normalised first.
      if (rec != nullptr && nav::dot(nav::normalise(rec->position), *c) >= VIEW_COS) ids.push_back(b.value);
    }
  }
  sort_dedup_ids(ids);
  std::vector<SettlementId> out;
  out.reserve(ids.size());
  for (std::uint64_t id : ids) out.push_back(SettlementId{id});
  return out;
}

}  // namespace server

namespace settlement {

using protocol::Resource;
using server::SharedWorld;
using server::World;

namespace {

// The resource a building's workers produce: its first output.
std::optional<Resource> first_output(const protocol::BuildingRecord& b) {
  const protocol::Stock outs = b.outputs();
  if (outs.empty()) return std::nullopt;
  return outs.entries.front().resource;
}

}  // namespace

// Builds the summary of one settlement. Workers per resource are counted from the units while
// live_until is ahead, and from the stored counters otherwise; everything after that works on the
// same map. Morale, population, builders and idle villagers come from the settlement itself in
// both cases.
protocol::SettlementView::Visible info(const server::Settlement& s, const World& w, double now) {
  const auto& bal = balance::balance_current();
  const bool simulated = now < s.live_until;
  std::map<Resource, std::uint32_t> workers;
  auto add = [&](Resource r, std::uint32_t n) { workers[r] = kelvo::saturating_add(workers[r], n); };
  if (simulated) {
    for (server::UnitId unit : w.settlement_links.units_of(s.id)) {
      const protocol::UnitRecord* u = w.units.find(unit);
      if (u == nullptr || !u->task) continue;
      if (std::holds_alternative<protocol::JobTarget::WoodCutting>(u->task->value)) {
        add(Resource::Wood, 1);
      } else if (const auto* m = std::get_if<protocol::JobTarget::Mining>(&u->task->value)) {
        // A miner whose vein is gone, or staff whose building is gone or has no output, adds to no
        // resource.
        if (const server::Vein* v = w.veins.find(server::VeinId{m->vein})) add(server::vein_product(v->kind), 1);
      } else if (const auto* b = std::get_if<protocol::JobTarget::Staff>(&u->task->value)) {
        if (const protocol::BuildingRecord* rec = w.buildings.find(server::BuildingId{b->building})) {
          if (auto r = first_output(*rec)) add(*r, 1);
        }
      }
    }
  } else {
    workers = s.resource_workers;
    // resource_workers already holds wood cutters and miners. Staff are kept by building only, so
    // they are added here under the first output of their building.
    for (const auto& [b, n] : s.building_workers) {
      if (const protocol::BuildingRecord* rec = w.buildings.find(b)) {
        if (auto r = first_output(*rec)) add(*r, n);
      }
    }
  }

  std::vector<ResourceRate> production;
  const float morale_factor = std::min(std::max(s.morale, 0.0f), 2.0f);
  for (const auto& [r, n] : workers) {
    const double rate0 = n * s.per_worker_rate(r);
    double rate = rate0;
    if (protocol::is_food(r)) {
      double v = 0.0;
      // Food has a second estimate, from the buildings' own cycle: 3 workers, outputs adding up to
      // 4 and a cycle of 512 seconds give 4 * 3 / 512, about 0.023 a second. The larger of the two
      // estimates counts, so with no counted building workers rate0 stands.
      for (const auto& [b, count] : s.building_workers) {
        const protocol::BuildingRecord* rec = w.buildings.find(b);
        if (rec == nullptr || first_output(*rec) != r) continue;
        const auto& params = bal.params(rec->kind);
        std::uint64_t a = 0;
        for (const auto& e : params.outputs) a += e.amount;
        // A building kind without listed outputs counts as 5 a cycle; produce uses the same figure
        // for its cycles.
        if (a == 0) a = 5;
        v += static_cast<double>(a) * count / params.produce_secs;
      }
      rate = std::max(v, rate0);
    }
    // The rates are per clock second, and the panel shows them per day with morale applied.
    const float per_day = static_cast<float>(rate) * static_cast<float>(calendar::DAY_SECS) * morale_factor;
    if (per_day > 0.0f) production.emplace_back(r, per_day);
  }
  server::sort_by_rate_desc(production, [](const auto& p) { return p.second; });

  std::uint32_t food_total = 0, food_kinds = 0;
  if (const protocol::BuildingRecord* hall = w.buildings.find(server::town_hall_of(s.id))) {
    for (const auto& e : hall->stock) {
      if (!protocol::is_food(e.resource)) continue;
      food_total = kelvo::saturating_add(food_total, e.amount);
      // The total takes in every food, but a kind counts towards variety only from
      // variety_min_stock on. Without a town hall both figures stay 0.
      if (e.amount >= bal.food.variety_min_stock) ++food_kinds;
    }
  }
  protocol::Stock listed;
  for (const auto& [r, n] : workers) listed.entries.push_back({r, n});
  server::sort_by_compare_fn(listed.entries, [](const protocol::StockEntry& e) { return e.resource; });

  // Filled by position, so the order here has to follow the fields of Visible.
  return protocol::SettlementView::Visible{s.id.value,  s.owner,       s.centre,       s.population,
                                           s.housing_capacity, s.morale, simulated,   std::move(listed),
                                           s.builders,  s.idle_villagers, std::move(production), food_total,
                                           food_kinds,  s.famine_days};
}

// Sends each open session one list of the settlements around its view. The summary is worked out
// at most once per settlement and call, however many players see it, and copied from the cache
// into each list.
void send_panels(SharedWorld& shared) {
  shared.with([](World& w) {
    if (w.settlements.empty()) return;
    const double now = w.clock;
    std::map<SettlementId, protocol::SettlementView::Visible> cache;
    for (auto& [pid, session] : w.sessions) {
      if (session.closing()) continue;
      std::vector<protocol::SettlementView> list;
      for (SettlementId id : w.settlements_near_player(session)) {
        auto it = w.settlements.find(id);
        if (it == w.settlements.end()) continue;
        const server::Settlement& s = it->second;
        const nav::Vec3 d = nav::normalise(s.centre);
        if (settlement::near_vision(session.vision, d)) {
          auto cached = cache.find(id);
          if (cached == cache.end()) cached = cache.emplace(id, info(s, w, now)).first;
          list.push_back(protocol::SettlementView{cached->second});
        } else {
          // Outside the player's vision only the id, owner, place and radii are sent, so
          // population, workers and stores stay hidden.
          list.push_back(protocol::SettlementView{protocol::SettlementView::Remote{
              id.value, s.owner, s.centre, protocol::SETTLEMENT_INNER_RADIUS, protocol::SETTLEMENT_OUTER_RADIUS}});
        }
      }
      // A player with no settlement near gets no message at all, not an empty list.
      if (list.empty()) continue;
      server::stable_sort_by(list, [](const auto& a, const auto& b) { return a.id() < b.id(); });
      session.send(protocol::ServerMsg::Settlements{std::move(list)});
    }
  });
}

}  // namespace settlement
