#include "ambient_audio/mixer.hpp"

#include <algorithm>
#include <array>
#include <optional>

#include "ambient_audio/rng.hpp"

namespace ambient_audio::mixer {
namespace {

using layers::clamp01;
using layers::ramp;
using layers::smooth;

// Louder ear against the mean of both in the emitter's volume.
constexpr float LOUDER_EAR = 0.65f;
constexpr float BOTH_EARS = 0.35f;

float per_ear(AmbientLayer layer, const probes::WorldContext& w, const probes::ProbeSample& s) {
  switch (layer) {
    case AmbientLayer::Birds:
      return clamp01((0.35f + 0.65f * w.summer) * (1.0f - 0.7f * w.rain) * (0.25f + 0.75f * w.daylight) *
                     clamp01(0.75f * s.woods + 0.35f * s.meadow));
    case AmbientLayer::Cicadas:
      return clamp01((1.0f - w.rain) * w.summer * w.daylight * 0.55f * (s.woods + s.meadow));
    case AmbientLayer::Seagulls: return clamp01((0.35f + 0.65f * w.daylight) * s.shore);
    case AmbientLayer::WindTrees:
      return clamp01((0.15f + 0.85f * w.wind) * clamp01(0.85f * s.woods + 0.25f * s.meadow));
    case AmbientLayer::SeaShore: return clamp01(s.shore);
    case AmbientLayer::NormalRiver: return clamp01(s.normal_river);
    case AmbientLayer::BigRiver: return clamp01(s.big_river);
    default: return 0.0f;
  }
}

// The weather's layers, the same in both ears; none for a per-ear layer.
std::optional<float> both_ears(AmbientLayer layer, const probes::WorldContext& w) {
  switch (layer) {
    case AmbientLayer::LightRain:
      // Drizzle comes in from 0.05 and gives way to the downpour from 0.55.
      return clamp01(smooth(ramp(w.rain, 0.05f, 0.35f)) * (1.0f - smooth(ramp(w.rain, 0.55f, 0.85f))));
    case AmbientLayer::HeavyRain: return smooth(ramp(w.rain, 0.45f, 0.85f));
    case AmbientLayer::Thunderstorm: return clamp01(0.85f * w.storm + 0.15f * w.lightning);
    default: return std::nullopt;
  }
}

}  // namespace

std::pair<float, float> layer_target(AmbientLayer layer, const probes::WorldContext& w,
                                     const probes::StereoProbes& ears) {
  if (auto same = both_ears(layer, w)) return {*same, *same};
  return {per_ear(layer, w, ears.right), per_ear(layer, w, ears.left)};
}

float playback_volume(std::pair<float, float> gains) {
  const auto [r, l] = gains;
  return clamp01(LOUDER_EAR * std::max(r, l) + BOTH_EARS * (r + l) / 2.0f);
}

void tick_ambient_mixer(MixerParams p) {
  AmbientMixer& m = *p.mixer;
  const float bus = layers::ambient_bus(*p.mix, p.ears->ambient_fade);
  const float k = std::min(SMOOTHING_RATE * p.time->delta_secs(), 1.0f);
  for (AmbientLayer layer : AMBIENT_LAYERS) {
    const auto [tr, tl] = layer_target(layer, *p.context, *p.ears);
    const float dr = layers::layer_level(*p.mix, layer, tr, bus);
    const float dl = layers::layer_level(*p.mix, layer, tl, bus);
    auto& [gr, gl] = m.gains[layer];
    gr = gr + (dr - gr) * k;
    gl = gl + (dl - gl) * k;
  }

  // The emitter of each layer; should two carry one layer, the last one seen.
  std::array<std::optional<engine::Entity>, AMBIENT_LAYERS.size()> emitter;
  for (auto [e, em] : p.emitters) emitter[static_cast<std::size_t>(em.layer)] = e;

  for (AmbientLayer layer : AMBIENT_LAYERS) {
    std::optional<engine::Entity>& own = emitter[static_cast<std::size_t>(layer)];
    const float volume = playback_volume(m.gains[layer]);
    if (volume < AUDIBLE) {
      if (own) {
        p.commands.entity(*own).despawn();
        own.reset();
        m.clips.erase(layer);
      }
      continue;
    }
    auto clip = m.clips.find(layer);
    if (clip == m.clips.end()) {
      auto list = p.catalog->layers.find(layer);
      // A layer without recordings stays silent and draws nothing.
      if (list == p.catalog->layers.end() || list->second.empty()) continue;
      const auto& sounds = list->second;
      clip = m.clips.emplace(layer, sounds[index_of(xorshift_step(m.rng), sounds.size())]).first;
    }
    if (own) {
      // Still loading: it plays (once it does) at its spawn volume until
      // its sink is there.
      if (auto sink = p.sinks.get(*own)) (*sink)->set_volume(volume);
      continue;
    }
    engine::audio::PlaybackSettings settings = engine::audio::PlaybackSettings::loop();
    settings.volume = volume;
    p.commands.spawn(AmbientEmitter{layer}, engine::audio::AudioPlayer{clip->second}, settings);
  }
}

}  // namespace ambient_audio::mixer
