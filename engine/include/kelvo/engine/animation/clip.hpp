#pragma once
// Animation clips and the least player that plays one clip on a hierarchy.
//
// A clip's curves are keyed by `AnimationTargetId`: a hash of the chain of
// entity names from the animated root (its own name first) down to the
// animated entity. Entities carry the same id in `AnimationTarget`, so a clip
// made for one file drives the same-named bones of a model from another file.

#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include "kelvo/engine/asset.hpp"
#include "kelvo/engine/transform.hpp"
#include "kelvo/engine/world.hpp"

namespace engine::animation {

struct AnimationTargetId {
  std::uint64_t value = 0;
  // Stable across runs and machines (64-bit FNV-1a over the length-prefixed names).
  static AnimationTargetId from_names(std::span<const std::string> names);
  static AnimationTargetId from_names(std::span<const Name> names);
  bool operator==(const AnimationTargetId&) const = default;
};

// On each entity a player may drive: its id and the entity holding the player.
struct AnimationTarget {
  AnimationTargetId id;
  Entity player = PLACEHOLDER;
};

enum class Interpolation { Step, Linear, CubicSpline };
enum class AnimatedProperty { Translation, Rotation, Scale };

// Keyframes of one property. Rotations are quaternions stored (x, y, z, w),
// translations and scales xyz. A cubic spline has three values per key:
// in-tangent, value, out-tangent.
struct VariableCurve {
  AnimatedProperty property = AnimatedProperty::Translation;
  Interpolation interpolation = Interpolation::Linear;
  std::vector<float> times;  // ascending
  std::vector<glm::vec4> values;

  // The value at time t, clamped to the first and last keys. Rotations are
  // normalised and interpolated along the shorter arc.
  glm::vec4 sample(float t) const;
  // Writes the sampled value into the transform's property.
  void apply(float t, Transform& transform) const;
};

glm::quat to_quat(const glm::vec4& xyzw);
glm::vec4 from_quat(const glm::quat& q);
// Spherical interpolation along the shorter arc.
glm::quat slerp_shortest(const glm::quat& a, const glm::quat& b, float u);

struct TargetCurves {
  AnimationTargetId target;
  std::vector<std::string> path;  // the names the id was made from (diagnostics)
  std::vector<VariableCurve> curves;
};

class AnimationClip {
 public:
  // Adds a curve for the entity at `path` (names from the animated root).
  void add_curve(std::vector<std::string> path, VariableCurve curve);
  void add_curve(AnimationTargetId target, VariableCurve curve);
  const TargetCurves* curves_for(AnimationTargetId id) const;
  const std::vector<TargetCurves>& targets() const { return targets_; }
  // The last key time of all curves.
  float duration() const { return duration_; }
  // Samples every curve of `target` at t into the transform; false when the
  // clip does not animate it.
  bool apply(AnimationTargetId target, float t, Transform& transform) const;

 private:
  TargetCurves& entry(AnimationTargetId target);
  std::vector<TargetCurves> targets_;
  std::unordered_map<std::uint64_t, std::size_t> index_;
  float duration_ = 0.0f;
};

// Plays one clip on the targets whose `AnimationTarget::player` is this entity.
struct AnimationPlayer {
  Handle<AnimationClip> clip;
  float elapsed = 0.0f;  // seconds into the clip
  float speed = 1.0f;    // negative plays backwards
  bool repeat = false;
  bool paused = false;

  // Starts `c` from its beginning (or keeps playing it when it already plays).
  AnimationPlayer& play(Handle<AnimationClip> c);
  AnimationPlayer& repeat_forever() {
    repeat = true;
    return *this;
  }
  AnimationPlayer& set_speed(float s) {
    speed = s;
    return *this;
  }
  // True when a clip played once has reached its end.
  bool is_finished(const AnimationClip& c) const;
};

enum class AnimationSystems { Advance, Animate };

// Moves each player's time by the frame delta times its speed (players whose
// clip is not loaded yet wait at the start).
void advance_animations(Res<Time> time, Res<Assets<AnimationClip>> clips, Query<Mut<AnimationPlayer>> players);
// Writes the sampled transforms of every target.
void animate_targets(Res<Assets<AnimationClip>> clips, Query<const AnimationPlayer&> players,
                     Query<const AnimationTarget&, Mut<Transform>> targets);

// The clip store and the two systems, in PostUpdate before transform propagation.
struct AnimationPlugin {
  void build(App& app);
};

}  // namespace engine::animation
