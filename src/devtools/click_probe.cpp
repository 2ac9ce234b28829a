/*
 * Answers each clicked-coordinates command by overwriting the one probe resource with the point in
 * degrees, raising its count and logging both.
 */
#include "devtools/click_probe.hpp"

#include <algorithm>
#include <cmath>

#include "kelvo/base/log.hpp"

namespace debug_ui {

namespace {

constinit kelvo::log::Logger logger("kelvo_game::plugins::debug_ui");

constexpr double DEGREES = 57.29577951308232;

}  // namespace

glm::dvec2 lat_lon_degrees(const glm::dvec3& direction) {
  // Dividing by the length lets a point at any distance serve: (5, 0, 0) becomes (1, 0, 0),
  // latitude 0 and longitude atan2(1, 0) = 90 degrees.
  const glm::dvec3 d = direction / glm::length(direction);
  // Rounding can put y a hair past 1 at the poles.
  return {std::asin(std::clamp(d.y, -1.0, 1.0)) * DEGREES, std::atan2(d.x, d.z) * DEGREES};
}

void click_probe(engine::MessageReader<game::ConsoleCommand> commands, engine::ResMut<ClickProbe> probe) {
  for (const game::ConsoleCommand& c : commands.read()) {
    const auto* at = c.get_if<game::ConsoleCommand::CoordsAt>();
    if (!at) continue;
    const glm::dvec2 ll = lat_lon_degrees(at->at);
    ClickProbe& p = *probe;
    p.lat_deg = ll.x;
    p.lon_deg = ll.y;
    ++p.count;
    logger->info("coords #{}: {:.5f},{:.5f}", p.count, p.lat_deg, p.lon_deg);
  }
}

}  // namespace debug_ui
