#pragma once
// Unit voice barks: a selection or an order (`PlayVoiceSfx`) becomes one to
// five barks of the cue's recordings, the first at once and at full volume,
// the others within 0.16 s at 72 to 100 percent, each a one-shot sound that
// despawns itself. Barks are not spatial.

#include <cstdint>
#include <vector>

#include "ambient_audio/catalog.hpp"
#include "ambient_audio/layers.hpp"
#include "kelvo/engine/commands.hpp"
#include "kelvo/engine/system.hpp"

namespace ambient_audio::sfx {

using catalog::VoiceSfx;

// Message: the units that answer (0 counts as 1, more than 5 as 5) and the cue.
struct PlayVoiceSfx {
  std::uint64_t count = 1;
  VoiceSfx voice = VoiceSfx::Select;
};

struct QueuedVoice {
  engine::Handle<engine::audio::AudioSource> sound;
  float delay = 0.0f;   // seconds until it starts
  float volume = 1.0f;  // its factor before the effects level
};

// Resource.
struct VoiceSfxState {
  std::vector<QueuedVoice> queue;
  std::uint64_t rng = 1'375'191'263;
};

inline constexpr std::uint64_t MAX_BARKS = 5;
inline constexpr float BARK_SPREAD = 0.16f;
inline constexpr float BARK_MIN_VOLUME = 0.72f;

// Queues the barks of one request; nothing (and no draw) for a cue without
// recordings.
void queue_request(VoiceSfxState& state, const catalog::Sounds& sounds, const PlayVoiceSfx& request);

void queue_voice_sfx(engine::MessageReader<PlayVoiceSfx> requests, engine::Res<catalog::SoundCatalog> catalog,
                     engine::ResMut<VoiceSfxState> state);
void dispatch_voice_sfx(engine::Commands commands, engine::Res<engine::Time> time,
                        engine::Res<layers::AudioMixSettings> mix, engine::ResMut<VoiceSfxState> state);

}  // namespace ambient_audio::sfx
