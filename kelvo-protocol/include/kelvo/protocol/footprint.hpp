#pragma once
// Building footprints and work spots, taken from each building kind's
// composite file (assets root / composites / <file name>.json): its collider
// parts give the shapes units walk around, its sockets named "work..." the
// places where the building's workers stand.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <utility>
#include <vector>

#include "kelvo/core/composite.hpp"
#include "kelvo/protocol/kinds.hpp"

namespace footprint {

// One solid piece of a footprint, in the building's horizontal plane (x, z
// from the composite's origin, game units).
struct FootprintShape {
  bool is_box = true;
  std::pair<double, double> half_extents{0.0, 0.0};  // a circle's radius is the first
  std::pair<double, double> offset{0.0, 0.0};
  float yaw = 0.0f;
  friend bool operator==(const FootprintShape&, const FootprintShape&) = default;
};

// An entry for every building kind after loading; empty without a collider.
using Footprints = std::map<protocol::BuildingKind, std::vector<FootprintShape>>;
// Entries only for the kinds that had worker slots; spots ordered by socket name.
using WorkSpots = std::map<protocol::BuildingKind, std::vector<std::pair<double, double>>>;

// The composite file of a kind under an assets root.
std::filesystem::path composite_path(const std::filesystem::path& assets_root, protocol::BuildingKind kind);

// Every kind's footprint; a kind whose file is missing, unreadable or without
// a collider gets an empty list and the "[footprint]" lines on standard error.
Footprints load_all(const std::filesystem::path& assets_root);

// The work spots of every kind whose worker slot count (in the balance record
// current at the call) is not 0. A composite that fails to load gives an empty
// list, silently.
WorkSpots load_work_spots(const std::filesystem::path& assets_root);
// The same with the slot counts from the caller.
WorkSpots load_work_spots(const std::filesystem::path& assets_root,
                          const std::function<std::uint32_t(protocol::BuildingKind)>& worker_slots);

std::vector<FootprintShape> shapes_of(const composite::CompositeDef& doc);
std::vector<std::pair<double, double>> work_spots_of(const composite::CompositeDef& doc);

// The distance from the origin within which the whole footprint lies.
double footprint_radius(const std::vector<FootprintShape>& shapes);

}  // namespace footprint
