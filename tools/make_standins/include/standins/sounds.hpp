#pragma once
// The stand-in sounds: short generated recordings, 22,050 Hz mono, enough to
// tell the game's sound layers apart by ear (birds chirp, rain hisses, the
// music plays a few chords). The ambient layers and the music loop without a
// seam; barks, job sounds and the chat chime are one-shots.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

#include "kelvo/base/error.hpp"

namespace standins::sounds {

inline constexpr int RATE = 22050;

enum class Format { Wav, Ogg, Flac, Mp3 };

struct Sound {
  std::string_view path;  // below the assets folder; its extension matches `format`
  Format format;
  bool loops;
  // Synthesises the samples (mono, within -1..1).
  std::vector<float> (*make)();
};

// Every stand-in sound, in the order written.
std::span<const Sound> all();

// The recording in its file format (libsndfile's encoders).
kelvo::Result<std::vector<std::uint8_t>> encode(std::span<const float> samples, Format format);

// The family's writer: every sound of `all()` below `assets`.
kelvo::Result<void> write(const std::filesystem::path& assets);

}  // namespace standins::sounds
