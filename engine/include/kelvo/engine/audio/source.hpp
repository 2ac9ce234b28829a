#pragma once
// Sounds as assets: a recording decoded once, on the IO pool, into floats at
// the mixer's rate, so playing it is a plain walk over samples. libsndfile
// reads wav, ogg (Vorbis), flac and mp3; m4a is accepted by name but never
// decodes (no AAC decoder here), so its handle ends as a failed load, which
// plays as silence like any other failed load.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "kelvo/base/error.hpp"
#include "kelvo/engine/asset.hpp"

namespace engine::audio {

// The mixer's and the output's sample rate; every source is converted to it.
inline constexpr std::uint32_t DEVICE_RATE = 48000;
// The longest recording decoded (in seconds at its own rate): a header that
// claims more is cut there rather than filling the memory.
inline constexpr double MAX_SOURCE_SECONDS = 15.0 * 60.0;

struct AudioSource {
  std::uint32_t sample_rate = DEVICE_RATE;
  std::uint16_t channels = 1;  // 1 (mono) or 2 (left, right)
  std::vector<float> samples;  // interleaved by channel

  std::size_t frames() const { return channels ? samples.size() / channels : 0; }
  double duration_secs() const { return sample_rate ? static_cast<double>(frames()) / sample_rate : 0.0; }
  bool operator==(const AudioSource&) const = default;
};

// Decodes a whole file (any format libsndfile recognises from its bytes),
// folds more than two channels into two and converts to `rate`.
kelvo::Result<AudioSource> decode_audio(std::span<const std::uint8_t> bytes, std::uint32_t rate = DEVICE_RATE);

// Converts interleaved samples from one rate to another (band-limited).
std::vector<float> resample(std::span<const float> samples, std::uint16_t channels, std::uint32_t from,
                            std::uint32_t to);

class AudioLoader final : public AssetLoader<AudioSource> {
 public:
  std::vector<std::string> extensions() const override { return {"wav", "ogg", "flac", "mp3", "m4a"}; }
  kelvo::Result<AudioSource> load(std::span<const std::uint8_t> bytes, LoadContext& ctx) override;
};

}  // namespace engine::audio
