#pragma once
// The music director: day and night music by playlist, one looping track at a
// time. The director picks the playlist (a forced one, else night or day by
// the daylight when nothing plays), starts a track drawn at random from it,
// keeps its volume on the music bus, and marks tracks for stopping; the fades
// then move every track toward its volume or out, and remove the ones that
// have faded out. A playing day or night track is never interrupted for the
// daylight: only a silence, a forced playlist or disabling the music lets the
// daylight decide again.

#include <cstdint>
#include <optional>

#include "ambient_audio/catalog.hpp"
#include "ambient_audio/layers.hpp"
#include "ambient_audio/probes.hpp"
#include "kelvo/engine/audio/audio.hpp"
#include "kelvo/engine/system.hpp"
#include "kelvo/engine/world.hpp"

namespace ambient_audio::music {

using catalog::Playlist;

// Resource, constant for the run.
struct MusicDirector {
  float fade_secs = 4.0f;           // a fade-in or fade-out
  std::optional<Playlist> forced;   // wanted whatever the daylight
  bool enabled = true;
};

// Resource.
struct MusicState {
  std::uint64_t rng = 1'297'437'121;
  std::optional<engine::Entity> current;  // the track playing for the playlist
  Playlist playlist = Playlist::Day;      // wanted at the last start
};

// Component of a track entity.
struct MusicTrack {
  float progress = 0.0f;  // of the running fade, 0 to 1
  float target = 0.0f;    // the volume once faded in
  bool stopping = false;  // fading out, then removed
};

// Below this daylight the night playlist is wanted.
inline constexpr float NIGHT_BELOW = 0.45f;
// At or below this volume the music stops and nothing starts.
inline constexpr float SILENCE_AT = 0.001f;
// The shortest fade the fades run.
inline constexpr float MIN_FADE_SECS = 0.05f;

// The playlist the director wants this frame.
Playlist wanted_playlist(const MusicDirector& director, const MusicState& state, const catalog::SoundCatalog& catalog,
                         float daylight);

struct DirectorParams {
  using param_bundle = void;
  engine::Commands commands;
  engine::Res<MusicDirector> director;
  engine::Res<layers::AudioMixSettings> mix;
  engine::Res<catalog::SoundCatalog> catalog;
  engine::Res<probes::WorldContext> context;
  engine::Res<probes::StereoProbes> ears;
  engine::ResMut<MusicState> state;
  engine::Query<engine::Entity, engine::Mut<MusicTrack>> tracks;
};
// Every frame, before the fades.
void tick_music_director(DirectorParams p);

// Every frame, after the director. A track still loading has no sink: its
// fade advances, but its volume waits, and a stopping one stays until it has
// a sink.
void apply_music_fades(engine::Commands commands, engine::Res<engine::Time> time, engine::Res<MusicDirector> director,
                       engine::Query<engine::Entity, engine::Mut<MusicTrack>> tracks,
                       engine::Query<engine::Mut<engine::audio::AudioSink>, engine::With<MusicTrack>> sinks);

}  // namespace ambient_audio::music
