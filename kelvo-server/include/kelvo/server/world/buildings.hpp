#pragma once
// The buildings of the World with the indexes that must agree with them: the
// tile index (building_tiles), the fine navigation cells each building blocks
// (building_cells), each owner's set (buildings_by_owner) and the buildings of
// each interest cell (building_interest_cells).

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "kelvo/protocol/records.hpp"
#include "kelvo/server/ids.hpp"
#include "kelvo/server/tile_index.hpp"
#include "kelvo/server/world/table.hpp"

namespace server {

// What a building can store: a Warehouse the balance's warehouse capacity, a
// TownHall the capacity of its level (level 0 as 1, levels beyond the list as
// the last), every other kind nothing.
std::uint32_t storage_capacity(const protocol::BuildingRecord& b);
// The capacity left: capacity minus everything in the stock (summed in 64
// bits, capped at the u32 maximum), 0 when full.
std::uint32_t storage_free(const protocol::BuildingRecord& b);

// Records are reached in id order. A record's id, owner and position are its
// keys here: records handed out may be changed in every other field.
class BuildingTable : public RecordTable<BuildingId, protocol::BuildingRecord> {
 public:
  BuildingTable();

  // Stores the record under its id with every index entry, and the blocked
  // cells when there are any; a record already under that id leaves every
  // index first.
  const protocol::BuildingRecord& insert(protocol::BuildingRecord record, std::vector<std::uint64_t> cells);
  // Stores the blocked cells of a known building when there are any; false
  // for an unknown id.
  bool set_cells(BuildingId id, std::vector<std::uint64_t> cells);
  // Removes the building from the table and every index; the cells it
  // blocked (empty when none), or none for an unknown id. The owner's set
  // stays, even when it empties.
  std::optional<std::vector<std::uint64_t>> remove(BuildingId id);

  // Derives buildings_by_owner and building_interest_cells from the records again.
  void rebuild_owner_and_interest_indexes();

  const TileIndex<BuildingId>& building_tiles() const { return tiles_; }
  // The fine cells a building blocks; null when it blocks none.
  const std::vector<std::uint64_t>* building_cells(BuildingId id) const;
  const PlayerMap<std::set<BuildingId>>& buildings_by_owner() const { return by_owner_; }
  // One player's buildings; empty for a player without any.
  const std::set<BuildingId>& owned_by(const PlayerId& owner) const;
  // 384 lists of building ids, one per interest cell, in insertion order.
  const std::vector<std::vector<BuildingId>>& building_interest_cells() const { return interest_; }

 private:
  TileIndex<BuildingId> tiles_;
  std::map<BuildingId, std::vector<std::uint64_t>> cells_;
  PlayerMap<std::set<BuildingId>> by_owner_;
  std::vector<std::vector<BuildingId>> interest_;
};

}  // namespace server
