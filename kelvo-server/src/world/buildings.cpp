/*
 * Keeps the building records together with their indexes by tile, owner and interest cell, and
 * computes storage room. The records are the source from which the owner and interest indexes can
 * be rebuilt. insert and remove update all of them in one go, using the owner and position in the
 * record, so neither may change in place without the indexes following.
 */
#include "kelvo/server/world/buildings.hpp"

#include <algorithm>
#include <cstdint>

#include "kelvo/protocol/balance.hpp"
#include "kelvo/protocol/catalogue.hpp"
#include "kelvo/server/interest.hpp"
#include "kelvo/server/state.hpp"

namespace server {

namespace {
// Gives owned_by something lasting to refer to when a player has no entry.
const std::set<BuildingId> kNoBuildings;
}  // namespace

std::uint32_t storage_capacity(const protocol::BuildingRecord& b) {
  return balance::balance_current().storage.capacity(b.kind, b.level);
}

// Adds up in 64 bits and clamps, so large stocks do not wrap round. With capacity 500, stocks of
// 200 and 150 leave 150; an overfull store gives 0 instead of underflowing.
std::uint32_t storage_free(const protocol::BuildingRecord& b) {
  std::uint64_t used = 0;
  for (const auto& e : b.stock) used += e.amount;
  const std::uint32_t used32 = static_cast<std::uint32_t>(std::min<std::uint64_t>(used, UINT32_MAX));
  const std::uint32_t capacity = storage_capacity(b);
  return used32 >= capacity ? 0 : capacity - used32;
}

// ---- the building table ------------------------------------------------------

BuildingTable::BuildingTable() { interest_.assign(INTEREST_CELLS, {}); }

const protocol::BuildingRecord& BuildingTable::insert(protocol::BuildingRecord record, std::vector<std::uint64_t> cells) {
  const BuildingId id{record.id};
  // Clears an earlier record with this id from every index, since its owner or position may
  // differ. It also guarantees that the emplace below adds the new record.
  remove(id);
  tiles_.insert(id, record.position);
  if (!cells.empty()) cells_[id] = std::move(cells);
  by_owner_[record.owner].insert(id);
  interest_[interest_cell_of(record.position)].push_back(id);
  return records_.emplace(id, std::move(record)).first->second;
}

// Returns false only for an unknown building. An empty list leaves the stored cells as they are.
bool BuildingTable::set_cells(BuildingId id, std::vector<std::uint64_t> cells) {
  if (!records_.contains(id)) return false;
  if (!cells.empty()) cells_[id] = std::move(cells);
  return true;
}

// Returns the cells the building held: an empty list if it had none, nullopt if the id is unknown.
std::optional<std::vector<std::uint64_t>> BuildingTable::remove(BuildingId id) {
  auto b = records_.find(id);
  if (b == records_.end()) return std::nullopt;
  // Moved out before the erase, because the owner and position are still needed to find the index
  // entries.
  const protocol::BuildingRecord rec = std::move(b->second);
  records_.erase(b);
  tiles_.remove(id, rec.position);
  if (auto o = by_owner_.find(rec.owner); o != by_owner_.end()) o->second.erase(id);
  std::erase(interest_[interest_cell_of(rec.position)], id);
  std::vector<std::uint64_t> cells;
  if (auto c = cells_.find(id); c != cells_.end()) {
    cells = std::move(c->second);
    cells_.erase(c);
  }
  return cells;
}

// Leaves the tile index and the cells alone; only the two indexes named here are derived again.
void BuildingTable::rebuild_owner_and_interest_indexes() {
  by_owner_.clear();
  for (auto& cell : interest_) cell.clear();
  for (const auto& [id, b] : records_) {
    by_owner_[b.owner].insert(id);
    interest_[interest_cell_of(b.position)].push_back(id);
  }
}

// The pointer leads into the table and dies with the building's entry. Null means no cells are
// stored, whether or not the building exists.
const std::vector<std::uint64_t>* BuildingTable::building_cells(BuildingId id) const {
  auto it = cells_.find(id);
  return it == cells_.end() ? nullptr : &it->second;
}

const std::set<BuildingId>& BuildingTable::owned_by(const PlayerId& owner) const {
  auto it = by_owner_.find(owner);
  return it == by_owner_.end() ? kNoBuildings : it->second;
}

// ---- the World's building operations ---------------------------------------

protocol::BuildingRecord World::add_building(const PlayerId& owner, protocol::BuildingKind kind, const Vec3& position,
                                             float angle, std::vector<Vec3> points, std::vector<std::uint64_t> cells,
                                             bool complete, bool capital, float ground_yield,
                                             std::optional<protocol::Resource> crop) {
  const auto& params = protocol::building_params(kind);
  protocol::BuildingRecord r;
  r.id = next_building_id++;
  if (!complete) {
    // An unfinished building starts out owing its full cost; a complete one owes nothing. Health
    // is full and the level 1 in both cases.
    for (const auto& e : params.build_cost) {
      if (e.amount > 0) r.missing.add(e.resource, e.amount);
    }
  }
  r.health = params.max_health;
  r.points = std::move(points);
  r.yield_scale = ground_yield;
  r.crop = crop;
  r.owner = owner;
  r.position = position;
  r.heading = angle;
  r.completed = complete;
  r.capital = capital;
  r.kind = kind;
  r.level = 1;
  return insert_building(std::move(r), std::move(cells));
}

}  // namespace server
