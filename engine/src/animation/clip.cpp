/*
 * Samples animation curves and blends them into transforms. In a frame, advance_animations moves
 * the clocks of each player forward, then animate_targets samples the curves at those positions
 * for the targets bound to the player and writes the weighted average to their Transform.
 * AnimationTargetIndex joins the two sides: it lists a player's targets and keeps the rest pose
 * that fills in properties no curve drives. Indexing and advancing share one system set, and
 * sampling is ordered after it, so it sees this frame's bindings and positions.
 */
#include "kelvo/engine/animation/clip.hpp"

#include "kelvo/engine/animation/graph.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

namespace engine::animation {

namespace {

constexpr std::uint64_t kFnvOffset = 0xcbf29ce484222325ull;
constexpr std::uint64_t kFnvPrime = 0x100000001b3ull;

// One FNV-1a step: xor first, then multiply. The caller seeds h with kFnvOffset and feeds bytes in
// order, since the hash depends on it.
void fnv(std::uint64_t& h, std::uint8_t b) {
  h ^= b;
  h *= kFnvPrime;
}

// The length first, so ["ab", "c"] and ["a", "bc"] differ.
void hash_name(std::uint64_t& h, std::string_view s) {
  // Widened to 64 bits and fed low byte first, so the id does not depend on the platform's size_t
  // or byte order. "ab" hashes as 2, seven zero bytes, then 'a' and 'b'.
  const std::uint64_t n = s.size();
  for (int i = 0; i < 8; ++i) fnv(h, static_cast<std::uint8_t>(n >> (8 * i)));
  for (char c : s) fnv(h, static_cast<std::uint8_t>(c));
}

// A cubic key takes three slots: in-tangent, value, out-tangent. Key 2 therefore has its value at
// index 7. The caller keeps k below the key count.
glm::vec4 key_value(const VariableCurve& c, std::size_t k) {
  return c.interpolation == Interpolation::CubicSpline ? c.values[3 * k + 1] : c.values[k];
}

}  // namespace

AnimationTargetId AnimationTargetId::from_names(std::span<const std::string> names) {
  std::uint64_t h = kFnvOffset;
  for (const auto& n : names) hash_name(h, n);
  return AnimationTargetId{h};
}

// Must hash the same bytes as the string overload, or curves added by path would not match targets
// identified by Name.
AnimationTargetId AnimationTargetId::from_names(std::span<const Name> names) {
  std::uint64_t h = kFnvOffset;
  for (const auto& n : names) hash_name(h, n.as_str());
  return AnimationTargetId{h};
}

// glm's constructor takes w first while curve values keep it last, so identity is (0, 0, 0, 1) in
// a curve.
glm::quat to_quat(const glm::vec4& v) { return glm::quat(v.w, v.x, v.y, v.z); }
glm::vec4 from_quat(const glm::quat& q) { return glm::vec4(q.x, q.y, q.z, q.w); }

// Blends from a to b along the shorter arc and returns a unit quaternion. At u = 1 the result may
// be -b, which is the same rotation.
glm::quat slerp_shortest(const glm::quat& a, glm::quat const& b_in, float u) {
  glm::quat b = b_in;
  float d = glm::dot(a, b);
  // A negative dot means b lies on the far side; its negation is the same rotation reached by the
  // shorter way.
  if (d < 0.0f) {
    b = -b;
    d = -d;
  }
  glm::quat r;
  if (d > 0.9995f) {
    // Nearly the same rotation: the arc is a line, and sin(theta) would divide by ~0.
    r = glm::quat(a.w + (b.w - a.w) * u, a.x + (b.x - a.x) * u, a.y + (b.y - a.y) * u, a.z + (b.z - a.z) * u);
  } else {
    // For unit inputs d is between 0 and 0.9995 here, so theta is roughly 0.032 to pi/2 and the
    // division by s is well conditioned. At theta = pi/2 and u = 0.5 both weights are about 0.707.
    const float theta = std::acos(std::min(d, 1.0f));
    const float s = std::sin(theta);
    const float wa = std::sin((1.0f - u) * theta) / s;
    const float wb = std::sin(u * theta) / s;
    r = glm::quat(wa * a.w + wb * b.w, wa * a.x + wb * b.x, wa * a.y + wb * b.y, wa * a.z + wb * b.z);
  }
  // The straight-line branch cuts inside the unit sphere, so its result is a little short. A zero
  // or NaN length fails the test and gives identity.
  const float len = glm::length(r);
  return len > 0.0f ? r / len : glm::quat(1.0f, 0.0f, 0.0f, 0.0f);
}

// Finds the two keys around t by binary search and interpolates between them; outside the key
// range the first or last key holds. The times must be ascending for the search to work.
glm::vec4 VariableCurve::sample(float t) const {
  const std::size_t per_key = interpolation == Interpolation::CubicSpline ? 3 : 1;
  // The shorter array decides, so a mismatch cannot index past either one. A cubic curve with 4
  // times and 9 values has min(4, 9 / 3) = 3 usable keys.
  const std::size_t keys = std::min(times.size(), values.size() / per_key);
  // A curve without keys gives the neutral value of its property: identity rotation, unit scale or
  // zero.
  if (keys == 0) {
    switch (property) {
      case AnimatedProperty::Rotation: return glm::vec4(0.0f, 0.0f, 0.0f, 1.0f);
      case AnimatedProperty::Scale: return glm::vec4(1.0f, 1.0f, 1.0f, 0.0f);
      default: return glm::vec4(0.0f);
    }
  }
  glm::vec4 out;
  // Written as a negation because comparisons with NaN are false. NaN would otherwise reach the
  // search below, which would return the end and leave k1 one past the last key.
  if (!(t > times[0])) {  // also NaN
    out = key_value(*this, 0);
  } else if (t >= times[keys - 1]) {
    out = key_value(*this, keys - 1);
  } else {
    // times[k] <= t < times[k + 1]
    const auto it = std::upper_bound(times.begin(), times.begin() + static_cast<std::ptrdiff_t>(keys), t);
    // t lies strictly between the first and last key here, so k1 is at least 1 and k cannot wrap.
    // With times 0, 1, 3 and t = 1.5, k1 is 2, k is 1, td is 2 and u is 0.25.
    const std::size_t k1 = static_cast<std::size_t>(it - times.begin());
    const std::size_t k = k1 - 1;
    const float td = times[k1] - times[k];
    const float u = td > 0.0f ? (t - times[k]) / td : 1.0f;
    switch (interpolation) {
      case Interpolation::Step: out = values[k]; break;
      case Interpolation::Linear:
        if (property == AnimatedProperty::Rotation) {
          out = from_quat(slerp_shortest(to_quat(values[k]), to_quat(values[k1]), u));
        } else {
          out = values[k] + (values[k1] - values[k]) * u;
        }
        break;
      case Interpolation::CubicSpline: {
        // Hermite spline with tangents scaled by the key interval.
        const float u2 = u * u;
        const float u3 = u2 * u;
        const glm::vec4 v0 = values[3 * k + 1];
        const glm::vec4 b0 = values[3 * k + 2];
        const glm::vec4 a1 = values[3 * k1];
        const glm::vec4 v1 = values[3 * k1 + 1];
        // Passes exactly through v0 at u = 0 and v1 at u = 1. Halfway the factors are 0.5 for v0,
        // 0.125 * td for b0, 0.5 for v1 and -0.125 * td for a1.
        out = (2.0f * u3 - 3.0f * u2 + 1.0f) * v0 + td * (u3 - 2.0f * u2 + u) * b0 + (-2.0f * u3 + 3.0f * u2) * v1 +
              td * (u3 - u2) * a1;
        break;
      }
    }
  }
  // The spline of unit quaternions is not itself unit length, and stored keys need not be either,
  // so the result is normalised whatever branch made it.
  if (property == AnimatedProperty::Rotation) {
    const float len = glm::length(out);
    out = len > 0.0f ? out / len : glm::vec4(0.0f, 0.0f, 0.0f, 1.0f);
  }
  return out;
}

// Overwrites the one field this curve drives, with no weighting; the other fields stay as they
// were.
void VariableCurve::apply(float t, Transform& transform) const {
  const glm::vec4 v = sample(t);
  switch (property) {
    case AnimatedProperty::Translation: transform.translation = glm::vec3(v); break;
    case AnimatedProperty::Rotation: transform.rotation = to_quat(v); break;
    case AnimatedProperty::Scale: transform.scale = glm::vec3(v); break;
  }
}

// Finds or creates the target's entry. index_ stores positions rather than pointers, so it stays
// correct when targets_ grows.
TargetCurves& AnimationClip::entry(AnimationTargetId target) {
  auto [it, fresh] = index_.try_emplace(target.value, targets_.size());
  if (fresh) targets_.push_back(TargetCurves{target, {}, {}});
  return targets_[it->second];
}

// Hashes the path before moving it, and keeps the names only if the entry has none, as when it was
// first created by id. The overload below then finds the same entry through its target.
void AnimationClip::add_curve(std::vector<std::string> path, VariableCurve curve) {
  TargetCurves& e = entry(AnimationTargetId::from_names(path));
  if (e.path.empty()) e.path = std::move(path);
  add_curve(e.target, std::move(curve));
}

// The clip lasts as long as its latest final key: curves ending at 1.2 and 2.0 give 2.0. This
// reads the last time, so it relies on ascending times.
void AnimationClip::add_curve(AnimationTargetId target, VariableCurve curve) {
  if (!curve.times.empty()) duration_ = std::max(duration_, curve.times.back());
  entry(target).curves.push_back(std::move(curve));
}

// Null when the clip does not animate the target. The pointer leads into targets_, so hold it only
// while the clip stays unchanged.
const TargetCurves* AnimationClip::curves_for(AnimationTargetId id) const {
  auto it = index_.find(id.value);
  return it == index_.end() ? nullptr : &targets_[it->second];
}

// Curves run in the order they were added, so of two that drive the same property the later one
// wins. Returns false and leaves the transform alone when the target has no entry.
bool AnimationClip::apply(AnimationTargetId target, float t, Transform& transform) const {
  const TargetCurves* c = curves_for(target);
  if (!c) return false;
  for (const auto& curve : c->curves) curve.apply(t, transform);
  return true;
}

// Resets progress only: speed, repeat mode and pause state stay, so a paused animation remains
// paused at the start.
ActiveAnimation& ActiveAnimation::replay() {
  elapsed_ = 0.0f;
  seek_time_ = 0.0f;
  completions_ = 0;
  finished_ = false;
  return *this;
}

// elapsed_ counts unscaled time, while seek_time_ moves by dt * speed_ and is wrapped or clamped
// to the clip. At speed 0 just elapsed_ advances.
void ActiveAnimation::update(float dt, float duration) {
  if (paused_ || dt == 0.0f) return;
  elapsed_ += dt;
  if (speed_ == 0.0f) return;
  float t = seek_time_ + dt * speed_;
  if (repeat_ == RepeatAnimation::Forever && duration > 0.0f) {
    // One completion per end crossed, forwards or backwards.
    const float laps = std::floor(t / duration);
    if (std::isfinite(laps) && laps != 0.0f) {
      completions_ += static_cast<std::uint32_t>(std::min(std::fabs(laps), 4294967295.0f));
    }
    t = std::fmod(t, duration);
    // fmod keeps the sign of t, so backward play needs this shift back into the clip.
    if (t < 0.0f) t += duration;
  } else {
    // Also taken by a Forever animation whose duration is not positive, which has no lap to wrap.
    // The end is 0 when playing backwards, and finished_ makes it count once.
    const bool at_end = speed_ > 0.0f ? t >= duration : t <= 0.0f;
    if (at_end && !finished_) {
      finished_ = true;
      ++completions_;
    }
    // clamp needs its upper bound not below the lower one, hence the max.
    t = std::clamp(t, 0.0f, std::max(duration, 0.0f));
  }
  // An infinite or NaN step would otherwise stay in seek_time_ and spoil later updates.
  if (!std::isfinite(t)) t = 0.0f;
  seek_time_ = t;
}

namespace {

// Binary search by node index, which depends on the order that start() maintains. Being a
// template, it serves both const and mutable lists.
template <class Entries>
auto find_entry(Entries& entries, AnimationNodeIndex node) {
  auto it = std::lower_bound(entries.begin(), entries.end(), node,
                             [](const auto& e, AnimationNodeIndex n) { return e.first < n; });
  return it != entries.end() && it->first == node ? it : entries.end();
}

}  // namespace

// Inserts at the sorted position. A node that is already playing is returned as it stands, not
// restarted; call replay() for that. Do not keep the reference across a later start or stop, which
// may shift entries.
ActiveAnimation& AnimationPlayer::start(AnimationNodeIndex node) {
  auto it = std::lower_bound(active_.begin(), active_.end(), node,
                             [](const Entry& e, AnimationNodeIndex n) { return e.first < n; });
  if (it != active_.end() && it->first == node) return it->second;
  return active_.insert(it, Entry{node, ActiveAnimation{}})->second;
}

void AnimationPlayer::stop(AnimationNodeIndex node) {
  auto it = find_entry(active_, node);
  if (it != active_.end()) active_.erase(it);
}

void AnimationPlayer::stop_all() { active_.clear(); }

void AnimationPlayer::pause_all() {
  for (auto& [node, a] : active_) a.pause();
}

void AnimationPlayer::resume_all() {
  for (auto& [node, a] : active_) a.resume();
}

// True for a player with no animations as well. The systems below use that to skip idle players,
// so after stop_all() the targets keep the pose last written.
bool AnimationPlayer::all_paused() const {
  return std::all_of(active_.begin(), active_.end(), [](const Entry& e) { return e.second.is_paused(); });
}

// Also true when nothing is playing, so it does not prove that an animation ran.
bool AnimationPlayer::all_finished() const {
  return std::all_of(active_.begin(), active_.end(), [](const Entry& e) { return e.second.is_finished(); });
}

const ActiveAnimation* AnimationPlayer::animation(AnimationNodeIndex node) const {
  auto it = find_entry(active_, node);
  return it == active_.end() ? nullptr : &it->second;
}

ActiveAnimation* AnimationPlayer::animation_mut(AnimationNodeIndex node) {
  auto it = find_entry(active_, node);
  return it == active_.end() ? nullptr : &it->second;
}

// Empty for a player without targets. The span views the stored list, so it must not be kept
// across bind or unbind.
std::span<const AnimationTargetIndex::Bound> AnimationTargetIndex::targets_of(Entity player) const {
  auto it = by_player_.find(player.to_bits());
  if (it == by_player_.end()) return {};
  return it->second;
}

// Registers a target, or moves it from its earlier player. The rest pose from the first binding is
// kept on a rebind, because by then the Transform passed in may hold an animated pose.
void AnimationTargetIndex::bind(Entity target, const AnimationTarget& t, const Transform& rest) {
  Transform keep = rest;
  if (auto old = player_of_.find(target.to_bits()); old != player_of_.end()) {
    auto& list = by_player_[old->second.to_bits()];
    auto it = std::find_if(list.begin(), list.end(), [&](const Bound& b) { return b.target == target; });
    if (it != list.end()) {
      if (old->second == t.player) {
        it->id = t.id;
        return;
      }
      keep = it->rest;
      list.erase(it);
    }
    // Drops the old player's list once it is empty, including one that operator[] has just created
    // above.
    if (list.empty()) by_player_.erase(old->second.to_bits());
  }
  player_of_[target.to_bits()] = t.player;
  by_player_[t.player.to_bits()].push_back(Bound{target, t.id, keep});
}

// Removes the target from both maps. Its rest pose goes too, so a later bind takes the pose it is
// given.
void AnimationTargetIndex::unbind(Entity target) {
  auto old = player_of_.find(target.to_bits());
  if (old == player_of_.end()) return;
  auto list = by_player_.find(old->second.to_bits());
  if (list != by_player_.end()) {
    std::erase_if(list->second, [&](const Bound& b) { return b.target == target; });
    if (list->second.empty()) by_player_.erase(list);
  }
  player_of_.erase(old);
}

// The systems below are written the way feature code writes its own: the
// parameters say what a system reads and writes, queries walk only the
// entities that have what they ask for, and reads go through `read()` (or a
// `const&` term) so that only real writes mark a component changed.

void index_animation_targets(ResMut<AnimationTargetIndex> index,
                             Query<Entity, const AnimationTarget&, const Transform*, Changed<AnimationTarget>> changed,
                             RemovedComponents<AnimationTarget> removed) {
  // The index is the plugin's own bookkeeping: nobody watches it change.
  AnimationTargetIndex& idx = index.bypass_change_detection();
  // Removals go first: an entity that lost and regained its component shows up in both lists, and
  // the other order would unbind the fresh binding.
  for (Entity e : removed.read()) idx.unbind(e);
  for (auto [e, target, transform] : changed) idx.bind(e, target, transform ? *transform : Transform{});
}

void advance_animations(Res<Time> time, Res<Assets<AnimationClip>> clips, Res<Assets<AnimationGraph>> graphs,
                        Query<Mut<AnimationPlayer>, const AnimationGraphHandle&> players) {
  const float dt = time->delta_secs();
  if (dt == 0.0f) return;
  for (auto [player, handle] : players) {
    // A far rig costs this test: nothing of it is touched.
    if (player.read().all_paused()) continue;
    const AnimationGraph* graph = graphs->get(handle.graph);
    if (!graph) continue;
    // Mutable access comes after the graph check, so a player still waiting for its graph is not
    // marked changed.
    for (auto& [node, anim] : player->playing_animations_mut()) {
      const AnimationGraphNode* n = graph->node(node);
      const AnimationClip* clip = n ? clips->get(n->clip) : nullptr;
      if (!clip) continue;  // not loaded yet: waits at the start
      anim.update(dt, clip->duration());
    }
  }
}

namespace {

// One animation that moves the targets of a player this frame.
struct Contribution {
  // Gathered once per player, so the loop over targets need not look up the node or its weights
  // again.
  AnimationNodeIndex node;
  float weight;
  AnimationMask mask;
  float seek;
};

// Sums of one property: the weighted values and the weights.
struct Blend {
  // The average is sum / weight, so weights need not add up to 1: 10 at weight 1 and 20 at weight
  // 3 give 70 / 4 = 17.5.
  glm::vec4 sum{0.0f};
  float weight = 0.0f;
  void add(const glm::vec4& v, float w) {
    sum += v * w;
    weight += w;
  }
  // Quaternions q and -q are one rotation: each joins the sum on the side of
  // what is there already, so opposite signs do not cancel out.
  void add_rotation(glm::vec4 q, float w) {
    // The first quaternion meets a zero sum, so the dot is 0 and it keeps its sign.
    if (glm::dot(sum, q) < 0.0f) q = -q;
    add(q, w);
  }
};

// One graph's targets as this frame's clips animate them, looked up once per
// target and graph node instead of once per bone of every rig. Each target's
// curves of a node keep the values last sampled and the position they were
// sampled at: rigs playing a clip at the same position (units spawned
// together, crowds on one walk) sample it once.
class GraphTargets {
 public:
  // Resolves the clip of each node, null where it is not available, so that positions in
  // clip_of_node_ equal node indices. Keeps pointers to the graph and clips, which must outlive
  // this object.
  GraphTargets(const AnimationGraph& graph, const Assets<AnimationClip>& clips) : graph_(&graph) {
    clip_of_node_.reserve(graph.node_count());
    for (std::size_t i = 0; i < graph.node_count(); ++i) {
      const AnimationGraphNode* n = graph.node(static_cast<AnimationNodeIndex>(i));
      clip_of_node_.push_back(n ? clips.get(n->clip) : nullptr);
    }
  }
  const AnimationGraph* graph() const { return graph_; }

