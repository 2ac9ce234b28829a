#pragma once
// The road still ahead of each selected unit, drawn every frame as a yellow
// line hugging the terrain with a cross at its end, in the renderer's
// immediate-mode lines (they last one frame). Nothing is kept between frames.

#include <vector>

#include <glm/glm.hpp>

#include "game/world_messages.hpp"
#include "kelvo/engine/app.hpp"
#include "kelvo/engine/render/plugin.hpp"
#include "planet/heights.hpp"
#include "units/registry.hpp"
#include "units/selection.hpp"

namespace game::units {

// At most this many segments per leg of a route, one per 4 units of ground.
inline constexpr int ROUTE_MAX_SEGMENTS = 96;

// The line segments of a remaining route (directions from the planet centre)
// and of the cross at its end, each 0.3 units above the ground along its
// normal; nothing for fewer than two points.
std::vector<engine::render::GizmoLine> route_lines(const std::vector<glm::dvec3>& route,
                                                   const planet::TerrainHeights& heights);

void draw_selected_route(engine::Res<GameClock> clock, engine::Res<planet::TerrainHeights> heights,
                         engine::Query<const Unit&, engine::With<Selected>> selected,
                         engine::ResMut<engine::render::Gizmos> gizmos);

}  // namespace game::units
