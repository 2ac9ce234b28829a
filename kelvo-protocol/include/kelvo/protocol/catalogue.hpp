#pragma once
// Per-kind parameters read from the current balance record: every lookup
// reads the record current at the time of the call (a tuning is seen by the
// next lookup); a kind the record lacks yields BuildingParams::fallback.
// References stay valid for the rest of the process.

#include <cstdint>

#include "kelvo/protocol/balance.hpp"
#include "kelvo/protocol/kinds.hpp"

namespace protocol {

using balance::BuildingParams;

const BuildingParams& building_params(BuildingKind kind);
const Stock& building_build_cost(BuildingKind kind);
bool building_has_inputs(BuildingKind kind);
double building_produce_secs(BuildingKind kind);
std::uint32_t building_worker_slots(BuildingKind kind);
const Stock& building_inputs(BuildingKind kind);
std::uint32_t building_housing(BuildingKind kind);

// The walk speed for trips up to walk_max_distance_gu, the run speed beyond;
// 0.0 for a kind without speeds.
double unit_speed_for(UnitKind kind, double distance);
double unit_speed_for(const balance::Balance& b, UnitKind kind, double distance);

}  // namespace protocol
