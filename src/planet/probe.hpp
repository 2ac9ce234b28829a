#pragma once
// The terrain probe: with `KELVO_PROBE` ("latitude,longitude" in degrees) set,
// the log gets at start-up how the planet data looks there: the cube
// face and face coordinates, for each level from 5 to 10 the chunk holding
// the point and the rivers reaching it, and for levels 8 to 10 the samples.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rivers/river_index.hpp"

namespace planet {

struct ProbePoint {
  double lat_deg = 0.0;
  double lon_deg = 0.0;
};
// Exactly two numbers separated by a comma, spaces around each allowed.
std::optional<ProbePoint> parse_probe(std::string_view value);

// The probe's lines, each ending in a line break.
std::vector<std::string> probe_lines(const ProbePoint& point, const rivers::ClientRiverIndex* rivers);

// Start-up system: the lines above in the planet's log, one entry each.
void terrain_probe();

}  // namespace planet
