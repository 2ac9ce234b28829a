/*
 * Adds the playing voices into one interleaved stereo buffer and works out the per-ear gains of
 * spatial sound. mix clears the output and passes every voice to render_voice, which reads the
 * shared controls once per buffer, turns them into target gains and has add_frames add the samples
 * while the gains slide there. Position and last gains stay in the Voice, so each buffer carries
 * on from the one before. mix takes no lock: its caller must keep other threads off the voice
 * list.
 */
#include "kelvo/engine/audio/mixer.hpp"

#include <algorithm>
#include <cmath>

#include <glm/geometric.hpp>

namespace engine::audio {
namespace {

float finite_or(float v, float fallback) { return std::isfinite(v) ? v : fallback; }

// Gain per ear and its change per frame. The step is added before a sample is scaled, so a ramp
// from 0 to 1 over 4 frames plays 0.25, 0.5, 0.75, 1 and ends on its target.
struct Ramp {
  float left, right, step_left, step_right;
};

// Adds one voice's stretch of frames from `pos`; returns where it stopped
// and whether the voice ended on the way. `channels` is 1 or 2.
template <int Channels>
bool add_frames(const Voice& v, const float* s, double& pos, double step, Ramp& g, float* out, std::size_t frames) {
  const double seg = v.end - v.begin;
  if (step == 1.0 && pos == std::floor(pos) && v.begin == std::floor(v.begin) && v.end == std::floor(v.end)) {
    // Whole frames at the source's own pace: no interpolation.
    auto p = static_cast<std::size_t>(pos);
    const auto b = static_cast<std::size_t>(v.begin);
    const auto e = static_cast<std::size_t>(v.end);
    std::size_t i = 0;
    bool ended = false;
    while (i < frames) {
      if (p >= e) {
        if (v.looping && e > b) {
          // The position can lie past the end after a faster stretch, so the overshoot is kept:
          // with b = 100 and e = 400, 450 becomes 150.
          p = b + (p - b) % (e - b);
        } else {
          ended = true;
          break;
        }
      }
      const std::size_t n = std::min(frames - i, e - p);
      float* o = out + 2 * i;
      const float* x = s + Channels * p;
      for (std::size_t k = 0; k < n; ++k) {
        g.left += g.step_left;
        g.right += g.step_right;
        if constexpr (Channels == 1) {
          o[2 * k] += x[k] * g.left;
          o[2 * k + 1] += x[k] * g.right;
        } else {
          o[2 * k] += x[2 * k] * g.left;
          o[2 * k + 1] += x[2 * k + 1] * g.right;
        }
      }
      p += n;
      i += n;
    }
    pos = static_cast<double>(p);
    // A one-shot that played its last frame ends now, not a buffer later.
    return ended || (!v.looping && p >= e);
  }
  const auto last = static_cast<std::size_t>(std::ceil(v.end));  // one past the last frame played
  for (std::size_t i = 0; i < frames; ++i) {
    if (pos >= v.end) {
      if (v.looping && seg > 0.0) {
        pos = v.begin + std::fmod(pos - v.begin, seg);
      } else {
        return true;
      }
    }
    g.left += g.step_left;
    g.right += g.step_right;
    const auto i0 = static_cast<std::size_t>(pos);
    std::size_t i1 = i0 + 1;
    // The neighbour of the last frame is the loop's first frame, so the seam is blended, or for a
    // one-shot the frame itself. Without this the read could pass the end of the samples.
    if (i1 >= last) i1 = v.looping ? static_cast<std::size_t>(v.begin) : i0;
    const auto t = static_cast<float>(pos - static_cast<double>(i0));
    if constexpr (Channels == 1) {
      const float x = s[i0] + (s[i1] - s[i0]) * t;
      out[2 * i] += x * g.left;
      out[2 * i + 1] += x * g.right;
    } else {
      out[2 * i] += (s[2 * i0] + (s[2 * i1] - s[2 * i0]) * t) * g.left;
      out[2 * i + 1] += (s[2 * i0 + 1] + (s[2 * i1 + 1] - s[2 * i0 + 1]) * t) * g.right;
    }
    pos += step;
  }
  return !v.looping && pos >= v.end;
}

void finish(VoiceControl& c, const Voice& v, MixReport& report) {
  c.finished.store(true, std::memory_order_release);
  report.ended.push_back(v.id);
}

// Mixes one voice; false when it is done (ended or abandoned).
bool render_voice(Voice& v, float* out, std::size_t frames, MixReport& report) {
  // The voice holds its control weakly: once the last owner lets go, the voice is dropped without
  // its id being reported.
  const std::shared_ptr<VoiceControl> c = v.control.lock();
  if (!c) return false;
  const AudioSource* src = v.source.get();
  if (!src || src->frames() == 0 || !(v.end > v.begin) || src->channels < 1 || src->channels > 2) {
    finish(*c, v, report);
    return false;
  }
  const float volume = std::max(0.0f, finite_or(c->volume.load(std::memory_order_relaxed), 0.0f));
  const float speed = std::clamp(finite_or(c->speed.load(std::memory_order_relaxed), 1.0f), 0.0f, 64.0f);
  const bool paused = c->paused.load(std::memory_order_relaxed);
  const bool muted = c->muted.load(std::memory_order_relaxed);
  const bool stop = c->stop.load(std::memory_order_relaxed);
  const float ear_l = std::max(0.0f, finite_or(c->gain_left.load(std::memory_order_relaxed), 0.0f));
  const float ear_r = std::max(0.0f, finite_or(c->gain_right.load(std::memory_order_relaxed), 0.0f));
  // A muted voice keeps moving through its source at zero gain, while a paused one stops once
  // faded.
  const bool silent = paused || muted || stop;
  const float target_l = silent ? 0.0f : volume * ear_l;
  const float target_r = silent ? 0.0f : volume * ear_r;
  if (!v.started) {
    v.started = true;
    v.last_left = target_l;
    v.last_right = target_r;
  }
  const bool faded = v.last_left == 0.0f && v.last_right == 0.0f;
  // A voice still audible gets one more buffer that ramps to zero and ends after it; cutting it
  // here would click.
  if (stop && faded) {
    finish(*c, v, report);
    return false;
  }
  // A paused voice fades out over one buffer, then holds its place.
  if (paused && faded && target_l == 0.0f && target_r == 0.0f) return true;

  const auto n = static_cast<float>(std::max<std::size_t>(frames, 1));
  Ramp g{v.last_left, v.last_right, (target_l - v.last_left) / n, (target_r - v.last_right) / n};
  double pos = v.position;
  const bool ended = src->channels == 1 ? add_frames<1>(v, src->samples.data(), pos, speed, g, out, frames)
                                        : add_frames<2>(v, src->samples.data(), pos, speed, g, out, frames);
  v.position = pos;
  // The exact target is stored rather than the summed ramp, whose rounding could miss zero and
  // defeat the faded test.
  v.last_left = target_l;
  v.last_right = target_r;
  c->position.store(pos / src->sample_rate, std::memory_order_relaxed);
  if (ended || stop) {
    finish(*c, v, report);
    return false;
  }
  return true;
}

}  // namespace

void mix(std::vector<Voice>& voices, std::span<float> out, MixReport& report) {
  std::fill(out.begin(), out.end(), 0.0f);
  const std::size_t frames = out.size() / 2;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < voices.size(); ++i) {
    if (!render_voice(voices[i], out.data(), frames, report)) continue;
    // Survivors slide down over finished voices in their old order; the index check avoids moving
    // a voice onto itself.
    if (kept != i) voices[kept] = std::move(voices[i]);
    ++kept;
  }
  voices.erase(voices.begin() + static_cast<std::ptrdiff_t>(kept), voices.end());
}

