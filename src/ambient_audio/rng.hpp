#pragma once
// The random choices of the game's sound (recordings, bark delays and
// volumes, job-sound intervals): one xorshift state per resource, each with a
// fixed start, so a run's choices are the same every time.

#include <cstddef>
#include <cstdint>

namespace ambient_audio {

// One step: the new state, also stored back.
constexpr std::uint64_t xorshift_step(std::uint64_t& state) {
  std::uint64_t x = state;
  x ^= x << 13;
  x ^= x >> 7;
  x ^= x << 17;
  state = x;
  return x;
}

// A fraction in [0, 1) from the low 24 bits of a step.
constexpr float fraction_of(std::uint64_t x) { return static_cast<float>(x & 0xFF'FFFFu) * 0x1p-24f; }

// A list index from a step (all 64 bits); `len` > 0.
constexpr std::size_t index_of(std::uint64_t x, std::size_t len) { return static_cast<std::size_t>(x % len); }

}  // namespace ambient_audio
