/*
 * Turns each unit's route and activity into animation weights, once a frame. drive_animations gets
 * targets from blend_goal, lets approach move the weights kept in AnimState towards them, then
 * writes those weights to the rig's player. blend_goal keeps no state and relies on is_moving to
 * tell standing from travelling. Far rigs skip all of this, so their weights stay frozen until
 * they come near again.
 */
#include "units/anim.hpp"

#include <algorithm>
#include <cmath>

#include "kelvo/core/sphere.hpp"

namespace game::units {

namespace {

constexpr double RADIUS = 12742.0;
// Locomotion shrinks to this share of its goal while a punch runs.
constexpr float PUNCH_DAMPING = 0.15f;

// The route's length in radians.
double route_angle(const protocol::SpherePath& route) {
  double angle = 0.0;
  for (std::size_t i = 0; i + 1 < route.points.size(); ++i) {
    const double d = sphere::dot(sphere::normalise(route.points[i]), sphere::normalise(route.points[i + 1]));
    // Rounding can lift the dot product of two equal directions just above 1, where acos returns
    // NaN and is_moving would report a standing unit.
    angle += std::acos(std::clamp(d, -1.0, 1.0));
  }
  return angle;
}

float clamp_speed(float v, float lo, float hi) { return std::min(std::max(v, lo), hi); }

}  // namespace

bool is_moving(const protocol::SpherePath& route, double now) {
  // The negated comparisons also turn away NaN, and a zero speed never reaches the division below.
  if (!(route.speed > 0.0) || route.points.size() < 2 || !(now >= route.depart)) return false;
  // Angle times RADIUS over speed is the travel time: 0.001 radians at speed 2 take 12.742 / 2 =
  // 6.371, so a unit departing at 100 moves until just before 106.371.
  return now < route.depart + route_angle(route) * RADIUS / route.speed;
}

BlendGoal blend_goal(const protocol::SpherePath& route, std::uint8_t activity,
                     const std::optional<balance::Speeds>& speeds, double now, double clock_speed, bool punching) {
  // Without speeds the midpoint below is 0, so a moving unit counts as running, and both playback
  // speeds fall back to 1.
  const double walk = speeds ? speeds->walk : 0.0;
  const double run = speeds ? speeds->run : 0.0;
  float idle = 1.0f, walking = 0.0f, running = 0.0f, measure = 0.0f;
  if (is_moving(route, now)) {
    idle = 0.0f;
    (route.speed < (walk + run) * 0.5 ? walking : running) = 1.0f;
    measure = static_cast<float>(route.speed) * static_cast<float>(clock_speed);
  }
  BlendGoal g;
  bool carrying = false;
  // Work poses replace locomotion even on a moving unit, while carrying leaves it to be routed to
  // the legs further down.
  switch (activity) {
    case 2:
    case 3: g.mining = 1.0f; idle = walking = running = 0.0f; break;
    case 4: g.digging = 1.0f; idle = walking = running = 0.0f; break;
    case 5:
    case 7:
    case 9: g.gathering = 1.0f; idle = walking = running = 0.0f; break;
    case 6:
    case 8: carrying = true; break;
    default: break;
  }
  if (punching) {
    idle *= PUNCH_DAMPING;
    walking *= PUNCH_DAMPING;
    running *= PUNCH_DAMPING;
  }
  if (carrying) {
    // The legs keep walking or standing under the carrying arms.
    g.idle_lower = idle;
    g.walking_lower = walking;
    g.running_lower = running;
    g.carrying_arm = 1.0f;
  } else {
    g.idle = idle;
    g.walking = walking;
    g.running = running;
  }
  const float walk_clock = static_cast<float>(walk * clock_speed);
  const float run_clock = static_cast<float>(run * clock_speed);
  // The clock speed sits in both parts of the ratio and cancels: route speed 3 against walk 2
  // gives 1.5 at any positive clock speed. A standing unit has measure 0 and lands on the lower
  // bound, so a clip that is fading out keeps playing.
  g.walk_speed = walk_clock > 0.0f ? clamp_speed(measure / walk_clock, 0.6f, 1.8f) : 1.0f;
  g.run_speed = run_clock > 0.0f ? clamp_speed(measure / run_clock, 0.7f, 1.6f) : 1.0f;
  return g;
}

void approach(AnimState& s, const BlendGoal& g, float k) {
  auto move = [k](float& w, float target) { w += (target - w) * k; };
  move(s.w_idle, g.idle);
  move(s.w_walking, g.walking);
  move(s.w_running, g.running);
  move(s.w_idle_lower, g.idle_lower);
  move(s.w_walking_lower, g.walking_lower);
  move(s.w_running_lower, g.running_lower);
  move(s.w_mining, g.mining);
  move(s.w_digging, g.digging);
  move(s.w_gathering, g.gathering);
  move(s.w_carrying_arm, g.carrying_arm);
}

void drive_animations(std::optional<engine::Res<UnitAssets>> assets, engine::Res<engine::Time> time,
                      engine::Res<GameClock> clock,
                      engine::Query<const Unit&, const RigPlayer&, engine::Mut<AnimState>> units,
                      engine::Query<engine::Mut<engine::animation::AnimationPlayer>> players) {
  if (!assets) return;
  const UnitAssets& a = **assets;
  // Exponential decay makes the blend independent of the frame rate: two frames of 8 ms move a
  // weight as far as one of 16 ms, where k is about 0.148.
  const float k = 1.0f - std::exp(-10.0f * time->delta_secs());
  const float elapsed = static_cast<float>(time->elapsed_secs());
  const auto& speeds = balance::balance_current().people.speeds;
  for (auto [unit, rig, state] : units) {
    // A paused far rig costs this one test a frame.
    if (state.read().far && state.read().paused) continue;
    // The lookup comes before paused is touched, so a missing player cannot leave the flag
    // claiming a pause that never happened.
    auto found = players.get(rig.player);
    if (!found) continue;
    engine::Mut<engine::animation::AnimationPlayer>& player = *found;
    if (state.read().far) {
      player->pause_all();
      state->paused = true;
      continue;
    }
    if (state.read().paused) {
      player->resume_all();
      state->paused = false;
    }
    const protocol::UnitRecord& r = unit.record;
    const auto kind_speeds = speeds.find(r.kind);
    const bool punching = state.read().punch_until && elapsed < *state.read().punch_until;
    // Runs once per punch, since the reset empties punch_until. A punch that expires while the rig
    // is paused is stopped here on the first near frame.
    if (state.read().punch_until && !punching) {
      state->punch_until.reset();
      player->stop(a.fight_punching_node);
    }
    const BlendGoal goal =
        blend_goal(r.path, r.activity.value,
                   kind_speeds == speeds.end() ? std::nullopt : std::optional(kind_speeds->second), clock->time,
                   clock->speed, punching);
    AnimState& s = *state;
    approach(s, goal, k);
    engine::animation::AnimationPlayer& p = *player;
    auto apply = [&p](engine::animation::AnimationNodeIndex node, float weight, std::optional<float> speed) {
      engine::animation::ActiveAnimation* anim = p.animation_mut(node);
      if (!anim) return;  // never started here: a node that does not play stays off
      anim->set_weight(weight);
      if (speed) anim->set_speed(*speed);
    };
    apply(a.idle_node, s.w_idle, std::nullopt);
    apply(a.walking_node, s.w_walking, goal.walk_speed);
    apply(a.running_node, s.w_running, goal.run_speed);
    apply(a.idle_lower_node, s.w_idle_lower, std::nullopt);
    apply(a.walking_lower_node, s.w_walking_lower, goal.walk_speed);
    apply(a.running_lower_node, s.w_running_lower, goal.run_speed);
    apply(a.mining_node, s.w_mining, std::nullopt);
    apply(a.digging_node, s.w_digging, std::nullopt);
    apply(a.gathering_node, s.w_gathering, std::nullopt);
    apply(a.carrying_arm_node, s.w_carrying_arm, std::nullopt);
    if (punching) apply(a.fight_punching_node, 1.0f, std::nullopt);
  }
}

}  // namespace game::units
