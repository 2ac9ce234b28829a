#pragma once
// Where a villager stands to work: a walkable point on a ring around a
// building or tree, facing the walker, and the numbered work slots of a
// building. Pure functions of their arguments and the navigation data; no
// World lock is involved.

#include <cstdint>
#include <optional>

#include "kelvo/protocol/kinds.hpp"
#include "kelvo/server/nav/data.hpp"

namespace jobs {

using nav::Vec3;

// The ring radius around a tree.
inline constexpr double TREE_ACCESS_RADIUS = 0.7;
// How far from a vein's centre its miners stand: 3 game units, as an angle.
inline constexpr double VEIN_STAND_DISTANCE = 0.00023544184586407157;

// A walkable point r game units from the target, on the walker's side when
// possible: 16 probes alternating around the direction of the walker, then
// the first walkable point of a tight spiral around the target. None only
// when nothing walkable was found.
std::optional<Vec3> access_point(const nav::NavData& nav, const Vec3& centre, double r, const Vec3& from);

// Where worker number `slot` of a building stands: the kind's work socket of
// that number, else a point on a circle around the footprint. Not tested for
// walkability (the path query moves an unwalkable goal).
Vec3 work_slot_position(const nav::NavData& nav, const Vec3& position, float angle, protocol::BuildingKind kind,
                        std::uint32_t slot);

// The ring radius around a building: its footprint's reach plus 2 game units
// (2 without a footprint).
double building_access_radius(const nav::NavData& nav, protocol::BuildingKind kind);

// The point just outside a town hall's footprint in the direction of its
// rotation: where the villagers of a settlement that turns live appear.
Vec3 town_hall_door_point(const nav::NavData& nav, const Vec3& centre, float angle);

}  // namespace jobs
