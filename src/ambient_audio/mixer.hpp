#pragma once
// The ambient layer mixer's state: the smoothed level of every layer in each
// ear, and the recording each audible layer plays.

#include <cstdint>
#include <map>
#include <utility>

#include "ambient_audio/ambient_audio.hpp"
#include "kelvo/engine/audio/source.hpp"
#include "kelvo/engine/handle.hpp"

namespace ambient_audio::mixer {

// Resource.
struct AmbientMixer {
  std::map<AmbientLayer, std::pair<float, float>> gains;  // right, left
  std::map<AmbientLayer, engine::Handle<engine::audio::AudioSource>> clips;
  std::uint64_t rng = 171'646'471;
};

}  // namespace ambient_audio::mixer
