#pragma once
// The job record of a working villager and its phases, and the table of the
// records of every unit that has a job.

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "kelvo/protocol/job_target.hpp"
#include "kelvo/server/ids.hpp"
#include "kelvo/server/world/table.hpp"

namespace server {

enum class JobKind : std::uint8_t { WoodCutting = 0, Mining = 1, Construction = 2, BuildingWork = 3 };

enum class JobPhase : std::uint8_t {
  WalkToWork = 0,
  Work = 1,
  Gather = 2,
  WalkToWarehouse = 3,
  Unload = 4,
  PlanWork = 5,
  PlanWarehouse = 6,
  WalkToSource = 7,
  Load = 8,
  WalkToSite = 9,
  Build = 10,
  PlanSupply = 11,
  PlanSite = 12,
};

JobKind job_kind(const protocol::JobTarget& t);

// The activity codes the clients show with a unit.
namespace activity {
inline constexpr std::uint8_t IDLE = 0;
inline constexpr std::uint8_t WALKING = 1;      // to work or to a supply building
inline constexpr std::uint8_t FELLING = 2;
inline constexpr std::uint8_t MINING = 3;
inline constexpr std::uint8_t DIGGING = 4;
inline constexpr std::uint8_t GATHERING = 5;    // also loading at a supply building
inline constexpr std::uint8_t CARRYING = 6;     // walking with goods
inline constexpr std::uint8_t UNLOADING = 7;
inline constexpr std::uint8_t WAITING = 8;      // the drop-off or site cannot be reached
inline constexpr std::uint8_t BUILDING = 9;     // also producing in a building
}  // namespace activity

struct JobState {
  std::optional<TreeId> reserved_tree;
  std::optional<TreeId> requested_tree;
  std::optional<BuildingId> warehouse;
  std::optional<BuildingId> site;
  std::optional<BuildingId> source;
  protocol::JobTarget assignment;
  double trip_started = 0.0;
  std::uint32_t failures = 0;
  JobPhase phase = JobPhase::PlanWork;
  std::uint8_t carry_resource = 255;

  // The record of a fresh order; a unit that carries goods starts one phase later.
  static JobState for_order(const protocol::JobTarget& target, bool carrying);
};

// The job records by unit. A unit has a record while it has a job: an order,
// a reassignment or a load gives it one, the end of the job, a stop and the
// unit's removal take it away (World::remove_unit drops it with the unit).
// Records handed out may be changed in every field; in unit id order.
class JobStates : public RecordTable<UnitId, JobState> {
 public:
  // Gives the unit its job record, replacing the one it had.
  JobState& assign(UnitId unit, JobState state) { return records_.insert_or_assign(unit, std::move(state)).first->second; }
  // Drops the unit's record; false when it had none.
  bool clear(UnitId unit) { return records_.erase(unit) > 0; }

  // The units whose job is at the building site (its builders and its staff), ascending.
  std::vector<UnitId> working_at(BuildingId site) const;
};

}  // namespace server