// Full level within distance 1, inverse square beyond; the farther ear loses up to three quarters
// more. With ears at x = -1 and 1 and the emitter at x = 3, dl is 4, dr is 2 and p is 1, so left
// is 1/16 * 0.25 = 1/64 and right is 1/4.
EarGains spatial_gains(glm::vec3 emitter, glm::vec3 left_ear, glm::vec3 right_ear, glm::vec3 scale) {
  const glm::vec3 e = emitter * scale;
  const glm::vec3 l = left_ear * scale;
  const glm::vec3 r = right_ear * scale;
  const float dl = glm::length(e - l);
  const float dr = glm::length(e - r);
  const float ears = glm::length(l - r);
  auto falloff = [](float d) { return d <= 1.0f ? 1.0f : 1.0f / (d * d); };
  const float p = ears > 0.0f ? std::clamp((dl - dr) / ears, -1.0f, 1.0f) : 0.0f;
  EarGains g;
  g.left = falloff(dl) * (1.0f - 0.75f * std::max(p, 0.0f));
  g.right = falloff(dr) * (1.0f - 0.75f * std::max(-p, 0.0f));
  if (!std::isfinite(g.left)) g.left = 0.0f;
  if (!std::isfinite(g.right)) g.right = 0.0f;
  return g;
}

}  // namespace engine::audio
