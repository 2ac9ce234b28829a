// Four BLAKE3 compressions at once (SSE4.1); only called where the CPU has it.
#include <immintrin.h>

// Has to stand before the include: the header builds the target attribute of every function below
// from it.
#define KELVO_SIMD_TARGET "sse4.1"
#include "blake3_simd.hpp"

namespace kelvo::blake3::detail {
namespace {

// Four inputs side by side, one per 32-bit lane. hash_many_lanes takes whole groups of four and
// passes the remainder on: n = 7 makes one group here and leaves three inputs to
// hash_many_portable.
struct Sse41 {
  using V = __m128i;
  static constexpr std::size_t LANES = 4;

  KELVO_SIMD_INLINE static V add(V a, V b) { return _mm_add_epi32(a, b); }
  KELVO_SIMD_INLINE static V xor_(V a, V b) { return _mm_xor_si128(a, b); }
  // A rotation by whole bytes is a single shuffle. Result byte 0 comes from source byte 2, so
  // 0x11223344 becomes 0x33441122.
  KELVO_SIMD_INLINE static V rotr16(V x) {
    return _mm_shuffle_epi8(x, _mm_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13));
  }
  KELVO_SIMD_INLINE static V rotr8(V x) {
    return _mm_shuffle_epi8(x, _mm_setr_epi8(1, 2, 3, 0, 5, 6, 7, 4, 9, 10, 11, 8, 13, 14, 15, 12));
  }
  // 12 is not a multiple of 8, so no byte shuffle can do it; the two shifts add up to 32 and their
  // bits never overlap.
  KELVO_SIMD_INLINE static V rotr12(V x) { return _mm_or_si128(_mm_srli_epi32(x, 12), _mm_slli_epi32(x, 20)); }
  KELVO_SIMD_INLINE static V rotr7(V x) { return _mm_or_si128(_mm_srli_epi32(x, 7), _mm_slli_epi32(x, 25)); }
  KELVO_SIMD_INLINE static V set1(std::uint32_t w) { return _mm_set1_epi32(static_cast<int>(w)); }
  // An aligned load: words must sit on a 16-byte boundary, which the alignas(64) arrays in
  // compress_lanes do.
  KELVO_SIMD_INLINE static V load(const std::uint32_t* words) { return _mm_load_si128(reinterpret_cast<const V*>(words)); }
  KELVO_SIMD_INLINE static V loadu(const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const V*>(p)); }

  // Rows in, columns out.
  KELVO_SIMD_INLINE static void transpose(V* x) {
    // With rows a, b, c, d: t0 is a0 b0 a1 b1 and t2 is c0 d0 c1 d1, so x[0] ends as a0 b0 c0 d0.
    const V t0 = _mm_unpacklo_epi32(x[0], x[1]), t1 = _mm_unpackhi_epi32(x[0], x[1]);
    const V t2 = _mm_unpacklo_epi32(x[2], x[3]), t3 = _mm_unpackhi_epi32(x[2], x[3]);
    x[0] = _mm_unpacklo_epi64(t0, t2);
    x[1] = _mm_unpackhi_epi64(t0, t2);
    x[2] = _mm_unpacklo_epi64(t1, t3);
    x[3] = _mm_unpackhi_epi64(t1, t3);
  }
  // Words 4q .. 4q + 3 of the four inputs, transposed into four vectors.
  KELVO_SIMD_INLINE static void load_message(const std::uint8_t* const* inputs, std::size_t at, V* m) {
    for (std::size_t q = 0; q < 4; ++q) {
      for (std::size_t i = 0; i < LANES; ++i) m[4 * q + i] = loadu(inputs[i] + at + 16 * q);
      transpose(m + 4 * q);
    }
  }
  KELVO_SIMD_INLINE static void store_cvs(V* h, std::uint8_t* out) {
    // Afterwards h[i] holds words 0 to 3 of input i and h[i + 4] words 4 to 7. This overwrites h,
    // so it can only be the last step.
    transpose(h);
    transpose(h + 4);
    for (std::size_t i = 0; i < LANES; ++i) {
      _mm_storeu_si128(reinterpret_cast<V*>(out + OUT_BYTES * i), h[i]);
      _mm_storeu_si128(reinterpret_cast<V*>(out + OUT_BYTES * i + 16), h[i + 4]);
    }
  }
};

}  // namespace

KELVO_SIMD void hash_many_sse41(const std::uint8_t* const* inputs, std::size_t n, std::size_t blocks,
                                const std::array<std::uint32_t, 8>& key, std::uint64_t counter,
                                bool increment_counter, std::uint32_t flags, std::uint32_t flags_start,
                                std::uint32_t flags_end, std::uint8_t* out) {
  hash_many_lanes<Sse41>(inputs, n, blocks, key, counter, increment_counter, flags, flags_start, flags_end, out,
                         hash_many_portable);
}

}  // namespace kelvo::blake3::detail