  struct Cell {
    const TargetCurves* curves = nullptr;
    float seek = std::numeric_limits<float>::quiet_NaN();  // never equal: nothing sampled yet
    std::uint32_t first = 0;                               // its values in `values_`
  };
  struct Target {
    AnimationMask groups = 0;
    // Start of a run of cells, one per graph node in index order. With 3 nodes the second target
    // starts at 3 and its node 2 is cell 5.
    std::uint32_t first_cell = 0;
  };

  // Creates the target's cells on first request. The reference points into a vector and is good
  // only until another new target is added; animate_targets finishes with one target before asking
  // for the next.
  const Target& target(AnimationTargetId id) {
    auto [it, fresh] = slot_of_.try_emplace(id.value, static_cast<std::uint32_t>(targets_.size()));
    if (fresh) {
      targets_.push_back(Target{graph_->mask_groups(id), static_cast<std::uint32_t>(cells_.size())});
      for (const AnimationClip* clip : clip_of_node_) {
        const TargetCurves* curves = clip ? clip->curves_for(id) : nullptr;
        cells_.push_back(Cell{curves, std::numeric_limits<float>::quiet_NaN(), static_cast<std::uint32_t>(values_.size())});
        // Reserves one slot per curve. Growth may move the storage, which is why cells hold
        // offsets and why a span from sample() must not outlive the next new target.
        if (curves) values_.resize(values_.size() + curves->curves.size());
      }
    }
    return targets_[it->second];
  }
  // The values of the node's curves for `t` at `seek`, one per curve (empty
  // when the node's clip does not animate it).
  const std::vector<VariableCurve>& curves(const Target& t, AnimationNodeIndex node) const {
    // No null check here: call it only after sample() returned a non-empty span for the same
    // target and node.
    return cells_[t.first_cell + node].curves->curves;
  }
  std::span<const glm::vec4> sample(const Target& t, AnimationNodeIndex node, float seek) {
    Cell& cell = cells_[t.first_cell + node];
    if (!cell.curves) return {};
    const std::vector<VariableCurve>& curves = cell.curves->curves;
    glm::vec4* out = values_.data() + cell.first;
    // The negated equality makes the initial NaN count as a mismatch, so the first request
    // samples.
    if (!(cell.seek == seek)) {
      for (std::size_t i = 0; i < curves.size(); ++i) out[i] = curves[i].sample(seek);
      cell.seek = seek;
    }
    return {out, curves.size()};
  }

