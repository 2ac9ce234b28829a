#pragma once
// The client's mirror of the units the server reported, by unit id: the
// newest record of each. The units plugin fills it from `UnitsMsg`; features
// beside the units (the job sounds, the fog of war) read it, which is why it
// sits in this lower library rather than with the units.

#include <cstdint>
#include <unordered_map>

#include "kelvo/protocol/records.hpp"

namespace game::units {

// Resource.
struct UnitRegistry {
  std::unordered_map<std::uint64_t, protocol::UnitRecord> units;
};

}  // namespace game::units
