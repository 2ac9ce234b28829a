#pragma once
// The click probe ("/coords"): the latitude and longitude of the point of
// the planet the developer clicks, numbered and written to the log. The
// console arms the click and turns it into a coordinates command; this turns
// the command into degrees.

#include <cstdint>

#include <glm/glm.hpp>

#include "game_state/console_command.hpp"
#include "kelvo/engine/app.hpp"

namespace debug_ui {

// Resource: the last probe and how many there were.
struct ClickProbe {
  double lat_deg = 0.0;
  double lon_deg = 0.0;
  std::uint32_t count = 0;
};

// Latitude and longitude in degrees of a direction from the planet's
// centre: +Y the north pole, longitude 0 towards +Z and +90 towards +X.
glm::dvec2 lat_lon_degrees(const glm::dvec3& direction);

void click_probe(engine::MessageReader<game::ConsoleCommand> commands, engine::ResMut<ClickProbe> probe);

}  // namespace debug_ui
