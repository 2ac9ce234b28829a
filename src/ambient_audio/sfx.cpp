/*
 * Turns voice cues into barks in two stages that share VoiceSfxState. queue_voice_sfx finds the
 * cue's recordings and has queue_request append barks with their delay and volume;
 * dispatch_voice_sfx counts the delays down by frame time and spawns a player for each one due.
 * Choice, delay and volume all draw from the one random state, so an added or reordered draw
 * shifts the draws after it.
 */
#include "ambient_audio/sfx.hpp"

#include <algorithm>

#include "ambient_audio/rng.hpp"
#include "kelvo/engine/audio/audio.hpp"

namespace ambient_audio::sfx {
namespace {

// `sounds` must not be empty, since the index is a remainder by its size. The reference points
// into that list.
const engine::Handle<engine::audio::AudioSource>& pick(std::uint64_t& rng, const catalog::Sounds& sounds) {
  return sounds[index_of(xorshift_step(rng), sounds.size())];
}

}  // namespace

void queue_request(VoiceSfxState& state, const catalog::Sounds& sounds, const PlayVoiceSfx& request) {
  if (sounds.empty()) return;
  const std::uint64_t n = request.count == 0 ? 1 : std::min(request.count, MAX_BARKS);
  const engine::Handle<engine::audio::AudioSource>* previous = nullptr;
  for (std::uint64_t k = 0; k < n; ++k) {
    const engine::Handle<engine::audio::AudioSource>* chosen = &pick(state.rng, sounds);
    // Two draws more at most to avoid saying the same thing twice running.
    if (sounds.size() > 1 && previous && *chosen == *previous) {
      chosen = &pick(state.rng, sounds);
      if (*chosen == *previous) chosen = &pick(state.rng, sounds);
    }
    previous = chosen;
    QueuedVoice q{*chosen, 0.0f, 1.0f};
    // The first bark draws neither delay nor volume. For the others a fraction of 0.5 gives 0.08
    // s, or a volume of 0.86.
    if (k > 0) {
      q.delay = fraction_of(xorshift_step(state.rng)) * BARK_SPREAD;
      q.volume = BARK_MIN_VOLUME + (1.0f - BARK_MIN_VOLUME) * fraction_of(xorshift_step(state.rng));
    }
    state.queue.push_back(std::move(q));
  }
}

void queue_voice_sfx(engine::MessageReader<PlayVoiceSfx> requests, engine::Res<catalog::SoundCatalog> catalog,
                     engine::ResMut<VoiceSfxState> state) {
  for (const PlayVoiceSfx& r : requests.read()) {
    auto it = catalog->voices.find(r.voice);
    if (it == catalog->voices.end() || it->second.empty()) continue;
    queue_request(*state, it->second, r);
  }
}

void dispatch_voice_sfx(engine::Commands commands, engine::Res<engine::Time> time,
                        engine::Res<layers::AudioMixSettings> mix, engine::ResMut<VoiceSfxState> state) {
  if (state->queue.empty()) return;
  const float gain = layers::effects_level(*mix);
  const float dt = time->delta_secs();
  std::vector<QueuedVoice> due;
  std::vector<QueuedVoice>& queue = state->queue;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < queue.size(); ++i) {
    queue[i].delay -= dt;
    if (queue[i].delay <= 0.0f) {
      due.push_back(std::move(queue[i]));
    } else {
      // Waiting barks close up in place and keep their order; the test avoids moving an entry onto
      // itself.
      if (kept != i) queue[kept] = std::move(queue[i]);
      ++kept;
    }
  }
  queue.erase(queue.begin() + static_cast<std::ptrdiff_t>(kept), queue.end());
  for (QueuedVoice& v : due) {
    engine::audio::PlaybackSettings settings = engine::audio::PlaybackSettings::despawn();
    settings.volume = v.volume * gain;
    commands.spawn(engine::audio::AudioPlayer{std::move(v.sound)}, settings);
  }
}

}  // namespace ambient_audio::sfx
