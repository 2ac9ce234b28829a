/*
 * Runs the music in two steps that meet in the MusicTrack component. The director chooses a
 * playlist, spawns a silent looping track and sets targets and stop marks; the fade step turns
 * these into sink volumes and despawns finished tracks. MusicState carries the current track, its
 * playlist and the random generator from frame to frame.
 */
#include "ambient_audio/music.hpp"

#include <algorithm>
#include <cmath>

#include "ambient_audio/rng.hpp"

namespace ambient_audio::music {
namespace {

const catalog::Sounds* usable(const catalog::SoundCatalog& catalog, Playlist p) {
  auto it = catalog.playlists.find(p);
  // An empty playlist counts as missing, so a list returned here has at least one track to draw.
  return it == catalog.playlists.end() || it->second.empty() ? nullptr : &it->second;
}

}  // namespace

Playlist wanted_playlist(const MusicDirector& director, const MusicState& state, const catalog::SoundCatalog& catalog,
                         float daylight) {
  if (director.forced) return usable(catalog, *director.forced) ? *director.forced : Playlist::Day;
  // War is not held: once it is no longer forced, the daylight chooses again even while its track
  // plays.
  if (state.current && state.playlist != Playlist::War) return state.playlist;
  const Playlist by_light = daylight < NIGHT_BELOW ? Playlist::Night : Playlist::Day;
  // Day is returned even when it has no tracks itself, so the caller still has to check the list.
  return usable(catalog, by_light) ? by_light : Playlist::Day;
}

void tick_music_director(DirectorParams p) {
  MusicState& s = *p.state;
  const float volume = layers::music_target(*p.mix, p.ears->music_fade);

  auto silence = [&] {
    if (s.current) {
      if (auto t = p.tracks.get(*s.current)) std::get<1>(*t)->target = volume;
    }
    // A track that had faded in goes at the next fade pass; one still fading
    // in turns round where it is.
    for (auto [e, track] : p.tracks) track->stopping = true;
    // With no current track, the next audible frame starts a new one even if the wanted playlist
    // is the same.
    s.current.reset();
  };
  if (!p.director->enabled) return silence();
  const Playlist wanted = wanted_playlist(*p.director, s, *p.catalog, p.context->daylight);
  // With the default mix, altitude alone never gets here: 1.0 × 0.5 × 0.28 leaves 0.14.
  if (volume <= SILENCE_AT) return silence();

  if (s.current && wanted == s.playlist) {
    if (auto t = p.tracks.get(*s.current)) std::get<1>(*t)->target = volume;
    return;
  }

  // A new playlist, or nothing playing: whatever plays fades out from its
  // full volume while the new track fades in.
  for (auto [e, track] : p.tracks) {
    track->stopping = true;
    track->progress = 0.0f;
    if (s.current == e) s.current.reset();
  }
  const catalog::Sounds* list = usable(*p.catalog, wanted);
  if (!list) list = usable(*p.catalog, Playlist::Day);
  if (list) {
    const auto& track = (*list)[index_of(xorshift_step(s.rng), list->size())];
    engine::audio::PlaybackSettings settings = engine::audio::PlaybackSettings::loop();
    // Starts at zero so that nothing is heard before the fade step first raises the volume.
    settings.volume = 0.0f;
    s.current = p.commands.spawn(engine::audio::AudioPlayer{track}, settings, MusicTrack{0.0f, volume, false}).id();
  }
  s.playlist = wanted;
}

void apply_music_fades(engine::Commands commands, engine::Res<engine::Time> time, engine::Res<MusicDirector> director,
                       engine::Query<engine::Entity, engine::Mut<MusicTrack>> tracks,
                       engine::Query<engine::Mut<engine::audio::AudioSink>, engine::With<MusicTrack>> sinks) {
  // The share of a fade that passes this frame: 0.02 s of a 4 s fade is 0.005. The minimum keeps a
  // zero fade time from dividing by zero.
  const float step = time->delta_secs() / std::max(director->fade_secs, MIN_FADE_SECS);
  for (auto [e, track] : tracks) {
    // Held at 1 after a fade-in, so later frames keep copying the target to the sink.
    track->progress = std::min(track->progress + step, 1.0f);
    auto sink = sinks.get(e);
    if (!sink) continue;
    const float p = layers::clamp01(track->progress);
    const float t = std::fabs(track->target);
    const bool done = track->progress >= 1.0f;
    if (!track->stopping) {
      (*sink)->set_volume(t * p);
      // Faded in: from now on the volume follows the target as it is.
      if (done) (*sink)->set_volume(track->target);
    } else {
      (*sink)->set_volume(t * (1.0f - p));
      if (done) commands.entity(e).despawn();
    }
  }
}

}  // namespace ambient_audio::music
