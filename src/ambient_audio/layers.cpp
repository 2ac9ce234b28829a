/*
 * Turns shared mix settings into linear volume factors. Camera altitude passes through ramp and
 * smooth to a fade, the fade scales a bus, and a layer's level is multiplied by that bus last. The
 * player's volumes change just the music and effects buses, which later calls then read.
 */
#include "ambient_audio/layers.hpp"

#include <algorithm>
#include <cmath>

namespace ambient_audio::layers {

std::map<AmbientLayer, LayerMix> default_layer_mix() {
  // In every row the gain is at least the ceiling: a layer reaches its
  // ceiling before its probe value does.
  return {
      {AmbientLayer::Birds, {0.85f, 0.6f}},      {AmbientLayer::Cicadas, {0.7f, 0.5f}},
      {AmbientLayer::Seagulls, {0.8f, 0.55f}},   {AmbientLayer::WindTrees, {1.0f, 0.7f}},
      {AmbientLayer::LightRain, {1.0f, 0.8f}},   {AmbientLayer::HeavyRain, {1.0f, 0.9f}},
      {AmbientLayer::Thunderstorm, {1.0f, 0.95f}}, {AmbientLayer::SeaShore, {0.95f, 0.75f}},
      {AmbientLayer::NormalRiver, {1.0f, 0.8f}}, {AmbientLayer::BigRiver, {1.0f, 0.85f}},
  };
}

LayerMix AudioMixSettings::mix_of(AmbientLayer layer) const {
  auto it = layer_mix.find(layer);
  return it == layer_mix.end() ? LayerMix{} : it->second;
}

float clamp01(float x) {
  // std::max and std::min would pass a NaN in x through to the result, so it becomes silence here.
  if (std::isnan(x)) return 0.0f;
  return std::min(std::max(x, 0.0f), 1.0f);
}

float ramp(float x, float a, float b) {
  // Equal, reversed or NaN bounds stay out of the division: ramp(5, 5, 5) is 1, ramp(4, 5, 5) is
  // 0.
  if (!(b > a)) return x >= b ? 1.0f : 0.0f;
  return clamp01((x - a) / (b - a));
}

float smooth(float t) { return t * t * (3.0f - 2.0f * t); }

float ambient_fade(const AudioMixSettings& mix, double altitude) {
  const auto h = static_cast<float>(altitude);
  return 1.0f - smooth(ramp(h, static_cast<float>(mix.ambient_fade_altitude.first),
                            static_cast<float>(mix.ambient_fade_altitude.second)));
}

float music_fade(const AudioMixSettings& mix, double altitude) {
  const auto h = static_cast<float>(altitude);
  const float f = clamp01(mix.music_floor);
  // Only the part above the floor fades: at altitude 14000 the default band gives 0.5, so 0.28 +
  // 0.72 × 0.5 = 0.64.
  return f + (1.0f - f) * (1.0f - smooth(ramp(h, static_cast<float>(mix.music_fade_altitude.first),
                                                static_cast<float>(mix.music_fade_altitude.second))));
}

float ambient_bus(const AudioMixSettings& mix, float fade) { return clamp01(mix.master * mix.ambient * fade); }

float layer_level(const AudioMixSettings& mix, AmbientLayer layer, float target, float bus) {
  const LayerMix m = mix.mix_of(layer);
  // Capped before the bus scales it, so a layer at its ceiling still fades: Birds at target 0.8
  // gives 0.68, capped to 0.6, then 0.3 on a bus of 0.5.
  return std::min(std::max(target * m.gain, 0.0f), m.ceiling) * bus;
}

float music_target(const AudioMixSettings& mix, float fade) { return clamp01(mix.master * mix.music * fade); }

float effects_level(const AudioMixSettings& mix) { return clamp01(mix.master * mix.sfx); }

void apply_volumes(AudioMixSettings& mix, float music_volume, float sfx_volume) {
  // The settings' defaults (0.6 and 0.8) are the fixed mix's 0.5 and 1.0.
  mix.music = clamp01(0.5f * music_volume / 0.6f);
  mix.sfx = clamp01(sfx_volume / 0.8f);
}

void apply_player_volumes(std::optional<engine::Res<net::Settings>> settings, engine::ResMut<AudioMixSettings> mix) {
  if (!settings || !settings->is_changed()) return;
  AudioMixSettings next = *mix;
  apply_volumes(next, (*settings)->music_volume, (*settings)->sfx_volume);
  // Written back only on a real difference, so a change to an unrelated setting leaves the mix
  // untouched.
  if (next != *mix) *mix = next;
}

}  // namespace ambient_audio::layers
