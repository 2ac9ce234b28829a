#pragma once
// The game's sound: `AmbientAudioPlugin` creates the subsystem's resources
// with their starting values, registers `PlayVoiceSfx` and places its
// systems, none of which has a run condition: the sound goes on in every
// state, menus included.
//
//   start-up: catalog::load_catalog
//   update, a chain after the clock's set: sample_probes_throttled,
//     mixer::tick_ambient_mixer, music::tick_music_director, music::apply_music_fades
//   update, a chain:  sfx::queue_voice_sfx, sfx::dispatch_voice_sfx
//   update, no order: jobs::attach_spatial_listener, jobs::tick_job_sfx
//
// The player's volumes from the settings screen set the music and effects
// buses of `AudioMixSettings` (`apply_player_volumes`).

#include <array>
#include <cstdint>
#include <string_view>

#include "kelvo/engine/app.hpp"
#include "kelvo/engine/timer.hpp"

namespace ambient_audio {

// The ten looping ambient layers; the value is the declaration index, the
// order in which the mixer visits them.
enum class AmbientLayer : std::uint8_t {
  Birds,
  Cicadas,
  Seagulls,
  WindTrees,
  LightRain,
  HeavyRain,
  Thunderstorm,
  SeaShore,
  NormalRiver,
  BigRiver,
};

inline constexpr std::array<AmbientLayer, 10> AMBIENT_LAYERS{
    AmbientLayer::Birds,     AmbientLayer::Cicadas,      AmbientLayer::Seagulls, AmbientLayer::WindTrees,
    AmbientLayer::LightRain, AmbientLayer::HeavyRain,    AmbientLayer::Thunderstorm,
    AmbientLayer::SeaShore,  AmbientLayer::NormalRiver,  AmbientLayer::BigRiver,
};

// The variant's name, as the log lines print it.
std::string_view name_of(AmbientLayer layer);

// Resource: the world probes' throttle, one sampling per period.
struct ProbeTimer {
  // 0.18 s as a float: 180,000,007 ns.
  engine::Timer timer = engine::Timer::from_seconds(0.18f, engine::TimerMode::Repeating);
  bool started = false;
};

struct AmbientAudioPlugin {
  void build(engine::App& app);
};

}  // namespace ambient_audio
