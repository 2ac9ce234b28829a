/*
 * Answers questions about building kinds and unit speeds from the current balance, which is
 * fetched again on each call. A building kind without an entry gets the fallback's values.
 */
#include "kelvo/protocol/catalogue.hpp"

namespace protocol {

const BuildingParams& building_params(BuildingKind kind) { return balance_current().params(kind); }
const Stock& building_build_cost(BuildingKind kind) { return building_params(kind).build_cost; }
bool building_has_inputs(BuildingKind kind) { return !building_params(kind).inputs.empty(); }
double building_produce_secs(BuildingKind kind) { return building_params(kind).produce_secs; }
std::uint32_t building_worker_slots(BuildingKind kind) { return building_params(kind).worker_slots; }
const Stock& building_inputs(BuildingKind kind) { return building_params(kind).inputs; }
std::uint32_t building_housing(BuildingKind kind) { return building_params(kind).housing; }

double unit_speed_for(const balance::Balance& b, UnitKind kind, double distance) {
  auto it = b.people.speeds.find(kind);
  // A kind without speeds gets 0, so a caller that divides by the speed must check first.
  if (it == b.people.speeds.end()) return 0.0;
  // The limit itself still counts as walking: with the default 2.5, a distance of 2.5 walks and
  // 2.6 runs.
  return distance <= b.people.walk_max_distance_gu ? it->second.walk : it->second.run;
}

double unit_speed_for(UnitKind kind, double distance) { return unit_speed_for(balance_current(), kind, distance); }

}  // namespace protocol
