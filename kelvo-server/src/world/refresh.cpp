// The per-player refresh of the simulation step: what each client sees now
// and the differences to what it holds.

#include <algorithm>
#include <cmath>
#include <set>

#include "kelvo/server/nav/cell.hpp"
#include "kelvo/server/state.hpp"
#include "send.hpp"

namespace server {

namespace {

// How far beyond a vision circle a felled tree may lie and still be seen
// from a view centre: the view cone's reach.
constexpr double kViewReachGu = 2600.0;

double circle_radius_gu(const VisionCircle& v) { return std::acos(std::clamp(v.cos_min, -1.0, 1.0)) * nav::PLANET_RADIUS_GU; }

// Replaces a known set by `now`, returning the ids that entered and left,
// each ascending.
template <class Known, class IdT>
std::pair<std::vector<IdT>, std::vector<IdT>> replace_known(Known& known, const std::set<IdT>& now) {
  std::vector<IdT> entered, left;
  for (IdT id : now) {
    if (!known.contains(id)) entered.push_back(id);
  }
  for (IdT id : known.sorted()) {
    if (!now.contains(id)) left.push_back(id);
  }
  known.clear();
  for (IdT id : now) known.insert(id);
  return {std::move(entered), std::move(left)};
}

}  // namespace

void World::tick() {
  if (sessions.empty() || (units.empty() && buildings.empty())) return;
  for (auto& cell : unit_interest_cells) cell.clear();
  unit_snapshots.clear();
  for (const auto& [id, u] : units) {
    const Vec3 p = u.path.position_at(clock, nav::PLANET_RADIUS_GU).position;
    unit_interest_cells[interest_cell_of(p)].push_back(static_cast<std::uint32_t>(unit_snapshots.size()));
    unit_snapshots.push_back(UnitSnapshot{id, p});
  }

  for (const PlayerId& pid : sessions.players()) {
    PlayerSession* found = sessions.find(pid);
    if (found == nullptr || found->closing()) continue;
    PlayerSession& s = *found;
    const std::optional<Vec3> c = s.view_center();
    s.vision = s.spectator ? spectator_vision() : vision_circles(pid);
    const std::vector<VisionCircle>& vision = s.vision;

    std::set<UnitId> seen_units(units.owned_by(pid).begin(), units.owned_by(pid).end());
    std::set<BuildingId> seen_buildings(buildings.owned_by(pid).begin(), buildings.owned_by(pid).end());
    if (c) {
      const std::vector<InterestCell> cells = interest_cells_around(*c);
      for (InterestCell cell : cells) {
        for (std::uint32_t i : unit_interest_cells[cell]) {
          const UnitSnapshot& snap = unit_snapshots[i];
          if (nav::dot(*c, snap.position) >= VIEW_COS && in_circles(vision, nav::normalise(snap.position))) {
            seen_units.insert(snap.id);
          }
        }
      }
      for (InterestCell cell : cells) {
        for (BuildingId id : buildings.building_interest_cells()[cell]) {
          const protocol::BuildingRecord* b = buildings.find(id);
          if (b == nullptr) continue;
          const Vec3 p = nav::normalise(b->position);
          if (nav::dot(*c, p) >= VIEW_COS && in_circles(vision, p)) seen_buildings.insert(id);
        }
      }
    }

    std::vector<TreeId> trees;
    std::vector<protocol::VeinAmount> veins_seen;
    if (s.view_height && *s.view_height <= MAX_VIEW_HEIGHT) {
      std::set<TreeId> taken;
      for (const VisionCircle& v : vision) {
        const double r = circle_radius_gu(v);
        if (c && nav::angle(*c, v.dir) * nav::PLANET_RADIUS_GU > r + kViewReachGu) continue;
        // A visible tree also lies in the view cone: a circle wider than the
        // cone (a spectator's whole planet) is looked up by the cone instead,
        // which lists the same visible trees at a bounded cost.
        const std::vector<TreeId> near = (c && r > kViewReachGu)
                                             ? felled_trees.felled_tiles().query_around(*c, kViewReachGu)
                                             : felled_trees.felled_tiles().query_around(v.dir, r);
        for (TreeId id : near) {
          if (s.known_trees.contains(id) || taken.contains(id)) continue;
          if (!s.can_see(tree_direction(id))) continue;
          taken.insert(id);
          trees.push_back(id);
        }
      }
      stable_sort_by(trees, std::less<TreeId>{});
      veins_seen = visible_veins(s);  // ascending: the amounts are walked in id order
    }

    auto [entered_units, left_units] = replace_known(s.known_units, seen_units);
    auto [entered_buildings, left_buildings] = replace_known(s.known_buildings, seen_buildings);
    for (TreeId id : trees) s.known_trees.insert(id);
    for (const auto& v : veins_seen) s.known_veins.insert(VeinId{v.id});

    detail::send_ids<protocol::ServerMsg::TreesFelled>(s, trees, detail::TREES_PER_MSG);
    for (std::size_t i = 0; i < veins_seen.size(); i += detail::VEINS_PER_MSG) {
      protocol::ServerMsg::VeinsDepleted depleted{};
      protocol::ServerMsg::VeinAmounts amounts{};
      for (std::size_t k = i; k < std::min(veins_seen.size(), i + detail::VEINS_PER_MSG); ++k) {
        if (veins_seen[k].amount == 0) {
          depleted.ids.push_back(veins_seen[k].id);
        } else {
          amounts.veins.push_back(veins_seen[k]);
        }
      }
      if (!depleted.ids.empty()) s.send(std::move(depleted));
      if (!amounts.veins.empty()) s.send(std::move(amounts));
    }
    std::vector<protocol::UnitRecord> unit_records;
    for (UnitId id : entered_units) {
      if (const protocol::UnitRecord* u = units.find(id)) unit_records.push_back(*u);
    }
    detail::send_units(s, std::move(unit_records));
    detail::send_ids<protocol::ServerMsg::UnitsGone>(s, left_units, detail::UNIT_IDS_PER_MSG);
    std::vector<protocol::BuildingRecord> building_records;
    for (BuildingId id : entered_buildings) {
      if (const protocol::BuildingRecord* b = buildings.find(id)) building_records.push_back(*b);
    }
    detail::send_buildings(s, std::move(building_records));
    detail::send_ids<protocol::ServerMsg::BuildingsGone>(s, left_buildings, detail::BUILDING_IDS_PER_MSG);
  }
}

}  // namespace server
