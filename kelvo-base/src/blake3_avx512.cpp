// Sixteen BLAKE3 compressions at once (AVX-512F); only called where the CPU
// has it. With 32 vector registers the whole state and message stay in
// registers, and the rotations are single instructions.
#include <immintrin.h>

#define KELVO_SIMD_TARGET "avx512f"
#include "blake3_simd.hpp"

namespace kelvo::blake3::detail {
namespace {

struct Avx512 {
  using V = __m512i;
  static constexpr std::size_t LANES = 16;

  KELVO_SIMD_INLINE static V add(V a, V b) { return _mm512_add_epi32(a, b); }
  KELVO_SIMD_INLINE static V xor_(V a, V b) { return _mm512_xor_si512(a, b); }
  KELVO_SIMD_INLINE static V rotr16(V x) { return _mm512_ror_epi32(x, 16); }
  KELVO_SIMD_INLINE static V rotr12(V x) { return _mm512_ror_epi32(x, 12); }
  KELVO_SIMD_INLINE static V rotr8(V x) { return _mm512_ror_epi32(x, 8); }
  KELVO_SIMD_INLINE static V rotr7(V x) { return _mm512_ror_epi32(x, 7); }
  KELVO_SIMD_INLINE static V set1(std::uint32_t w) { return _mm512_set1_epi32(static_cast<int>(w)); }
  KELVO_SIMD_INLINE static V load(const std::uint32_t* words) { return _mm512_load_si512(words); }

  // Rows in, columns out, for a 16 x 16 matrix of words: pairs of rows are
  // interleaved by words, then by pairs of words, which leaves each 128-bit
  // quarter holding one column of four rows; the quarters are then transposed.
  KELVO_SIMD_INLINE static void transpose(V* x) {
    V t[16], u[16];
    for (int k = 0; k < 8; ++k) {
      t[2 * k] = _mm512_unpacklo_epi32(x[2 * k], x[2 * k + 1]);
      t[2 * k + 1] = _mm512_unpackhi_epi32(x[2 * k], x[2 * k + 1]);
    }
    // u[4m + j], quarter q: word 4q + j of rows 4m .. 4m + 3.
    for (int m = 0; m < 4; ++m) {
      u[4 * m] = _mm512_unpacklo_epi64(t[4 * m], t[4 * m + 2]);
      u[4 * m + 1] = _mm512_unpackhi_epi64(t[4 * m], t[4 * m + 2]);
      u[4 * m + 2] = _mm512_unpacklo_epi64(t[4 * m + 1], t[4 * m + 3]);
      u[4 * m + 3] = _mm512_unpackhi_epi64(t[4 * m + 1], t[4 * m + 3]);
    }
    for (int j = 0; j < 4; ++j) {
      const V a01b01 = _mm512_shuffle_i32x4(u[j], u[4 + j], 0x44);
      const V a23b23 = _mm512_shuffle_i32x4(u[j], u[4 + j], 0xEE);
      const V c01d01 = _mm512_shuffle_i32x4(u[8 + j], u[12 + j], 0x44);
      const V c23d23 = _mm512_shuffle_i32x4(u[8 + j], u[12 + j], 0xEE);
      x[j] = _mm512_shuffle_i32x4(a01b01, c01d01, 0x88);
      x[4 + j] = _mm512_shuffle_i32x4(a01b01, c01d01, 0xDD);
      x[8 + j] = _mm512_shuffle_i32x4(a23b23, c23d23, 0x88);
      x[12 + j] = _mm512_shuffle_i32x4(a23b23, c23d23, 0xDD);
    }
  }
  KELVO_SIMD_INLINE static void load_message(const std::uint8_t* const* inputs, std::size_t at, V* m) {
    for (std::size_t i = 0; i < LANES; ++i) m[i] = _mm512_loadu_si512(inputs[i] + at);
    transpose(m);
  }
  // Word i of every lane's chaining value, out to one value per lane.
  KELVO_SIMD_INLINE static void store_cvs(V* h, std::uint8_t* out) {
    alignas(64) std::uint32_t words[8][LANES];
    for (std::size_t i = 0; i < 8; ++i) _mm512_store_si512(words[i], h[i]);
    for (std::size_t lane = 0; lane < LANES; ++lane) {
      for (std::size_t i = 0; i < 8; ++i) {
        const std::uint32_t w = words[i][lane];
        std::uint8_t* o = out + OUT_BYTES * lane + 4 * i;
        o[0] = static_cast<std::uint8_t>(w);
        o[1] = static_cast<std::uint8_t>(w >> 8);
        o[2] = static_cast<std::uint8_t>(w >> 16);
        o[3] = static_cast<std::uint8_t>(w >> 24);
      }
    }
  }
};

}  // namespace

KELVO_SIMD void hash_many_avx512(const std::uint8_t* const* inputs, std::size_t n, std::size_t blocks,
                                 const std::array<std::uint32_t, 8>& key, std::uint64_t counter,
                                 bool increment_counter, std::uint32_t flags, std::uint32_t flags_start,
                                 std::uint32_t flags_end, std::uint8_t* out) {
  hash_many_lanes<Avx512>(inputs, n, blocks, key, counter, increment_counter, flags, flags_start, flags_end, out,
                          hash_many_avx2);
}

}  // namespace kelvo::blake3::detail
