#pragma once
// Units walk the routes the server planned: each frame every unit entity
// stands at the point of its route that belongs to the game time, upright on
// the terrain and facing along the route, and units far from the camera are
// hidden or marked too far to animate. Units standing still are placed again
// only once in 32 frames.

#include <cstdint>

#include "game/world_messages.hpp"
#include "graphics/quality.hpp"
#include "kelvo/engine/app.hpp"
#include "kelvo/engine/render/components.hpp"
#include "net/settings.hpp"
#include "planet/heights.hpp"
#include "units/anim.hpp"
#include "units/registry.hpp"

namespace game::units {

// The entity detail factor of the graphics setting `entities` (0 to 4; more
// counts as 4): it scales the hide, animation, spawn and despawn distances.
using graphics::entity_detail;
inline constexpr float HIDE_DISTANCE = 1600.0f;
inline constexpr float ANIMATION_DISTANCE = 260.0f;

// The camera position the units measure from: the first 3-D camera's, the
// planet centre without one.
using UnitCameras = engine::Query<const engine::GlobalTransform&, engine::With<engine::render::Camera3d>>;
glm::vec3 camera_position(const UnitCameras& cameras);

void update_unit_transforms(engine::Local<std::uint64_t> frame, engine::Res<GameClock> clock,
                            engine::Res<planet::TerrainHeights> heights, engine::Res<net::Settings> settings,
                            UnitCameras cameras,
                            engine::Query<engine::Mut<Unit>, engine::Mut<engine::Transform>,
                                          engine::Mut<engine::Visibility>, engine::Mut<AnimState>>
                                units);

}  // namespace game::units
