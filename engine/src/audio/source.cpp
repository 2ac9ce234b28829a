#include "kelvo/engine/audio/source.hpp"

#include <samplerate.h>
#include <sndfile.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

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
constexpr int MAX_RATE = 768000;

}  // namespace

std::vector<float> resample(std::span<const float> samples, std::uint16_t channels, std::uint32_t from,
                            std::uint32_t to) {
  if (from == to || samples.empty() || channels == 0) return {samples.begin(), samples.end()};
  const double ratio = static_cast<double>(to) / from;
  const std::size_t in_frames = samples.size() / channels;
  const auto out_frames = static_cast<std::size_t>(std::ceil(static_cast<double>(in_frames) * ratio)) + 1;
  std::vector<float> out(out_frames * channels);
  SRC_DATA d{};
  d.data_in = samples.data();
  d.input_frames = static_cast<long>(in_frames);
  d.data_out = out.data();
  d.output_frames = static_cast<long>(out_frames);
  d.src_ratio = ratio;
  d.end_of_input = 1;
  if (src_simple(&d, SRC_SINC_FASTEST, channels) != 0) {
    // Only an impossible ratio or channel count fails; keep the sound by
    // stepping through it instead.
    d.output_frames_gen = static_cast<long>(out_frames - 1);
    for (std::size_t i = 0; i < static_cast<std::size_t>(d.output_frames_gen); ++i) {
      const std::size_t src = std::min(in_frames - 1, static_cast<std::size_t>(static_cast<double>(i) / ratio));
      for (std::size_t c = 0; c < channels; ++c) out[i * channels + c] = samples[src * channels + c];
    }
  }
  out.resize(static_cast<std::size_t>(d.output_frames_gen) * channels);
  return out;
}

kelvo::Result<AudioSource> decode_audio(std::span<const std::uint8_t> bytes, std::uint32_t rate) {
  Memory mem{bytes, 0};
  SF_VIRTUAL_IO io{mem_length, mem_seek, mem_read, mem_write, mem_tell};
  SF_INFO info{};
  SndFile file;
  file.f = sf_open_virtual(&io, SFM_READ, &info, &mem);
  if (!file.f) return kelvo::failf("not a sound file libsndfile reads: {}", sf_strerror(nullptr));
  if (info.channels < 1 || info.channels > MAX_CHANNELS) return kelvo::failf("{} channels", info.channels);
  if (info.samplerate < 1 || info.samplerate > MAX_RATE) return kelvo::failf("sample rate {}", info.samplerate);

  const auto channels = static_cast<std::size_t>(info.channels);
  const auto max_frames = static_cast<std::size_t>(MAX_SOURCE_SECONDS * info.samplerate);
  // Read in pieces: the frame count in a header is a claim, not a size.
  constexpr std::size_t CHUNK = 4096;
  std::vector<float> chunk(CHUNK * channels);
  AudioSource out;
  out.channels = static_cast<std::uint16_t>(std::min<std::size_t>(channels, 2));
  std::vector<float> kept;
  std::size_t frames = 0;
  while (frames < max_frames) {
    const auto want = static_cast<sf_count_t>(std::min(CHUNK, max_frames - frames));
    const sf_count_t got = sf_readf_float(file.f, chunk.data(), want);
    if (got <= 0) break;
    for (sf_count_t i = 0; i < got; ++i) {
      const float* f = chunk.data() + static_cast<std::size_t>(i) * channels;
      if (channels == 1) {
        kept.push_back(f[0]);
      } else {
        // Beyond two channels only the front pair is kept.
        kept.push_back(f[0]);
        kept.push_back(f[1]);
      }
    }
    frames += static_cast<std::size_t>(got);
  }
  // Decoders can hand out NaN or huge values for damaged data; the mixer
  // adds every voice into one buffer, so one bad sample must not spread.
  for (float& s : kept) {
    if (!std::isfinite(s)) s = 0.0f;
    s = std::clamp(s, -4.0f, 4.0f);
  }
  out.samples = resample(kept, out.channels, static_cast<std::uint32_t>(info.samplerate), rate);
  out.sample_rate = rate;
  return out;
}

kelvo::Result<AudioSource> AudioLoader::load(std::span<const std::uint8_t> bytes, LoadContext& ctx) {
  std::string ext = ctx.path().extension().string();
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (ext == ".m4a") return kelvo::fail("m4a (AAC) sounds cannot be decoded here");
  auto decoded = decode_audio(bytes);
  if (!decoded) return std::unexpected(std::move(decoded.error()).context(ctx.path().generic_string()));
  return decoded;
}

}  // namespace engine::audio
