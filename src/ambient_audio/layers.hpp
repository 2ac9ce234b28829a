#pragma once
// The fixed mix of the game's sound: per ambient layer a gain and a ceiling,
// the bus levels, and the camera altitudes over which ambient sound and music
// fade as the camera rises. Levels are linear amplitude factors; altitudes are
// in the orbit camera's world units. The functions below fix what each field
// means: every system that plays a sound computes its level with them.

#include <map>
#include <optional>
#include <utility>

#include "ambient_audio/ambient_audio.hpp"
#include "kelvo/engine/system.hpp"
#include "net/settings.hpp"

namespace ambient_audio::layers {

struct LayerMix {
  float gain = 1.0f;
  float ceiling = 1.0f;
  bool operator==(const LayerMix&) const = default;
};

// The ten default entries, Birds to BigRiver.
std::map<AmbientLayer, LayerMix> default_layer_mix();

// Resource. Whoever inserts other values keeps every ceiling at 0 or above
// and no value NaN.
struct AudioMixSettings {
  std::map<AmbientLayer, LayerMix> layer_mix = default_layer_mix();
  std::pair<double, double> ambient_fade_altitude{350.0, 1800.0};
  std::pair<double, double> music_fade_altitude{6000.0, 22000.0};
  float master = 1.0f;
  float music = 0.5f;
  float ambient = 1.0f;
  float sfx = 1.0f;
  float music_floor = 0.28f;

  // A layer without an entry counts as gain 1 and ceiling 1.
  LayerMix mix_of(AmbientLayer layer) const;
  bool operator==(const AudioMixSettings&) const = default;
};

float clamp01(float x);
// clamp01((x − a) / (b − a)); a band without width is a step at b.
float ramp(float x, float a, float b);
// t·t·(3 − 2t).
float smooth(float t);

// 1 up to the band's lower altitude, 0 from its upper one, a smoothstep between.
float ambient_fade(const AudioMixSettings& mix, double altitude);
// 1 up to the lower altitude, the music floor (clamped to 0..1) from the upper one.
float music_fade(const AudioMixSettings& mix, double altitude);
// clamp01(master × ambient × fade).
float ambient_bus(const AudioMixSettings& mix, float ambient_fade);
// A layer's level in one ear: clamp(target × gain, 0, ceiling) × bus.
float layer_level(const AudioMixSettings& mix, AmbientLayer layer, float target, float bus);
// clamp01(master × music × fade).
float music_target(const AudioMixSettings& mix, float music_fade);
// clamp01(master × sfx): the voice barks and the job sounds.
float effects_level(const AudioMixSettings& mix);

// The player's volumes (settings screen, 0 to 1) as the music and effects
// buses: music = 0.5 × music_volume / 0.6 and sfx = sfx_volume / 0.8, each
// clamped to 0..1, so the settings' default volumes give the fixed mix.
void apply_volumes(AudioMixSettings& mix, float music_volume, float sfx_volume);

// Update: follows every change of the settings (none without settings).
void apply_player_volumes(std::optional<engine::Res<net::Settings>> settings, engine::ResMut<AudioMixSettings> mix);

}  // namespace ambient_audio::layers
