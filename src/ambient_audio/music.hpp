#pragma once
// The music director's settings and state: day and night music by playlist,
// one looping track at a time, cross-faded. (The director itself plays them.)

#include <cstdint>
#include <optional>

#include "ambient_audio/catalog.hpp"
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

}  // namespace ambient_audio::music
