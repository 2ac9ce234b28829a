#pragma once
// What the BLAKE3 compression backends share: the constants and the one
// operation the SIMD code speeds up, compressing many equal-length inputs side
// by side (the chunks of one subtree, or one level of its parent nodes).

#include <array>
#include <cstddef>
#include <cstdint>

namespace kelvo::blake3::detail {

inline constexpr std::array<std::uint32_t, 8> IV = {0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A,
                                                    0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19};

// Bytes of one chaining value.
inline constexpr std::size_t OUT_BYTES = 32;

inline constexpr std::uint32_t CHUNK_START = 1u << 0;
inline constexpr std::uint32_t CHUNK_END = 1u << 1;
inline constexpr std::uint32_t PARENT = 1u << 2;
inline constexpr std::uint32_t ROOT = 1u << 3;
inline constexpr std::uint32_t KEYED_HASH = 1u << 4;
inline constexpr std::uint32_t DERIVE_KEY_CONTEXT = 1u << 5;
inline constexpr std::uint32_t DERIVE_KEY_MATERIAL = 1u << 6;

// Which message word each G function of each round takes: round 0 reads the
// block in order, every later round permutes the previous order once more.
// Vector code indexes this table instead of moving message words around.
inline constexpr std::array<std::array<std::uint8_t, 16>, 7> SCHEDULE = [] {
  constexpr std::array<std::uint8_t, 16> permutation = {2, 6, 3, 10, 7, 0, 4, 13, 1, 11, 12, 5, 9, 14, 15, 8};
  std::array<std::array<std::uint8_t, 16>, 7> s{};
  for (std::uint8_t i = 0; i < 16; ++i) s[0][i] = i;
  for (std::size_t r = 1; r < 7; ++r) {
    for (std::size_t i = 0; i < 16; ++i) s[r][i] = s[r - 1][permutation[i]];
  }
  return s;
}();

// Compresses `n` inputs of `blocks` whole 64-byte blocks each, all starting
// from `key`, into one 32-byte chaining value per input (little-endian words)
// at out + 32 * i. Input i runs with the block counter `counter + i` when
// `increment_counter` (chunks) and `counter` otherwise (parent nodes). Every
// block gets `flags`; the first also `flags_start`, the last also `flags_end`.
// `out` must not overlap the inputs.
using HashManyFn = void (*)(const std::uint8_t* const* inputs, std::size_t n, std::size_t blocks,
                            const std::array<std::uint32_t, 8>& key, std::uint64_t counter, bool increment_counter,
                            std::uint32_t flags, std::uint32_t flags_start, std::uint32_t flags_end,
                            std::uint8_t* out);

// One input at a time; also what the vector versions hand their remainder to.
void hash_many_portable(const std::uint8_t* const* inputs, std::size_t n, std::size_t blocks,
                        const std::array<std::uint32_t, 8>& key, std::uint64_t counter, bool increment_counter,
                        std::uint32_t flags, std::uint32_t flags_start, std::uint32_t flags_end, std::uint8_t* out);
// Four inputs at a time (SSE4.1); only to be called when the CPU has it.
void hash_many_sse41(const std::uint8_t* const* inputs, std::size_t n, std::size_t blocks,
                     const std::array<std::uint32_t, 8>& key, std::uint64_t counter, bool increment_counter,
                     std::uint32_t flags, std::uint32_t flags_start, std::uint32_t flags_end, std::uint8_t* out);
// Sixteen inputs at a time (AVX-512F); only to be called when the CPU has it
// (which then has AVX2 too, for the remainder).
void hash_many_avx512(const std::uint8_t* const* inputs, std::size_t n, std::size_t blocks,
                      const std::array<std::uint32_t, 8>& key, std::uint64_t counter, bool increment_counter,
                      std::uint32_t flags, std::uint32_t flags_start, std::uint32_t flags_end, std::uint8_t* out);
// Eight inputs at a time (AVX2); only to be called when the CPU has it.
void hash_many_avx2(const std::uint8_t* const* inputs, std::size_t n, std::size_t blocks,
                    const std::array<std::uint32_t, 8>& key, std::uint64_t counter, bool increment_counter,
                    std::uint32_t flags, std::uint32_t flags_start, std::uint32_t flags_end, std::uint8_t* out);

}  // namespace kelvo::blake3::detail
