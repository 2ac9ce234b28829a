// Eight BLAKE3 compressions at once (AVX2); only called where the CPU has it.
#include <immintrin.h>

// Has to be defined before the include below for the header to see it.
#define KELVO_SIMD_TARGET "avx2"
#include "blake3_simd.hpp"

namespace kelvo::blake3::detail {
namespace {

// The vector operations that hash_many_lanes is instantiated with. In the rounds a vector holds
// the same 32-bit word of eight independent compressions, one per lane.
struct Avx2 {
  using V = __m256i;
  static constexpr std::size_t LANES = 8;

  KELVO_SIMD_INLINE static V add(V a, V b) { return _mm256_add_epi32(a, b); }
  // The underscore is needed because xor is a reserved word in C++.
  KELVO_SIMD_INLINE static V xor_(V a, V b) { return _mm256_xor_si256(a, b); }
  // Rotations by whole bytes are one byte shuffle; the others two shifts.
  KELVO_SIMD_INLINE static V rotr16(V x) {
    // The shuffle works within each 128-bit half, so the pattern is given twice. Swapping the byte
    // pairs of a word rotates it by 16.
    return _mm256_shuffle_epi8(x, _mm256_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13,  //
                                                   2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13));
  }
  KELVO_SIMD_INLINE static V rotr8(V x) {
    // Result byte 0 is source byte 1, so 0x11223344 becomes 0x44112233.
    return _mm256_shuffle_epi8(x, _mm256_setr_epi8(1, 2, 3, 0, 5, 6, 7, 4, 9, 10, 11, 8, 13, 14, 15, 12,  //
                                                   1, 2, 3, 0, 5, 6, 7, 4, 9, 10, 11, 8, 13, 14, 15, 12));
  }
  // The two shift counts add up to 32, so the bits pushed out at one end come back at the other.
  KELVO_SIMD_INLINE static V rotr12(V x) { return _mm256_or_si256(_mm256_srli_epi32(x, 12), _mm256_slli_epi32(x, 20)); }
  KELVO_SIMD_INLINE static V rotr7(V x) { return _mm256_or_si256(_mm256_srli_epi32(x, 7), _mm256_slli_epi32(x, 25)); }
  KELVO_SIMD_INLINE static V set1(std::uint32_t w) { return _mm256_set1_epi32(static_cast<int>(w)); }
  KELVO_SIMD_INLINE static V load(const std::uint32_t* words) {
    // An aligned load: the words must start on a 32-byte boundary, or the processor faults.
    return _mm256_load_si256(reinterpret_cast<const V*>(words));
  }
  KELVO_SIMD_INLINE static V loadu(const std::uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const V*>(p)); }

  // Rows in, columns out: after the call x[i] holds element i of every former row.
  KELVO_SIMD_INLINE static void transpose(V* x) {
    // Interleaves neighbouring rows; t0 holds elements 0, 0, 1, 1 of rows 0 and 1, and 4, 4, 5, 5
    // in its upper half.
    const V t0 = _mm256_unpacklo_epi32(x[0], x[1]), t1 = _mm256_unpackhi_epi32(x[0], x[1]);
    const V t2 = _mm256_unpacklo_epi32(x[2], x[3]), t3 = _mm256_unpackhi_epi32(x[2], x[3]);
    const V t4 = _mm256_unpacklo_epi32(x[4], x[5]), t5 = _mm256_unpackhi_epi32(x[4], x[5]);
    const V t6 = _mm256_unpacklo_epi32(x[6], x[7]), t7 = _mm256_unpackhi_epi32(x[6], x[7]);
    // Per 128-bit half: elements 0 (and 4) of rows 0-3, 1 (and 5), 2 (and 6), 3 (and 7).
    const V u0 = _mm256_unpacklo_epi64(t0, t2), u1 = _mm256_unpackhi_epi64(t0, t2);
    const V u2 = _mm256_unpacklo_epi64(t1, t3), u3 = _mm256_unpackhi_epi64(t1, t3);
    const V u4 = _mm256_unpacklo_epi64(t4, t6), u5 = _mm256_unpackhi_epi64(t4, t6);
    const V u6 = _mm256_unpacklo_epi64(t5, t7), u7 = _mm256_unpackhi_epi64(t5, t7);
    // 0x20 joins the low halves and 0x31 the high ones, so x[0] gets element 0 of rows 0-3 and
    // then of rows 4-7, and x[4] gets element 4.
    x[0] = _mm256_permute2x128_si256(u0, u4, 0x20);
    x[1] = _mm256_permute2x128_si256(u1, u5, 0x20);
    x[2] = _mm256_permute2x128_si256(u2, u6, 0x20);
    x[3] = _mm256_permute2x128_si256(u3, u7, 0x20);
    x[4] = _mm256_permute2x128_si256(u0, u4, 0x31);
    x[5] = _mm256_permute2x128_si256(u1, u5, 0x31);
    x[6] = _mm256_permute2x128_si256(u2, u6, 0x31);
    x[7] = _mm256_permute2x128_si256(u3, u7, 0x31);
  }
  // Reads the 64-byte block at byte offset `at` of each input. m needs room for 16 vectors;
  // afterwards m[j] holds message word j of all eight inputs. The halves are transposed apart, as
  // words 0-7 and 8-15.
  KELVO_SIMD_INLINE static void load_message(const std::uint8_t* const* inputs, std::size_t at, V* m) {
    for (std::size_t i = 0; i < LANES; ++i) {
      m[i] = loadu(inputs[i] + at);
      m[i + 8] = loadu(inputs[i] + at + 32);
    }
    transpose(m);
    transpose(m + 8);
  }
  // Overwrites h: once transposed, h[i] is the whole chaining value of input i, and out takes them
  // in input order without needing alignment.
  KELVO_SIMD_INLINE static void store_cvs(V* h, std::uint8_t* out) {
    transpose(h);
    for (std::size_t i = 0; i < LANES; ++i) _mm256_storeu_si256(reinterpret_cast<V*>(out + OUT_BYTES * i), h[i]);
  }
};

}  // namespace

// Also hands over the SSE4.1 routine; cpu_has does not test for that separately, since processors
// with AVX2 have SSE4.1 too.
KELVO_SIMD void hash_many_avx2(const std::uint8_t* const* inputs, std::size_t n, std::size_t blocks,
                               const std::array<std::uint32_t, 8>& key, std::uint64_t counter, bool increment_counter,
                               std::uint32_t flags, std::uint32_t flags_start, std::uint32_t flags_end,
                               std::uint8_t* out) {
  hash_many_lanes<Avx2>(inputs, n, blocks, key, counter, increment_counter, flags, flags_start, flags_end, out,
                        hash_many_sse41);
}

}  // namespace kelvo::blake3::detail
