// Four BLAKE3 compressions at once, laid out as the AVX2 version (one state
// word of four inputs per vector). Compiled for SSE4.1 per function; callers
// check the CPU first.
#include <immintrin.h>

#include "blake3_impl.hpp"

#define KELVO_SSE41 __attribute__((target("sse4.1")))
#define KELVO_SSE41_INLINE __attribute__((target("sse4.1"), always_inline)) inline

namespace kelvo::blake3::detail {
namespace {

constexpr std::size_t LANES = 4;

KELVO_SSE41_INLINE __m128i add(__m128i a, __m128i b) { return _mm_add_epi32(a, b); }
KELVO_SSE41_INLINE __m128i xor_(__m128i a, __m128i b) { return _mm_xor_si128(a, b); }

KELVO_SSE41_INLINE __m128i rotr16(__m128i x) {
  return _mm_shuffle_epi8(x, _mm_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13));
}
KELVO_SSE41_INLINE __m128i rotr8(__m128i x) {
  return _mm_shuffle_epi8(x, _mm_setr_epi8(1, 2, 3, 0, 5, 6, 7, 4, 9, 10, 11, 8, 13, 14, 15, 12));
}
KELVO_SSE41_INLINE __m128i rotr12(__m128i x) { return _mm_or_si128(_mm_srli_epi32(x, 12), _mm_slli_epi32(x, 20)); }
KELVO_SSE41_INLINE __m128i rotr7(__m128i x) { return _mm_or_si128(_mm_srli_epi32(x, 7), _mm_slli_epi32(x, 25)); }

KELVO_SSE41_INLINE void g(__m128i* v, int a, int b, int c, int d, __m128i mx, __m128i my) {
  v[a] = add(add(v[a], v[b]), mx);
  v[d] = rotr16(xor_(v[d], v[a]));
  v[c] = add(v[c], v[d]);
  v[b] = rotr12(xor_(v[b], v[c]));
  v[a] = add(add(v[a], v[b]), my);
  v[d] = rotr8(xor_(v[d], v[a]));
  v[c] = add(v[c], v[d]);
  v[b] = rotr7(xor_(v[b], v[c]));
}

// One round with the message words of round R; the indices are constants, so
// the seven rounds unroll into straight code.
template <std::size_t R>
KELVO_SSE41_INLINE void round(__m128i* v, const __m128i* m) {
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

KELVO_SSE41_INLINE void rounds(__m128i* v, const __m128i* m) {
  round<0>(v, m);
  round<1>(v, m);
  round<2>(v, m);
  round<3>(v, m);
  round<4>(v, m);
  round<5>(v, m);
  round<6>(v, m);
}

// Rows in, columns out.
KELVO_SSE41_INLINE void transpose4(__m128i* x) {
  const __m128i t0 = _mm_unpacklo_epi32(x[0], x[1]), t1 = _mm_unpackhi_epi32(x[0], x[1]);
  const __m128i t2 = _mm_unpacklo_epi32(x[2], x[3]), t3 = _mm_unpackhi_epi32(x[2], x[3]);
  x[0] = _mm_unpacklo_epi64(t0, t2);
  x[1] = _mm_unpackhi_epi64(t0, t2);
  x[2] = _mm_unpacklo_epi64(t1, t3);
  x[3] = _mm_unpackhi_epi64(t1, t3);
}

KELVO_SSE41_INLINE __m128i load(const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

KELVO_SSE41 void hash4(const std::uint8_t* const* inputs, std::size_t blocks, const std::array<std::uint32_t, 8>& key,
                       std::uint64_t counter, bool increment_counter, std::uint32_t flags, std::uint32_t flags_start,
                       std::uint32_t flags_end, std::uint8_t* out) {
  alignas(16) std::uint32_t lo[LANES], hi[LANES];
  for (std::size_t i = 0; i < LANES; ++i) {
    const std::uint64_t c = counter + (increment_counter ? i : 0);
    lo[i] = static_cast<std::uint32_t>(c);
    hi[i] = static_cast<std::uint32_t>(c >> 32);
  }
  const __m128i counter_lo = _mm_load_si128(reinterpret_cast<const __m128i*>(lo));
  const __m128i counter_hi = _mm_load_si128(reinterpret_cast<const __m128i*>(hi));
  __m128i h[8];
  for (std::size_t i = 0; i < 8; ++i) h[i] = _mm_set1_epi32(static_cast<int>(key[i]));
  for (std::size_t b = 0; b < blocks; ++b) {
    const std::size_t at = 64 * b;
    __m128i m[16];
    // Words 4q..4q+3 of the four inputs, transposed into four vectors.
    for (std::size_t q = 0; q < 4; ++q) {
      for (std::size_t i = 0; i < LANES; ++i) m[4 * q + i] = load(inputs[i] + at + 16 * q);
      transpose4(m + 4 * q);
    }
    std::uint32_t block_flags = flags;
    if (b == 0) block_flags |= flags_start;
    if (b + 1 == blocks) block_flags |= flags_end;
    __m128i v[16] = {h[0], h[1], h[2], h[3], h[4], h[5], h[6], h[7],
                     _mm_set1_epi32(static_cast<int>(IV[0])), _mm_set1_epi32(static_cast<int>(IV[1])),
                     _mm_set1_epi32(static_cast<int>(IV[2])), _mm_set1_epi32(static_cast<int>(IV[3])),
                     counter_lo, counter_hi, _mm_set1_epi32(64), _mm_set1_epi32(static_cast<int>(block_flags))};
    rounds(v, m);
    for (std::size_t i = 0; i < 8; ++i) h[i] = xor_(v[i], v[i + 8]);
  }
  transpose4(h);
  transpose4(h + 4);
  for (std::size_t i = 0; i < LANES; ++i) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32 * i), h[i]);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32 * i + 16), h[i + 4]);
  }
}

}  // namespace

KELVO_SSE41 void hash_many_sse41(const std::uint8_t* const* inputs, std::size_t n, std::size_t blocks,
                                 const std::array<std::uint32_t, 8>& key, std::uint64_t counter,
                                 bool increment_counter, std::uint32_t flags, std::uint32_t flags_start,
                                 std::uint32_t flags_end, std::uint8_t* out) {
  while (n >= LANES) {
    hash4(inputs, blocks, key, counter, increment_counter, flags, flags_start, flags_end, out);
    inputs += LANES;
    n -= LANES;
    out += 32 * LANES;
    if (increment_counter) counter += LANES;
  }
  if (n > 0) hash_many_portable(inputs, n, blocks, key, counter, increment_counter, flags, flags_start, flags_end, out);
}

}  // namespace kelvo::blake3::detail
