// Derived world state brought back into step with the primary records after
// a load, and small lookups of the administration.

#include <set>
#include <vector>

#include <fmt/format.h>

#include "kelvo/base/unicode.hpp"
#include "kelvo/core/sphere.hpp"
#include "kelvo/server/state.hpp"

namespace server {

void World::rebuild_felled_tiles() { felled_trees.rebuild_tiles(); }

void World::sync_settlements() {
  std::set<BuildingId> halls;
  for (const auto& [id, b] : buildings) {
    if (b.kind == protocol::BuildingKind::TownHall) halls.insert(id);
  }
  // A settlement whose town hall is gone goes, and its file with it at the
  // next save; its members belong where a running game would put them now.
  // Left linked to it, they would be written into a file no start reads,
  // or keep it coming back.
  std::vector<BuildingId> homeless_buildings;
  std::vector<UnitId> homeless_units;
  for (auto it = settlements.begin(); it != settlements.end();) {
    const SettlementId id = it->first;
    if (halls.contains(town_hall_of(id))) {
      ++it;
      continue;
    }
    for (BuildingId b : std::set<BuildingId>(settlement_links.buildings_of(id))) {
      settlement_links.unlink_building(b);
      homeless_buildings.push_back(b);
    }
    for (UnitId u : std::set<UnitId>(settlement_links.units_of(id))) {
      settlement_links.unlink_unit(u);
      homeless_units.push_back(u);
    }
    settlement_links.mark_dirty(id);
    it = settlements.erase(it);
  }
  for (BuildingId b : homeless_buildings) link_building_settlement(b);
  for (UnitId u : homeless_units) link_unit_settlement(u);
  // A town hall without a settlement gets its own, as a placed one does.
  for (BuildingId id : halls) {
    if (settlements.contains(settlement_of(id))) continue;
    ensure_settlement(id);
    if (settlement_links.settlement_of_building(id) != settlement_of(id)) {
      if (auto was = settlement_links.settlement_of_building(id)) {
        settlement_links.mark_dirty(*was);
      } else {
        save_marks.mark_world();
      }
    }
    link_building_settlement(id);
  }
}

void World::link_unit_settlement(UnitId unit) {
  const protocol::UnitRecord* u = units.find(unit);
  if (u == nullptr) return;
  if (u->kind != protocol::UnitKind::Scout) {
    const Vec3 here = sphere::normalise_or_zero(u->path.position_at(clock, sphere::PLANET_RADIUS).position);
    if (const auto s = nearest_own_settlement(u->owner, here)) {
      settlement_links.link_unit(unit, *s);
      settlement_links.mark_dirty(*s);
      return;
    }
  }
  settlement_links.unlink_unit(unit);
  save_marks.mark_travellers();
}

void World::relink_all_buildings() {
  std::vector<BuildingId> ids;
  for (const auto& [id, b] : buildings) ids.push_back(id);
  for (BuildingId id : ids) link_building_settlement(id);
}

void World::relink_all_units() {
  std::vector<UnitId> ids;
  for (const auto& [id, u] : units) ids.push_back(id);
  for (UnitId id : ids) link_unit_settlement(id);
}

void World::refresh_all_territories() {
  for (const auto& [id, b] : buildings) {
    if (b.kind != protocol::BuildingKind::TownHall) continue;
    if (auto s = settlements.find(settlement_of(id)); s != settlements.end())
      s->second.housing_capacity = settlement_capacity(s->first);
  }
}

void World::rebuild_owner_indexes() {
  units.rebuild_owner_index();
  buildings.rebuild_owner_and_interest_indexes();
}

}  // namespace server

namespace admin {

std::string countdown_text(std::uint64_t s) {
  if (s == 0) return "adesso";
  if (s < 60) return fmt::format("{} s", s);
  if (s < 3600) return s % 60 == 0 ? fmt::format("{} min", s / 60) : fmt::format("{} min {} s", s / 60, s % 60);
  return s % 3600 == 0 ? fmt::format("{} h", s / 3600) : fmt::format("{} h {} min", s / 3600, (s % 3600) / 60);
}

}  // namespace admin
