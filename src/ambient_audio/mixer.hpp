#pragma once
// The ambient layer mixer: from the world context and the two ears' probes,
// how loud each of the ten ambient layers should be in each ear, smoothed
// over time, and one looping emitter per audible layer with a recording the
// layer drew at random when it became audible. The louder ear dominates the
// emitter's volume; the sound is not panned.

#include <cstdint>
#include <map>
#include <utility>

#include "ambient_audio/ambient_audio.hpp"
#include "ambient_audio/catalog.hpp"
#include "ambient_audio/layers.hpp"
#include "ambient_audio/probes.hpp"
#include "kelvo/engine/audio/audio.hpp"
#include "kelvo/engine/audio/source.hpp"
#include "kelvo/engine/handle.hpp"
#include "kelvo/engine/system.hpp"

namespace ambient_audio::mixer {

// Resource.
struct AmbientMixer {
  std::map<AmbientLayer, std::pair<float, float>> gains;  // right, left
  std::map<AmbientLayer, engine::Handle<engine::audio::AudioSource>> clips;
  std::uint64_t rng = 171'646'471;
};

// Component: the layer an emitter plays.
struct AmbientEmitter {
  AmbientLayer layer = AmbientLayer::Birds;
};

// Smoothing rate toward the desired levels, per second (at most all the way
// in one frame).
inline constexpr float SMOOTHING_RATE = 2.8f;
// A layer quieter than this is silent: its emitter goes, its recording is
// forgotten.
inline constexpr float AUDIBLE = 0.012f;

// A layer's target in the right and the left ear, before its gain and the bus.
std::pair<float, float> layer_target(AmbientLayer layer, const probes::WorldContext& w,
                                     const probes::StereoProbes& ears);

// The emitter's volume of a layer's smoothed (right, left) levels.
float playback_volume(std::pair<float, float> gains);

// Every frame.
struct MixerParams {
  using param_bundle = void;
  engine::Commands commands;
  engine::Res<engine::Time> time;
  engine::Res<layers::AudioMixSettings> mix;
  engine::Res<probes::StereoProbes> ears;
  engine::Res<probes::WorldContext> context;
  engine::Res<catalog::SoundCatalog> catalog;
  engine::ResMut<AmbientMixer> mixer;
  engine::Query<engine::Entity, const AmbientEmitter&> emitters;
  engine::Query<engine::Mut<engine::audio::AudioSink>, engine::With<AmbientEmitter>> sinks;
};
void tick_ambient_mixer(MixerParams p);

}  // namespace ambient_audio::mixer
