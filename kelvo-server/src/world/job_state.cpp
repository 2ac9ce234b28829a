/*
 * Builds the starting job state for an order and finds the units tied to a building. The site set
 * here is what working_at later matches.
 */
#include "kelvo/server/world/job_state.hpp"

namespace server {

// Relies on JobKind listing its values in the order of the variant's alternatives.
JobKind job_kind(const protocol::JobTarget& t) { return static_cast<JobKind>(t.value.index()); }

JobState JobState::for_order(const protocol::JobTarget& target, bool carrying) {
  JobState s;
  s.assignment = target;
  if (const auto* w = std::get_if<protocol::JobTarget::WoodCutting>(&target.value); w && w->tree) {
    s.requested_tree = TreeId{*w->tree};
  }
  if (const auto* c = std::get_if<protocol::JobTarget::Construction>(&target.value)) s.site = BuildingId{c->site};
  if (const auto* b = std::get_if<protocol::JobTarget::Staff>(&target.value)) s.site = BuildingId{b->building};
  const bool construction = job_kind(target) == JobKind::Construction;
  // A unit already carrying goods plans the delivery first, to the site for construction and to a
  // warehouse otherwise; an empty-handed one plans supply or work.
  if (construction) {
    s.phase = carrying ? JobPhase::PlanSite : JobPhase::PlanSupply;
  } else {
    s.phase = carrying ? JobPhase::PlanWarehouse : JobPhase::PlanWork;
  }
  return s;
}

std::vector<UnitId> JobStates::working_at(BuildingId site) const {
  std::vector<UnitId> units;
  for (const auto& [id, js] : records_) {
    if (js.site == site) units.push_back(id);
  }
  return units;
}

}  // namespace server
