#pragma once
// Animation clips and the player that blends several of them on a hierarchy.
//
// A clip's curves are keyed by `AnimationTargetId`: a hash of the chain of
// entity names from the animated root (its own name first) down to the
// animated entity. Entities carry the same id in `AnimationTarget`, so a clip
// made for one file drives the same-named bones of a model from another file.

#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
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

// A player's animations are the nodes of its graph (`AnimationGraphHandle`
// on the player's entity, graph.hpp), keyed by node index.
using AnimationNodeIndex = std::uint32_t;
// One bit per mask group (groups 0 to 63).
using AnimationMask = std::uint64_t;
class AnimationGraph;
struct AnimationGraphHandle;

enum class RepeatAnimation { Never, Forever };

// One node as a player plays it: how strongly and how fast, where it is in
// its clip and how often it came to the clip's end.
class ActiveAnimation {
 public:
  float weight() const { return weight_; }
  ActiveAnimation& set_weight(float w) {
    weight_ = w;
    return *this;
  }
  // Negative plays backwards.
  float speed() const { return speed_; }
  ActiveAnimation& set_speed(float s) {
    speed_ = s;
    return *this;
  }
  RepeatAnimation repeat_mode() const { return repeat_; }
  ActiveAnimation& set_repeat(RepeatAnimation r) {
    repeat_ = r;
    return *this;
  }
  ActiveAnimation& repeat() { return set_repeat(RepeatAnimation::Forever); }
  bool is_paused() const { return paused_; }
  ActiveAnimation& pause() {
    paused_ = true;
    return *this;
  }
  ActiveAnimation& resume() {
    paused_ = false;
    return *this;
  }
  // Seconds of frame time this animation has played since it started or was replayed.
  float elapsed() const { return elapsed_; }
  // The position in the clip, seconds.
  float seek_time() const { return seek_time_; }
  ActiveAnimation& seek_to(float t) {
    seek_time_ = t;
    return *this;
  }
  // Times the clip came to its end: each wrap of a repeating animation, once
  // for one played once.
  std::uint32_t completions() const { return completions_; }
  // Played once and at its end (never for a repeating animation).
  bool is_finished() const { return finished_; }
  // Back to the start as if just started: position, time, completions.
  ActiveAnimation& replay();
  // Moves the position by dt times the speed through a clip of `duration`
  // seconds; nothing while paused.
  void update(float dt, float duration);

 private:
  float weight_ = 1.0f;
  float speed_ = 1.0f;
  RepeatAnimation repeat_ = RepeatAnimation::Never;
  bool paused_ = false;
  float elapsed_ = 0.0f;
  float seek_time_ = 0.0f;
  std::uint32_t completions_ = 0;
  bool finished_ = false;
};

// Blends the animations it plays onto the targets whose
// `AnimationTarget::player` is this entity. Per target and property
// (translation, rotation, scale) the result is the weight-normalised mean of
// the unmasked animations whose clip animates it; with no weight at all the
// target takes its rest pose (its transform when it became a target). A
// player whose animations are all paused (or who plays nothing) is not
// sampled: its targets keep their last pose.
class AnimationPlayer {
 public:
  using Entry = std::pair<AnimationNodeIndex, ActiveAnimation>;

  // Plays `node`; one already playing keeps its position and settings.
  ActiveAnimation& start(AnimationNodeIndex node);
  // The node leaves the animations played.
  void stop(AnimationNodeIndex node);
  void stop_all();
  void pause_all();
  void resume_all();
  bool all_paused() const;
  bool all_finished() const;
  bool is_playing_animation(AnimationNodeIndex node) const { return animation(node) != nullptr; }
  const ActiveAnimation* animation(AnimationNodeIndex node) const;
  ActiveAnimation* animation_mut(AnimationNodeIndex node);
  // In node order. References stay valid until the next start or stop.
  std::span<const Entry> playing_animations() const { return active_; }
  std::span<Entry> playing_animations_mut() { return active_; }

 private:
  std::vector<Entry> active_;  // sorted by node
};

// Each player's targets and their rest poses, kept up to date from the
// targets added, changed and removed, so that a player that is not sampled
// costs nothing per bone.
class AnimationTargetIndex {
 public:
  struct Bound {
    Entity target;
    AnimationTargetId id;
    Transform rest;
  };
  // The targets of `player`, empty when it has none.
  std::span<const Bound> targets_of(Entity player) const;
  // Binds (or rebinds) a target; a target seen before keeps its rest pose.
  void bind(Entity target, const AnimationTarget& t, const Transform& rest);
  void unbind(Entity target);
  std::size_t size() const { return player_of_.size(); }

 private:
  std::unordered_map<std::uint64_t, std::vector<Bound>> by_player_;
  std::unordered_map<std::uint64_t, Entity> player_of_;
};

enum class AnimationSystems { Advance, Animate };

// Keeps `AnimationTargetIndex` up to date (in the Advance set, before the
// players move).
void index_animation_targets(ResMut<AnimationTargetIndex> index,
                             Query<Entity, const AnimationTarget&, const Transform*, Changed<AnimationTarget>> changed,
                             RemovedComponents<AnimationTarget> removed);
// Moves each playing animation by the frame delta times its speed (nodes
// whose clip is not loaded yet wait at the start).
void advance_animations(Res<Time> time, Res<Assets<AnimationClip>> clips, Res<Assets<AnimationGraph>> graphs,
                        Query<Mut<AnimationPlayer>, const AnimationGraphHandle&> players);
// Writes the blended transforms of every sampled player's targets.
void animate_targets(Res<Assets<AnimationClip>> clips, Res<Assets<AnimationGraph>> graphs,
                     Res<AnimationTargetIndex> index,
                     Query<Entity, const AnimationPlayer&, const AnimationGraphHandle&> players,
                     Query<Mut<Transform>, With<AnimationTarget>> targets);

// The clip and graph stores, the target index and the systems, in PostUpdate
// before transform propagation.
struct AnimationPlugin {
  void build(App& app);
};

}  // namespace engine::animation
