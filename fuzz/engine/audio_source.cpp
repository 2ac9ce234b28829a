// Sound decoding (every format libsndfile recognises, then the conversion to
// the mixer's rate) on arbitrary bytes.

#include <cmath>
#include <cstdint>

#include "kelvo/engine/audio/source.hpp"

// Debian's libsndfile 1.2.0 does not free the Vorbis header state when it
// gives up on a damaged Ogg stream (a few kilobytes per such file); that
// leak is the library's, not a fault of ours to report.
extern "C" const char* __lsan_default_suppressions() { return "leak:libvorbis.so\n"; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto src = engine::audio::decode_audio(std::span<const std::uint8_t>(data, size));
  if (!src) return 0;
  if (src->channels < 1 || src->channels > 2 || src->samples.size() % src->channels != 0) __builtin_trap();
  for (float s : src->samples)
    if (!std::isfinite(s)) __builtin_trap();
  return 0;
}
