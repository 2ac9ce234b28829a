#pragma once
// Sounds as assets: a recording decoded once, on the IO pool, into floats at
// the mixer's rate, so playing it is a plain walk over samples. libsndfile
// reads wav, ogg (Vorbis), flac and mp3; m4a is accepted by name but never
// decodes (no AAC decoder here), so its handle ends as a failed load, which
// plays as silence like any other failed load.

#include <cstdint>
#include <span>
#include <vector>

#include "kelvo/base/error.hpp"

namespace engine::audio {

// The mixer's and the output's sample rate; every source is converted to it.
inline constexpr std::uint32_t DEVICE_RATE = 48000;
// The longest recording decoded: a stream that holds more is cut there
// (a music track of ten minutes in stereo takes 230 MB as floats).
inline constexpr double MAX_SOURCE_SECONDS = 10.0 * 60.0;

struct AudioSource {
  std::uint32_t sample_rate = DEVICE_RATE;
  std::uint16_t channels = 1;  // 1 (mono) or 2 (left, right)
  std::vector<float> samples;  // interleaved by channel

  std::size_t frames() const { return channels ? samples.size() / channels : 0; }
  double duration_secs() const { return sample_rate ? static_cast<double>(frames()) / sample_rate : 0.0; }
  bool operator==(const AudioSource&) const = default;
};

// The sample rates a file may have to be converted to `rate` (the converter
// stretches or shrinks by at most 256 times): 188 to 384,000 Hz for 48 kHz.
struct RateRange {
  std::uint32_t lowest = 0;
  std::uint32_t highest = 0;
};
RateRange accepted_rates(std::uint32_t rate = DEVICE_RATE);

// Decodes a whole file (any format libsndfile recognises from its bytes),
// folds more than two channels into two and converts to `rate`. A file whose
// rate lies outside `accepted_rates(rate)` is refused.
kelvo::Result<AudioSource> decode_audio(std::span<const std::uint8_t> bytes, std::uint32_t rate = DEVICE_RATE);

}  // namespace engine::audio
