#pragma once
// The seasonal and climatic production factor of farms and fisheries.

#include "kelvo/protocol/kinds.hpp"

namespace protocol {

// The factor (0 or more) for a kind at a latitude in degrees (negative south),
// on a day of a year of `year_length` days. Kinds other than the farms and the
// pier give 1.
float yield_factor(BuildingKind kind, double latitude, double day, double year_length);

}  // namespace protocol
