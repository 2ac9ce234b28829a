#include "kelvo/engine/animation/clip.hpp"

#include <algorithm>
#include <cmath>

namespace engine::animation {

namespace {

constexpr std::uint64_t kFnvOffset = 0xcbf29ce484222325ull;
constexpr std::uint64_t kFnvPrime = 0x100000001b3ull;

void fnv(std::uint64_t& h, std::uint8_t b) {
  h ^= b;
  h *= kFnvPrime;
}

// The length first, so ["ab", "c"] and ["a", "bc"] differ.
void hash_name(std::uint64_t& h, std::string_view s) {
  const std::uint64_t n = s.size();
  for (int i = 0; i < 8; ++i) fnv(h, static_cast<std::uint8_t>(n >> (8 * i)));
  for (char c : s) fnv(h, static_cast<std::uint8_t>(c));
}

glm::vec4 key_value(const VariableCurve& c, std::size_t k) {
  return c.interpolation == Interpolation::CubicSpline ? c.values[3 * k + 1] : c.values[k];
}

}  // namespace

AnimationTargetId AnimationTargetId::from_names(std::span<const std::string> names) {
  std::uint64_t h = kFnvOffset;
  for (const auto& n : names) hash_name(h, n);
  return AnimationTargetId{h};
}

AnimationTargetId AnimationTargetId::from_names(std::span<const Name> names) {
  std::uint64_t h = kFnvOffset;
  for (const auto& n : names) hash_name(h, n.as_str());
  return AnimationTargetId{h};
}

glm::quat to_quat(const glm::vec4& v) { return glm::quat(v.w, v.x, v.y, v.z); }
glm::vec4 from_quat(const glm::quat& q) { return glm::vec4(q.x, q.y, q.z, q.w); }

glm::quat slerp_shortest(const glm::quat& a, glm::quat const& b_in, float u) {
  glm::quat b = b_in;
  float d = glm::dot(a, b);
  if (d < 0.0f) {
    b = -b;
    d = -d;
  }
  glm::quat r;
  if (d > 0.9995f) {
    // Nearly the same rotation: the arc is a line, and sin(theta) would divide by ~0.
    r = glm::quat(a.w + (b.w - a.w) * u, a.x + (b.x - a.x) * u, a.y + (b.y - a.y) * u, a.z + (b.z - a.z) * u);
  } else {
    const float theta = std::acos(std::min(d, 1.0f));
    const float s = std::sin(theta);
    const float wa = std::sin((1.0f - u) * theta) / s;
    const float wb = std::sin(u * theta) / s;
    r = glm::quat(wa * a.w + wb * b.w, wa * a.x + wb * b.x, wa * a.y + wb * b.y, wa * a.z + wb * b.z);
  }
  const float len = glm::length(r);
  return len > 0.0f ? r / len : glm::quat(1.0f, 0.0f, 0.0f, 0.0f);
}

glm::vec4 VariableCurve::sample(float t) const {
  const std::size_t per_key = interpolation == Interpolation::CubicSpline ? 3 : 1;
  const std::size_t keys = std::min(times.size(), values.size() / per_key);
  if (keys == 0) {
    switch (property) {
      case AnimatedProperty::Rotation: return glm::vec4(0.0f, 0.0f, 0.0f, 1.0f);
      case AnimatedProperty::Scale: return glm::vec4(1.0f, 1.0f, 1.0f, 0.0f);
      default: return glm::vec4(0.0f);
    }
  }
  glm::vec4 out;
  if (!(t > times[0])) {  // also NaN
    out = key_value(*this, 0);
  } else if (t >= times[keys - 1]) {
    out = key_value(*this, keys - 1);
  } else {
    // times[k] <= t < times[k + 1]
    const auto it = std::upper_bound(times.begin(), times.begin() + static_cast<std::ptrdiff_t>(keys), t);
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
        out = (2.0f * u3 - 3.0f * u2 + 1.0f) * v0 + td * (u3 - 2.0f * u2 + u) * b0 + (-2.0f * u3 + 3.0f * u2) * v1 +
              td * (u3 - u2) * a1;
        break;
      }
    }
  }
  if (property == AnimatedProperty::Rotation) {
    const float len = glm::length(out);
    out = len > 0.0f ? out / len : glm::vec4(0.0f, 0.0f, 0.0f, 1.0f);
  }
  return out;
}

