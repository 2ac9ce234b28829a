#pragma once
// SipHash over a byte sequence with a 128-bit key: a fast keyed hash for
// change signatures and hash tables, not a cryptographic digest.

#include <cstdint>
#include <span>

namespace kelvo {

// SipHash-c-d: `c` compression rounds per 8-byte block, `d` finalisation rounds.
std::uint64_t siphash(int c, int d, std::uint64_t k0, std::uint64_t k1, std::span<const std::uint8_t> bytes);

inline std::uint64_t siphash13(std::span<const std::uint8_t> bytes, std::uint64_t k0 = 0, std::uint64_t k1 = 0) {
  return siphash(1, 3, k0, k1, bytes);
}

}  // namespace kelvo
