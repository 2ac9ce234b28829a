/*
 * Records which settlement each unit and each building belongs to, as two pairs of tables: member
 * to settlement, and settlement to its set of members. The public methods hand one pair to the
 * shared templates, which change both sides together, so either direction can be looked up without
 * a scan. Linking and unlinking leave the dirty marks alone; marking is a separate call.
 */
#include "kelvo/server/world/settlements.hpp"

namespace server {

namespace {

// Sets `member`'s link in the forward table and moves it between the
// per-settlement lists; an emptied list goes.
template <class Id>
void relink(std::map<Id, SettlementId>& links, std::map<SettlementId, std::set<Id>>& by_settlement, Id member,
            SettlementId settlement) {
  // `try_emplace` leaves an existing link untouched, so `it->second` still names the old
  // settlement whose list must lose the member.
  auto [it, inserted] = links.try_emplace(member, settlement);
  if (!inserted) {
    if (it->second == settlement) return;
    if (auto old = by_settlement.find(it->second); old != by_settlement.end()) {
      old->second.erase(member);
      if (old->second.empty()) by_settlement.erase(old);
    }
    it->second = settlement;
  }
  by_settlement[settlement].insert(member);
}

template <class Id>
std::optional<SettlementId> unlink(std::map<Id, SettlementId>& links, std::map<SettlementId, std::set<Id>>& by_settlement,
                                   Id member) {
  auto it = links.find(member);
  if (it == links.end()) return std::nullopt;
  // Copied before the erase, which destroys the entry it is read from.
  const SettlementId settlement = it->second;
  links.erase(it);
  if (auto list = by_settlement.find(settlement); list != by_settlement.end()) {
    list->second.erase(member);
    if (list->second.empty()) by_settlement.erase(list);
  }
  return settlement;
}

// Walks the per-settlement lists rather than the links, which is enough because each link made by
// `relink` also has its entry in a list.
template <class Id>
void drop_outside(std::map<Id, SettlementId>& links, std::map<SettlementId, std::set<Id>>& by_settlement,
                  const std::map<SettlementId, Settlement>& settlements) {
  for (auto list = by_settlement.begin(); list != by_settlement.end();) {
    if (settlements.contains(list->first)) {
      ++list;
      continue;
    }
    for (Id member : list->second) links.erase(member);
    // `erase` returns the next position, so the loop advances without touching the erased one.
    list = by_settlement.erase(list);
  }
}

template <class Id>
std::optional<SettlementId> find_link(const std::map<Id, SettlementId>& links, Id member) {
  auto it = links.find(member);
  if (it == links.end()) return std::nullopt;
  return it->second;
}

// Gives a reference to the live set, or to a shared empty one. Unlinking the last member destroys
// the live set, so copy it before unlinking members in a loop.
template <class Id>
const std::set<Id>& members(const std::map<SettlementId, std::set<Id>>& by_settlement, SettlementId settlement) {
  static const std::set<Id> none;
  auto it = by_settlement.find(settlement);
  return it == by_settlement.end() ? none : it->second;
}

}  // namespace

void SettlementLinks::link_unit(UnitId unit, SettlementId settlement) {
  relink(unit_links_, units_by_settlement_, unit, settlement);
}

void SettlementLinks::link_building(BuildingId building, SettlementId settlement) {
  relink(building_links_, buildings_by_settlement_, building, settlement);
}

std::optional<SettlementId> SettlementLinks::unlink_unit(UnitId unit) {
  return unlink(unit_links_, units_by_settlement_, unit);
}

std::optional<SettlementId> SettlementLinks::unlink_building(BuildingId building) {
  return unlink(building_links_, buildings_by_settlement_, building);
}

void SettlementLinks::drop_links_outside(const std::map<SettlementId, Settlement>& settlements) {
  drop_outside(unit_links_, units_by_settlement_, settlements);
  drop_outside(building_links_, buildings_by_settlement_, settlements);
}

std::optional<SettlementId> SettlementLinks::settlement_of_unit(UnitId unit) const {
  return find_link(unit_links_, unit);
}

std::optional<SettlementId> SettlementLinks::settlement_of_building(BuildingId building) const {
  return find_link(building_links_, building);
}

const std::set<UnitId>& SettlementLinks::units_of(SettlementId settlement) const {
  return members(units_by_settlement_, settlement);
}

const std::set<BuildingId>& SettlementLinks::buildings_of(SettlementId settlement) const {
  return members(buildings_by_settlement_, settlement);
}

// Marks the unit's settlement, not the unit. An unlinked unit marks nothing and gives false.
bool SettlementLinks::mark_unit_dirty(UnitId unit) {
  auto it = unit_links_.find(unit);
  if (it == unit_links_.end()) return false;
  dirty_.insert(it->second);
  return true;
}

}  // namespace server
