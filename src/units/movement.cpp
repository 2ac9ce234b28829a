/*
 * Places units from their routes and the game clock, then derives visibility and the far flag from
 * their distance to the camera. The facing is stored in `Unit`, so it outlasts path samples that
 * have no heading.
 */
#include "units/movement.hpp"

#include <array>

#include "units/picking.hpp"
#include "veins/scale.hpp"

namespace game::units {

glm::vec3 camera_position(const UnitCameras& cameras) {
  for (const engine::GlobalTransform& g : cameras) return g.translation();
  return glm::vec3(0.0f);
}

void update_unit_transforms(engine::Local<std::uint64_t> frame, engine::Res<GameClock> clock,
                            engine::Res<planet::TerrainHeights> heights, engine::Res<net::Settings> settings,
                            UnitCameras cameras,
                            engine::Query<engine::Mut<Unit>, engine::Mut<engine::Transform>,
                                          engine::Mut<engine::Visibility>, engine::Mut<AnimState>>
                                units) {
  const glm::vec3 cam = camera_position(cameras);
  ++*frame;
  const float q = entity_detail(settings->graphics.entities);
  const float hide = HIDE_DISTANCE * q;
  const float far = ANIMATION_DISTANCE * q;
  const double now = clock->time;
  const float scale = veins::unit_scale();
  std::uint64_t k = 0;
  for (auto [unit, transform, visibility, anim] : units) {
    ++k;  // skipped units count too: the refresh frames spread by position
    const protocol::SpherePath& route = unit.read().record.path;
    // A route without a point has no position: nothing to stand on.
    if (route.points.empty()) continue;
    const bool moving = is_moving(route, now);
    // `settled` is set after a placement, so a unit that has just stopped is placed once more
    // before it starts skipping frames. The unit with k = 5 is refreshed at frames 27, 59 and so
    // on.
    if (!moving && unit.read().settled && (*frame + k) % 32 != 0) continue;
    const protocol::PathSample at = route.position_at(now, protocol::PLANET_RADIUS);
    Unit& u = *unit;
    if (at.heading) u.facing = glm::vec3(*at.heading);
    *transform = ground_transform(at.position, u.facing, *heights, scale);
    u.settled = !moving;
    const float d = glm::length(transform.read().translation - cam);
    visibility.set_if_neq(d > hide ? engine::Visibility::Hidden : engine::Visibility::Inherited);
    const bool is_far = d > far;
    // Reads before writing, so the animation state is touched only when the flag flips.
    if (anim.read().far != is_far) anim->far = is_far;
  }
}

}  // namespace game::units
