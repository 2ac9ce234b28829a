#pragma once
// The one mixing function of the tree (SplitMix64's output step): it names
// cache files, seeds the value noise, drives every random choice of the ore
// veins and spreads the keys of the open-addressing tables.

#include <cstdint>

namespace kelvo {

inline constexpr std::uint64_t GOLDEN_GAMMA = 0x9E3779B97F4A7C15ull;

// The finaliser alone, without the added constant.
constexpr std::uint64_t mix_finalize(std::uint64_t z) {
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// One SplitMix64 output step: the constant added, then the finaliser.
constexpr std::uint64_t splitmix(std::uint64_t x) { return mix_finalize(x + GOLDEN_GAMMA); }

// A uniform double in [0, 1) from the top 53 bits.
constexpr double unit_f64(std::uint64_t z) { return static_cast<double>(z >> 11) * 0x1.0p-53; }

}  // namespace kelvo
