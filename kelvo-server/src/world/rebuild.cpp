// Derived world state brought back into step with the primary records after
// a load, and small lookups of the administration.

#include <set>

#include <fmt/format.h>

#include "kelvo/base/unicode.hpp"
#include "kelvo/server/state.hpp"

namespace server {

void World::rebuild_felled_tiles() { felled_trees.rebuild_tiles(); }

void World::sync_settlements() {
  std::vector<BuildingId> halls;
  for (const auto& [id, b] : buildings) {
    if (b.kind == protocol::BuildingKind::TownHall) halls.push_back(id);
  }
  const std::set<BuildingId> hall_set(halls.begin(), halls.end());
  std::erase_if(settlements, [&](const auto& entry) { return !hall_set.contains(town_hall_of(entry.first)); });
  for (BuildingId id : halls) ensure_settlement(id);
}

void World::relink_all_buildings() {
  std::vector<BuildingId> ids;
  for (const auto& [id, b] : buildings) ids.push_back(id);
  for (BuildingId id : ids) link_building_settlement(id);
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