 private:
  const AnimationGraph* graph_;
  std::vector<const AnimationClip*> clip_of_node_;
  std::unordered_map<std::uint64_t, std::uint32_t> slot_of_;
  std::vector<Target> targets_;
  std::vector<Cell> cells_;
  std::vector<glm::vec4> values_;
};

}  // namespace

void animate_targets(Res<Assets<AnimationClip>> clips, Res<Assets<AnimationGraph>> graphs,
                     Res<AnimationTargetIndex> index,
                     Query<Entity, const AnimationPlayer&, const AnimationGraphHandle&> players,
                     Query<Mut<Transform>, With<AnimationTarget>> targets) {
  std::vector<Contribution> parts;
  // Built afresh each frame: clips and graphs may have been replaced since.
  std::vector<std::unique_ptr<GraphTargets>> resolved;
  GraphTargets* last = nullptr;
  for (auto [entity, player, handle] : players) {
    if (player.all_paused()) continue;
    const AnimationGraph* graph = graphs->get(handle.graph);
    if (!graph) continue;
    parts.clear();
    for (const auto& [node, anim] : player.playing_animations()) {
      const AnimationGraphNode* n = graph->node(node);
      const AnimationClip* clip = n ? clips->get(n->clip) : nullptr;
      // path_weight already includes the node's own weight. An animation at 0.5 on a node of 1.0
      // under a parent of 0.5 contributes 0.25.
      const float w = anim.weight() * graph->path_weight(node);
      if (!clip || !(w > 0.0f)) continue;  // no weight (or not a number) adds nothing
      parts.push_back(Contribution{node, w, n->mask, anim.seek_time()});
    }
    // Players that share a graph with the one before skip the search through `resolved`.
    if (!last || last->graph() != graph) {
      last = nullptr;
      for (auto& g : resolved)
        if (g->graph() == graph) last = g.get();
      if (!last) last = resolved.emplace_back(std::make_unique<GraphTargets>(*graph, *clips)).get();
    }
    GraphTargets& known = *last;
    for (const AnimationTargetIndex::Bound& bound : index->targets_of(entity)) {
      auto transform = targets.get(bound.target);
      if (!transform) continue;
      Blend t, r, s;
      // With no contributions the sums stay empty and the rest pose is written below, so fading
      // all weights to zero returns the rig to rest.
      if (!parts.empty()) {
        const GraphTargets::Target& target = known.target(bound.id);
        for (const Contribution& c : parts) {
          // One shared bit is enough to exclude the node: mask 0b010 against groups 0b110 leaves
          // 0b010, so it does not move this target.
          if ((c.mask & target.groups) != 0) continue;
          const std::span<const glm::vec4> values = known.sample(target, c.node, c.seek);
          if (values.empty()) continue;
          const std::vector<VariableCurve>& curves = known.curves(target, c.node);
          for (std::size_t i = 0; i < values.size(); ++i) {
            switch (curves[i].property) {
              case AnimatedProperty::Translation: t.add(values[i], c.weight); break;
              case AnimatedProperty::Rotation: r.add_rotation(values[i], c.weight); break;
              case AnimatedProperty::Scale: s.add(values[i], c.weight); break;
            }
          }
        }
      }
      // Starts from the rest pose, not the current Transform, so nothing accumulates between
      // frames and an undriven property goes back to rest.
      Transform out = bound.rest;
      if (t.weight > 0.0f) out.translation = glm::vec3(t.sum) / t.weight;
      if (s.weight > 0.0f) out.scale = glm::vec3(s.sum) / s.weight;
      if (r.weight > 0.0f) {
        // Normalising replaces the division by weight. If the sum cancels out or overflows, the
        // rest rotation stays.
        const float len = glm::length(r.sum);
        if (len > 0.0f && std::isfinite(len)) out.rotation = to_quat(r.sum / len);
      }
      // Writes only on a difference, so a still target does not trigger change detection.
      transform->set_if_neq(out);
    }
  }
}

// All three systems run before transform propagation, so global transforms are built from this
// frame's pose.
void AnimationPlugin::build(App& app) {
  app.init_asset<AnimationClip>();
  app.init_asset<AnimationGraph>();
  app.init_resource<AnimationTargetIndex>();
  app.add_systems(PostUpdate,
                  system<index_animation_targets>().in_set(AnimationSystems::Advance).before(TransformSystems::Propagate),
                  system<advance_animations>().in_set(AnimationSystems::Advance).before(TransformSystems::Propagate),
                  system<animate_targets>()
                      .in_set(AnimationSystems::Animate)
                      .after(AnimationSystems::Advance)
                      .before(TransformSystems::Propagate));
}

}  // namespace engine::animation
