#pragma once
// The units of the World with the indexes that must agree with them: each
// owner's set of units (units_by_owner), the staff of each building (the
// units whose task works one of its slots) and the cell index of moving units
// (object_pos, object_cells, cell_objects), which lists the units whose
// current path crosses each coarse cell.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "kelvo/protocol/records.hpp"
#include "kelvo/server/ids.hpp"
#include "kelvo/server/world/table.hpp"

namespace server {

struct UnitSnapshot {
  UnitId id{};
  Vec3 position{};
};

// Records are reached in id order. A record's id and owner are its keys here,
// and its task is indexed: records handed out may be changed in every other
// field; a unit changes owner by being erased and inserted again, and task
// through set_task.
class UnitTable : public RecordTable<UnitId, protocol::UnitRecord> {
 public:
  // Stores the record under its id and adds it to its owner's set; a record
  // already under that id leaves its owner's set first.
  protocol::UnitRecord& insert(protocol::UnitRecord record);
  // Removes the unit from the table, its owner's set and the cell index.
  std::optional<protocol::UnitRecord> erase(UnitId id);

  // units_by_owner: each player's units (a set stays when it empties).
  const PlayerMap<std::set<UnitId>>& units_by_owner() const { return by_owner_; }
  // One player's units; empty for a player without any.
  const std::set<UnitId>& owned_by(const PlayerId& owner) const;
  // Derives units_by_owner and the staff index from the records again.
  void rebuild_owner_index();

  // Gives the unit its task (none: no task), keeping the staff index with it;
  // false for an id not in the table.
  bool set_task(UnitId id, std::optional<protocol::JobTarget> task);
  // The slots of the building that units other than `except` work, as their
  // tasks say now, each once, ascending. Costs the building's staff, not the
  // table.
  std::vector<std::uint8_t> staff_slots(std::uint64_t building, std::optional<UnitId> except = std::nullopt) const;

  // The cell index of moving units. An entry is replaced whole: the unit's
  // position and the coarse cells of its route.
  void spatial_update(UnitId id, const Vec3& position, std::vector<std::uint64_t> cells);
  void spatial_remove(UnitId id);
  // The distinct ids whose routes cross any of the coarse cells, ascending.
  std::vector<UnitId> on_cells(const std::vector<std::uint64_t>& cells) const;
  // object_pos: where an indexed unit's route ends; none when not indexed.
  std::optional<Vec3> object_pos(UnitId id) const;
  // object_cells: the cells of an indexed unit's route; null when not indexed.
  const std::vector<std::uint64_t>* object_cells(UnitId id) const;
  // The number of coarse cells some route crosses (cell_objects entries).
  std::size_t crossed_cell_count() const { return cell_objects_.size(); }

  // The latest order each unit was given (a move, a job, a stop), as a stamp
  // that is new with every order: an order whose result is stored late (a
  // move, searched without the World lock) stores it only for the units whose
  // latest order it still is. Gives the unit a new stamp and returns it.
  std::uint64_t stamp_order(UnitId id);
  // Gives the listed units that exist one new stamp, and returns it.
  std::uint64_t stamp_order(const std::vector<std::uint64_t>& ids);
  // Whether `stamp` is still the unit's latest order.
  bool latest_order(UnitId id, std::uint64_t stamp) const;

 private:
  void index_staff(const protocol::UnitRecord& record);
  void unindex_staff(const protocol::UnitRecord& record);

  PlayerMap<std::set<UnitId>> by_owner_;
  // Building id -> the units whose task works one of its slots.
  std::unordered_map<std::uint64_t, std::set<UnitId>> staff_;
  std::unordered_map<UnitId, Vec3> object_pos_;
  std::unordered_map<UnitId, std::vector<std::uint64_t>> object_cells_;
  std::unordered_map<std::uint64_t, std::unordered_set<UnitId>> cell_objects_;
  std::uint64_t last_stamp_ = 0;
  std::unordered_map<UnitId, std::uint64_t> order_stamps_;
};

}  // namespace server
