#include "kelvo/engine/audio/source.hpp"

#include <samplerate.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include <fmt/format.h>

namespace engine::audio {
namespace {

// libsndfile reads through these callbacks straight from the asset's bytes.
struct Memory {
  std::span<const std::uint8_t> bytes;
  sf_count_t pos = 0;
};

sf_count_t mem_length(void* user) { return static_cast<sf_count_t>(static_cast<Memory*>(user)->bytes.size()); }

sf_count_t mem_seek(sf_count_t offset, int whence, void* user) {
  auto* m = static_cast<Memory*>(user);
  const auto size = static_cast<sf_count_t>(m->bytes.size());
  sf_count_t base = 0;
  if (whence == SEEK_CUR) base = m->pos;
  if (whence == SEEK_END) base = size;
  // Kept within the bytes: a decoder seeking past them reads nothing there.
  if (offset < -base) offset = -base;
  if (offset > size - base) offset = size - base;
  m->pos = base + offset;
  return m->pos;
}

sf_count_t mem_read(void* ptr, sf_count_t count, void* user) {
  auto* m = static_cast<Memory*>(user);
  const auto left = static_cast<sf_count_t>(m->bytes.size()) - m->pos;
  const sf_count_t n = std::clamp<sf_count_t>(count, 0, left);
  if (n > 0) std::memcpy(ptr, m->bytes.data() + m->pos, static_cast<std::size_t>(n));
  m->pos += n;
  return n;
}

sf_count_t mem_write(const void*, sf_count_t, void*) { return 0; }
sf_count_t mem_tell(void* user) { return static_cast<Memory*>(user)->pos; }

struct SndFile {
  SNDFILE* f = nullptr;
  ~SndFile() {
    if (f) sf_close(f);
  }
};

constexpr int MAX_CHANNELS = 64;
constexpr int MAX_RATE = 384000;

// Appends within a known bound: growing by doubling could ask for nearly twice
// the capped length of a long recording at once.
void append_bounded(std::vector<float>& out, const float* first, const float* last, std::size_t bound) {
  const auto n = static_cast<std::size_t>(last - first);
  if (out.size() + n > out.capacity())
    out.reserve(std::max(out.size() + n, std::min(bound, std::max<std::size_t>(2 * out.capacity(), 4096))));
  out.insert(out.end(), first, last);
}

}  // namespace

RateRange accepted_rates(std::uint32_t rate) {
  // The converter takes ratios between 1/SRC_MAX_RATIO and SRC_MAX_RATIO (256).
  const auto lowest = static_cast<std::uint32_t>(std::ceil(rate / 256.0));
  const std::uint64_t highest = std::min<std::uint64_t>(MAX_RATE, std::uint64_t{rate} * 256);
  return {std::max<std::uint32_t>(lowest, 1), static_cast<std::uint32_t>(highest)};
}

kelvo::Result<AudioSource> decode_audio(std::span<const std::uint8_t> bytes, std::uint32_t rate) {
  Memory mem{bytes, 0};
  SF_VIRTUAL_IO io{mem_length, mem_seek, mem_read, mem_write, mem_tell};
  SF_INFO info{};
  SndFile file;
  file.f = sf_open_virtual(&io, SFM_READ, &info, &mem);
  if (!file.f) return kelvo::failf("not a sound file libsndfile reads: {}", sf_strerror(nullptr));
  if (info.channels < 1 || info.channels > MAX_CHANNELS) return kelvo::failf("{} channels", info.channels);
  // A header may claim any rate; one the converter cannot take is refused
  // before a buffer is sized from it (1 Hz would ask for 48,000 output
  // frames per input frame).
  const RateRange rates = accepted_rates(rate);
  if (info.samplerate < static_cast<int>(rates.lowest) || info.samplerate > static_cast<int>(rates.highest))
    return kelvo::failf("sample rate {} Hz outside {} to {} Hz", info.samplerate, rates.lowest, rates.highest);

  const auto channels = static_cast<std::size_t>(info.channels);
  AudioSource out;
  out.channels = static_cast<std::uint16_t>(std::min<std::size_t>(channels, 2));
  out.sample_rate = rate;
  const std::size_t kept_channels = out.channels;
  // Piece by piece, converted as it goes: the frame count in a header is a
  // claim, not a size, and a few bytes of a compressed stream can stand for
  // minutes of sound, so only what is decoded (up to the cap) takes memory.
  const auto max_frames = static_cast<std::size_t>(MAX_SOURCE_SECONDS * info.samplerate);
  const bool convert = static_cast<std::uint32_t>(info.samplerate) != rate;
  const double ratio = static_cast<double>(rate) / info.samplerate;
  int src_error = 0;
  std::unique_ptr<SRC_STATE, SRC_STATE* (*)(SRC_STATE*)> converter(
      convert ? src_new(SRC_SINC_FASTEST, static_cast<int>(kept_channels), &src_error) : nullptr, &src_delete);
  if (convert && !converter) return kelvo::failf("no rate converter: {}", src_strerror(src_error));

  constexpr std::size_t CHUNK = 4096;
  // What the cap lets out at the mixer's rate, with room for the converter's
  // drained tail; no buffer below is ever larger.
  const auto max_out_frames = static_cast<std::size_t>(std::ceil(static_cast<double>(max_frames) * ratio)) + 64;
  const std::size_t max_out_samples = max_out_frames * kept_channels;
  std::vector<float> raw(CHUNK * channels);
  std::vector<float> folded;
  const std::size_t converted_frames =
      std::min(static_cast<std::size_t>(std::ceil(CHUNK * ratio)) + 64, max_out_frames);
  std::vector<float> converted(convert ? converted_frames * kept_channels : 0);
  std::size_t frames = 0;
  bool end = false;
  while (!end) {
    const auto want = static_cast<sf_count_t>(std::min(CHUNK, max_frames - frames));
    const sf_count_t got = want > 0 ? sf_readf_float(file.f, raw.data(), want) : 0;
    end = got <= 0;
    folded.clear();
    for (sf_count_t i = 0; i < std::max<sf_count_t>(got, 0); ++i) {
      const float* f = raw.data() + static_cast<std::size_t>(i) * channels;
      // Beyond two channels only the front pair is kept.
      for (std::size_t c = 0; c < kept_channels; ++c) {
        // Decoders can hand out NaN or huge values for damaged data; the
        // mixer adds every voice into one buffer, so one bad sample must
        // not spread.
        const float v = std::isfinite(f[c]) ? f[c] : 0.0f;
        folded.push_back(std::clamp(v, -4.0f, 4.0f));
      }
    }
    frames += static_cast<std::size_t>(std::max<sf_count_t>(got, 0));
    if (!convert) {
      append_bounded(out.samples, folded.data(), folded.data() + folded.size(), max_out_samples);
      continue;
    }
    SRC_DATA d{};
    d.data_in = folded.data();
    d.input_frames = static_cast<long>(folded.size() / kept_channels);
    d.src_ratio = ratio;
    d.end_of_input = end ? 1 : 0;
    // The converter keeps some input back; at the end it is drained.
    do {
      d.data_out = converted.data();
      d.output_frames = static_cast<long>(converted.size() / kept_channels);
      if (int e = src_process(converter.get(), &d); e != 0) return kelvo::failf("rate conversion: {}", src_strerror(e));
      append_bounded(out.samples, converted.data(),
                     converted.data() + d.output_frames_gen * static_cast<long>(kept_channels), max_out_samples);
      d.data_in += d.input_frames_used * static_cast<long>(kept_channels);
      d.input_frames -= d.input_frames_used;
      if (d.input_frames_used == 0 && d.output_frames_gen == 0) break;  // nothing moves any more
    } while (d.input_frames > 0 || (end && d.output_frames_gen > 0));
  }
  return out;
}

}  // namespace engine::audio
