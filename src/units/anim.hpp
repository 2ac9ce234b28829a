#pragma once
// The unit animation driver: every looping clip of a rig already plays from
// its spawn; each frame the driver moves the unit's blend weights smoothly
// (time constant 0.1 s) towards targets read from its route and activity,
// sets the walk and run playback speeds, keeps the punch in front while it
// lasts, and pauses the rigs of units too far away to be worth animating.

#include <array>
#include <cstdint>
#include <optional>

#include "game/world_messages.hpp"
#include "kelvo/engine/animation/clip.hpp"
#include "kelvo/engine/app.hpp"
#include "kelvo/protocol/balance.hpp"
#include "kelvo/protocol/sphere_path.hpp"
#include "units/assets.hpp"
#include "units/registry.hpp"
#include "units/rig.hpp"

namespace game::units {

// On a unit entity: its blend weights, the running punch and the far pause.
struct AnimState {
  std::optional<float> punch_until;  // end of the punch in frame-clock seconds
  float w_idle = 1.0f;
  float w_walking = 0.0f;
  float w_running = 0.0f;
  float w_idle_lower = 0.0f;
  float w_walking_lower = 0.0f;
  float w_running_lower = 0.0f;
  float w_mining = 0.0f;
  float w_digging = 0.0f;
  float w_gathering = 0.0f;
  float w_carrying_arm = 0.0f;
  bool far = false;     // beyond the animation distance (set by the movement)
  bool paused = false;  // the driver paused the rig because of `far`
  bool operator==(const AnimState&) const = default;
};

// The unit is on its way: a speed, two points, the walk begun and not yet
// over (the arrival instant counts as arrived).
bool is_moving(const protocol::SpherePath& route, double now);

// Where a unit's weights head and how fast its locomotion clips play.
struct BlendGoal {
  float idle = 0, walking = 0, running = 0;
  float idle_lower = 0, walking_lower = 0, running_lower = 0;
  float mining = 0, digging = 0, gathering = 0, carrying_arm = 0;
  float walk_speed = 1.0f;
  float run_speed = 1.0f;
};
// From the route, the activity code, the kind's speeds (none: 0 and 0), the
// game clock and whether a punch runs.
BlendGoal blend_goal(const protocol::SpherePath& route, std::uint8_t activity,
                     const std::optional<balance::Speeds>& speeds, double now, double clock_speed, bool punching);
// Each weight of `state` moved the share `k` of the way to its goal.
void approach(AnimState& state, const BlendGoal& goal, float k);

void drive_animations(std::optional<engine::Res<UnitAssets>> assets, engine::Res<engine::Time> time,
                      engine::Res<GameClock> clock,
                      engine::Query<const Unit&, const RigPlayer&, engine::Mut<AnimState>> units,
                      engine::Query<engine::Mut<engine::animation::AnimationPlayer>> players);

}  // namespace game::units