void VariableCurve::apply(float t, Transform& transform) const {
  const glm::vec4 v = sample(t);
  switch (property) {
    case AnimatedProperty::Translation: transform.translation = glm::vec3(v); break;
    case AnimatedProperty::Rotation: transform.rotation = to_quat(v); break;
    case AnimatedProperty::Scale: transform.scale = glm::vec3(v); break;
  }
}

TargetCurves& AnimationClip::entry(AnimationTargetId target) {
  auto [it, fresh] = index_.try_emplace(target.value, targets_.size());
  if (fresh) targets_.push_back(TargetCurves{target, {}, {}});
  return targets_[it->second];
}

void AnimationClip::add_curve(std::vector<std::string> path, VariableCurve curve) {
  TargetCurves& e = entry(AnimationTargetId::from_names(path));
  if (e.path.empty()) e.path = std::move(path);
  add_curve(e.target, std::move(curve));
}

void AnimationClip::add_curve(AnimationTargetId target, VariableCurve curve) {
  if (!curve.times.empty()) duration_ = std::max(duration_, curve.times.back());
  entry(target).curves.push_back(std::move(curve));
}

const TargetCurves* AnimationClip::curves_for(AnimationTargetId id) const {
  auto it = index_.find(id.value);
  return it == index_.end() ? nullptr : &targets_[it->second];
}

bool AnimationClip::apply(AnimationTargetId target, float t, Transform& transform) const {
  const TargetCurves* c = curves_for(target);
  if (!c) return false;
  for (const auto& curve : c->curves) curve.apply(t, transform);
  return true;
}

AnimationPlayer& AnimationPlayer::play(Handle<AnimationClip> c) {
  if (clip == c && c.valid()) return *this;
  clip = std::move(c);
  elapsed = 0.0f;
  paused = false;
  return *this;
}

bool AnimationPlayer::is_finished(const AnimationClip& c) const {
  if (repeat) return false;
  return speed >= 0.0f ? elapsed >= c.duration() : elapsed <= 0.0f;
}

// The systems below are written the way feature code writes its own: the
// parameters say what a system reads and writes, queries walk only the
// entities that have what they ask for, and reads go through `read()` (or a
// `const&` term) so that only real writes mark a component changed.

void advance_animations(Res<Time> time, Res<Assets<AnimationClip>> clips, Query<Mut<AnimationPlayer>> players) {
  const float dt = time->delta_secs();
  if (dt == 0.0f) return;
  for (Mut<AnimationPlayer> player : players) {
    const AnimationPlayer& p = player.read();
    if (p.paused || p.speed == 0.0f) continue;
    const AnimationClip* clip = clips->get(p.clip);
    if (!clip) continue;  // not loaded yet: waits at the start
    const float d = clip->duration();
    float t = p.elapsed + dt * p.speed;
    if (p.repeat && d > 0.0f) {
      t = std::fmod(t, d);
      if (t < 0.0f) t += d;
    } else {
      t = std::clamp(t, 0.0f, d);
    }
    if (!std::isfinite(t)) t = 0.0f;
    player->elapsed = t;
  }
}

void animate_targets(Res<Assets<AnimationClip>> clips, Query<const AnimationPlayer&> players,
                     Query<const AnimationTarget&, Mut<Transform>> targets) {
  for (auto [target, transform] : targets) {
    const AnimationPlayer* p = players.get(target.player);
    if (!p) continue;
    const AnimationClip* clip = clips->get(p->clip);
    if (!clip || !clip->curves_for(target.id)) continue;
    clip->apply(target.id, p->elapsed, *transform);
  }
}

void AnimationPlugin::build(App& app) {
  app.init_asset<AnimationClip>();
  app.add_systems(PostUpdate,
                  system<advance_animations>().in_set(AnimationSystems::Advance).before(TransformSystems::Propagate),
                  system<animate_targets>()
                      .in_set(AnimationSystems::Animate)
                      .after(AnimationSystems::Advance)
                      .before(TransformSystems::Propagate));
}

}  // namespace engine::animation
