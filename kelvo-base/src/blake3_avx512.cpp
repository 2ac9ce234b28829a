// Sixteen BLAKE3 compressions at once, laid out as the AVX2 version. With 32
// vector registers the whole state and message stay in registers, and the
// rotations are single instructions. Compiled for AVX-512F per function;
// callers check the CPU first.
#include <immintrin.h>

#include "blake3_impl.hpp"

#define KELVO_AVX512 __attribute__((target("avx512f")))
#define KELVO_AVX512_INLINE __attribute__((target("avx512f"), always_inline)) inline

namespace kelvo::blake3::detail {
namespace {

constexpr std::size_t LANES = 16;

KELVO_AVX512_INLINE __m512i add(__m512i a, __m512i b) { return _mm512_add_epi32(a, b); }
KELVO_AVX512_INLINE __m512i xor_(__m512i a, __m512i b) { return _mm512_xor_si512(a, b); }

KELVO_AVX512_INLINE void g(__m512i* v, int a, int b, int c, int d, __m512i mx, __m512i my) {
  v[a] = add(add(v[a], v[b]), mx);
  v[d] = _mm512_ror_epi32(xor_(v[d], v[a]), 16);
  v[c] = add(v[c], v[d]);
  v[b] = _mm512_ror_epi32(xor_(v[b], v[c]), 12);
  v[a] = add(add(v[a], v[b]), my);
  v[d] = _mm512_ror_epi32(xor_(v[d], v[a]), 8);
  v[c] = add(v[c], v[d]);
  v[b] = _mm512_ror_epi32(xor_(v[b], v[c]), 7);
}

template <std::size_t R>
KELVO_AVX512_INLINE void round(__m512i* v, const __m512i* m) {
  constexpr const std::array<std::uint8_t, 16>& s = SCHEDULE[R];
  g(v, 0, 4, 8, 12, m[s[0]], m[s[1]]);
  g(v, 1, 5, 9, 13, m[s[2]], m[s[3]]);
  g(v, 2, 6, 10, 14, m[s[4]], m[s[5]]);
  g(v, 3, 7, 11, 15, m[s[6]], m[s[7]]);
  g(v, 0, 5, 10, 15, m[s[8]], m[s[9]]);
  g(v, 1, 6, 11, 12, m[s[10]], m[s[11]]);
  g(v, 2, 7, 8, 13, m[s[12]], m[s[13]]);
  g(v, 3, 4, 9, 14, m[s[14]], m[s[15]]);
}

KELVO_AVX512_INLINE void rounds(__m512i* v, const __m512i* m) {
  round<0>(v, m);
  round<1>(v, m);
  round<2>(v, m);
  round<3>(v, m);
  round<4>(v, m);
  round<5>(v, m);
  round<6>(v, m);
}

// Rows in, columns out, for a 16 x 16 matrix of words: pairs of rows are
// interleaved by words, then by pairs of words, which leaves each 128-bit
// quarter holding one column of four rows; the quarters are then transposed.
KELVO_AVX512_INLINE void transpose16(__m512i* x) {
  __m512i t[16], u[16];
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
    const __m512i a01b01 = _mm512_shuffle_i32x4(u[j], u[4 + j], 0x44);
    const __m512i a23b23 = _mm512_shuffle_i32x4(u[j], u[4 + j], 0xEE);
    const __m512i c01d01 = _mm512_shuffle_i32x4(u[8 + j], u[12 + j], 0x44);
    const __m512i c23d23 = _mm512_shuffle_i32x4(u[8 + j], u[12 + j], 0xEE);
    x[j] = _mm512_shuffle_i32x4(a01b01, c01d01, 0x88);
    x[4 + j] = _mm512_shuffle_i32x4(a01b01, c01d01, 0xDD);
    x[8 + j] = _mm512_shuffle_i32x4(a23b23, c23d23, 0x88);
    x[12 + j] = _mm512_shuffle_i32x4(a23b23, c23d23, 0xDD);
  }
}

KELVO_AVX512 void hash16(const std::uint8_t* const* inputs, std::size_t blocks, const std::array<std::uint32_t, 8>& key,
                         std::uint64_t counter, bool increment_counter, std::uint32_t flags,
                         std::uint32_t flags_start, std::uint32_t flags_end, std::uint8_t* out) {
  alignas(64) std::uint32_t lo[LANES], hi[LANES];
  for (std::size_t i = 0; i < LANES; ++i) {
    const std::uint64_t c = counter + (increment_counter ? i : 0);
    lo[i] = static_cast<std::uint32_t>(c);
    hi[i] = static_cast<std::uint32_t>(c >> 32);
  }
  const __m512i counter_lo = _mm512_load_si512(lo);
  const __m512i counter_hi = _mm512_load_si512(hi);
  __m512i h[8];
  for (std::size_t i = 0; i < 8; ++i) h[i] = _mm512_set1_epi32(static_cast<int>(key[i]));
  for (std::size_t b = 0; b < blocks; ++b) {
    __m512i m[16];
    for (std::size_t i = 0; i < LANES; ++i) m[i] = _mm512_loadu_si512(inputs[i] + 64 * b);
    transpose16(m);
    std::uint32_t block_flags = flags;
    if (b == 0) block_flags |= flags_start;
    if (b + 1 == blocks) block_flags |= flags_end;
    __m512i v[16] = {h[0], h[1], h[2], h[3], h[4], h[5], h[6], h[7],
                     _mm512_set1_epi32(static_cast<int>(IV[0])), _mm512_set1_epi32(static_cast<int>(IV[1])),
                     _mm512_set1_epi32(static_cast<int>(IV[2])), _mm512_set1_epi32(static_cast<int>(IV[3])),
                     counter_lo, counter_hi, _mm512_set1_epi32(64), _mm512_set1_epi32(static_cast<int>(block_flags))};
    rounds(v, m);
    for (std::size_t i = 0; i < 8; ++i) h[i] = xor_(v[i], v[i + 8]);
  }
  // Word i of every lane's chaining value, out to one value per lane.
  alignas(64) std::uint32_t words[8][LANES];
  for (std::size_t i = 0; i < 8; ++i) _mm512_store_si512(words[i], h[i]);
  for (std::size_t lane = 0; lane < LANES; ++lane) {
    for (std::size_t i = 0; i < 8; ++i) {
      const std::uint32_t w = words[i][lane];
      std::uint8_t* o = out + 32 * lane + 4 * i;
      o[0] = static_cast<std::uint8_t>(w);
      o[1] = static_cast<std::uint8_t>(w >> 8);
      o[2] = static_cast<std::uint8_t>(w >> 16);
      o[3] = static_cast<std::uint8_t>(w >> 24);
    }
  }
}

}  // namespace

KELVO_AVX512 void hash_many_avx512(const std::uint8_t* const* inputs, std::size_t n, std::size_t blocks,
                                   const std::array<std::uint32_t, 8>& key, std::uint64_t counter,
                                   bool increment_counter, std::uint32_t flags, std::uint32_t flags_start,
                                   std::uint32_t flags_end, std::uint8_t* out) {
  while (n >= LANES) {
    hash16(inputs, blocks, key, counter, increment_counter, flags, flags_start, flags_end, out);
    inputs += LANES;
    n -= LANES;
    out += 32 * LANES;
    if (increment_counter) counter += LANES;
  }
  if (n > 0) hash_many_avx2(inputs, n, blocks, key, counter, increment_counter, flags, flags_start, flags_end, out);
}

}  // namespace kelvo::blake3::detail
