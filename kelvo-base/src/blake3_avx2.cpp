// Eight BLAKE3 compressions at once: vector i holds state word i of eight
// independent inputs, so the rounds are the scalar rounds on whole vectors and
// only the message words need transposing on the way in (and the chaining
// values on the way out). Compiled for AVX2 per function, so the rest of the
// program keeps running on CPUs without it; callers check the CPU first.
#include <immintrin.h>

#include "blake3_impl.hpp"

#define KELVO_AVX2 __attribute__((target("avx2")))
#define KELVO_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline

namespace kelvo::blake3::detail {
namespace {

constexpr std::size_t LANES = 8;

KELVO_AVX2_INLINE __m256i add(__m256i a, __m256i b) { return _mm256_add_epi32(a, b); }
KELVO_AVX2_INLINE __m256i xor_(__m256i a, __m256i b) { return _mm256_xor_si256(a, b); }

// Rotations by whole bytes are one byte shuffle; the others two shifts.
KELVO_AVX2_INLINE __m256i rotr16(__m256i x) {
  const __m256i order = _mm256_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13,  //
                                         2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13);
  return _mm256_shuffle_epi8(x, order);
}
KELVO_AVX2_INLINE __m256i rotr8(__m256i x) {
  const __m256i order = _mm256_setr_epi8(1, 2, 3, 0, 5, 6, 7, 4, 9, 10, 11, 8, 13, 14, 15, 12,  //
                                         1, 2, 3, 0, 5, 6, 7, 4, 9, 10, 11, 8, 13, 14, 15, 12);
  return _mm256_shuffle_epi8(x, order);
}
KELVO_AVX2_INLINE __m256i rotr12(__m256i x) { return _mm256_or_si256(_mm256_srli_epi32(x, 12), _mm256_slli_epi32(x, 20)); }
KELVO_AVX2_INLINE __m256i rotr7(__m256i x) { return _mm256_or_si256(_mm256_srli_epi32(x, 7), _mm256_slli_epi32(x, 25)); }

KELVO_AVX2_INLINE void g(__m256i* v, int a, int b, int c, int d, __m256i mx, __m256i my) {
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
KELVO_AVX2_INLINE void round(__m256i* v, const __m256i* m) {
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

KELVO_AVX2_INLINE void rounds(__m256i* v, const __m256i* m) {
  round<0>(v, m);
  round<1>(v, m);
  round<2>(v, m);
  round<3>(v, m);
  round<4>(v, m);
  round<5>(v, m);
  round<6>(v, m);
}

// Rows in, columns out: after the call x[i] holds element i of every former row.
KELVO_AVX2_INLINE void transpose8(__m256i* x) {
  const __m256i t0 = _mm256_unpacklo_epi32(x[0], x[1]), t1 = _mm256_unpackhi_epi32(x[0], x[1]);
  const __m256i t2 = _mm256_unpacklo_epi32(x[2], x[3]), t3 = _mm256_unpackhi_epi32(x[2], x[3]);
  const __m256i t4 = _mm256_unpacklo_epi32(x[4], x[5]), t5 = _mm256_unpackhi_epi32(x[4], x[5]);
  const __m256i t6 = _mm256_unpacklo_epi32(x[6], x[7]), t7 = _mm256_unpackhi_epi32(x[6], x[7]);
  // Per 128-bit half: elements 0 (and 4) of rows 0-3, 1 (and 5), 2 (and 6), 3 (and 7).
  const __m256i u0 = _mm256_unpacklo_epi64(t0, t2), u1 = _mm256_unpackhi_epi64(t0, t2);
  const __m256i u2 = _mm256_unpacklo_epi64(t1, t3), u3 = _mm256_unpackhi_epi64(t1, t3);
  const __m256i u4 = _mm256_unpacklo_epi64(t4, t6), u5 = _mm256_unpackhi_epi64(t4, t6);
  const __m256i u6 = _mm256_unpacklo_epi64(t5, t7), u7 = _mm256_unpackhi_epi64(t5, t7);
  x[0] = _mm256_permute2x128_si256(u0, u4, 0x20);
  x[1] = _mm256_permute2x128_si256(u1, u5, 0x20);
  x[2] = _mm256_permute2x128_si256(u2, u6, 0x20);
  x[3] = _mm256_permute2x128_si256(u3, u7, 0x20);
  x[4] = _mm256_permute2x128_si256(u0, u4, 0x31);
  x[5] = _mm256_permute2x128_si256(u1, u5, 0x31);
  x[6] = _mm256_permute2x128_si256(u2, u6, 0x31);
  x[7] = _mm256_permute2x128_si256(u3, u7, 0x31);
}

KELVO_AVX2_INLINE __m256i load(const std::uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }

KELVO_AVX2 void hash8(const std::uint8_t* const* inputs, std::size_t blocks, const std::array<std::uint32_t, 8>& key,
                      std::uint64_t counter, bool increment_counter, std::uint32_t flags, std::uint32_t flags_start,
                      std::uint32_t flags_end, std::uint8_t* out) {
  alignas(32) std::uint32_t lo[LANES], hi[LANES];
  for (std::size_t i = 0; i < LANES; ++i) {
    const std::uint64_t c = counter + (increment_counter ? i : 0);
    lo[i] = static_cast<std::uint32_t>(c);
    hi[i] = static_cast<std::uint32_t>(c >> 32);
  }
  const __m256i counter_lo = _mm256_load_si256(reinterpret_cast<const __m256i*>(lo));
  const __m256i counter_hi = _mm256_load_si256(reinterpret_cast<const __m256i*>(hi));
  __m256i h[8];
  for (std::size_t i = 0; i < 8; ++i) h[i] = _mm256_set1_epi32(static_cast<int>(key[i]));
  for (std::size_t b = 0; b < blocks; ++b) {
    const std::size_t at = 64 * b;
    __m256i m[16];
    for (std::size_t i = 0; i < LANES; ++i) {
      m[i] = load(inputs[i] + at);
      m[i + 8] = load(inputs[i] + at + 32);
    }
    transpose8(m);
    transpose8(m + 8);
    std::uint32_t block_flags = flags;
    if (b == 0) block_flags |= flags_start;
    if (b + 1 == blocks) block_flags |= flags_end;
    __m256i v[16] = {h[0], h[1], h[2], h[3], h[4], h[5], h[6], h[7],
                     _mm256_set1_epi32(static_cast<int>(IV[0])), _mm256_set1_epi32(static_cast<int>(IV[1])),
                     _mm256_set1_epi32(static_cast<int>(IV[2])), _mm256_set1_epi32(static_cast<int>(IV[3])),
                     counter_lo, counter_hi, _mm256_set1_epi32(64), _mm256_set1_epi32(static_cast<int>(block_flags))};
    rounds(v, m);
    for (std::size_t i = 0; i < 8; ++i) h[i] = xor_(v[i], v[i + 8]);
  }
  transpose8(h);
  for (std::size_t i = 0; i < LANES; ++i) _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32 * i), h[i]);
}

}  // namespace

KELVO_AVX2 void hash_many_avx2(const std::uint8_t* const* inputs, std::size_t n, std::size_t blocks,
                               const std::array<std::uint32_t, 8>& key, std::uint64_t counter, bool increment_counter,
                               std::uint32_t flags, std::uint32_t flags_start, std::uint32_t flags_end,
                               std::uint8_t* out) {
  while (n >= LANES) {
    hash8(inputs, blocks, key, counter, increment_counter, flags, flags_start, flags_end, out);
    inputs += LANES;
    n -= LANES;
    out += 32 * LANES;
    if (increment_counter) counter += LANES;
  }
  if (n > 0) hash_many_sse41(inputs, n, blocks, key, counter, increment_counter, flags, flags_start, flags_end, out);
}

}  // namespace kelvo::blake3::detail
