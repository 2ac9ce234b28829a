#pragma once
// What the vector backends share: vector i holds state word i of LANES
// independent inputs, so the rounds are the scalar rounds on whole vectors;
// only the message words need transposing on the way in (and the chaining
// values on the way out). Each backend's file defines KELVO_SIMD_TARGET (the
// instruction set its functions are compiled for, so the rest of the program
// keeps running on CPUs without it) before including this, then a struct of
// its vector operations:
//   V, LANES, add, xor_, rotr16, rotr12, rotr8, rotr7, set1, load(words),
//   load_message(inputs, offset, m[16]) and store_cvs(h[8], out).

#include <cstddef>
#include <cstdint>

#include "blake3_impl.hpp"

#ifndef KELVO_SIMD_TARGET
#error "define KELVO_SIMD_TARGET before including blake3_simd.hpp"
#endif

#define KELVO_SIMD __attribute__((target(KELVO_SIMD_TARGET)))
#define KELVO_SIMD_INLINE __attribute__((target(KELVO_SIMD_TARGET), always_inline)) inline

namespace kelvo::blake3::detail {
namespace {

template <class Ops, class V = typename Ops::V>
KELVO_SIMD_INLINE void g(V* v, int a, int b, int c, int d, V mx, V my) {
  v[a] = Ops::add(Ops::add(v[a], v[b]), mx);
  v[d] = Ops::rotr16(Ops::xor_(v[d], v[a]));
  v[c] = Ops::add(v[c], v[d]);
  v[b] = Ops::rotr12(Ops::xor_(v[b], v[c]));
  v[a] = Ops::add(Ops::add(v[a], v[b]), my);
  v[d] = Ops::rotr8(Ops::xor_(v[d], v[a]));
  v[c] = Ops::add(v[c], v[d]);
  v[b] = Ops::rotr7(Ops::xor_(v[b], v[c]));
}

// One round with the message words of round R; the indices are constants, so
// the seven rounds unroll into straight code.
template <class Ops, std::size_t R, class V = typename Ops::V>
KELVO_SIMD_INLINE void round(V* v, const V* m) {
  constexpr const std::array<std::uint8_t, 16>& s = SCHEDULE[R];
  g<Ops>(v, 0, 4, 8, 12, m[s[0]], m[s[1]]);
  g<Ops>(v, 1, 5, 9, 13, m[s[2]], m[s[3]]);
  g<Ops>(v, 2, 6, 10, 14, m[s[4]], m[s[5]]);
  g<Ops>(v, 3, 7, 11, 15, m[s[6]], m[s[7]]);
  g<Ops>(v, 0, 5, 10, 15, m[s[8]], m[s[9]]);
  g<Ops>(v, 1, 6, 11, 12, m[s[10]], m[s[11]]);
  g<Ops>(v, 2, 7, 8, 13, m[s[12]], m[s[13]]);
  g<Ops>(v, 3, 4, 9, 14, m[s[14]], m[s[15]]);
}

// LANES inputs of `blocks` blocks each, as hash_many describes.
template <class Ops, class V = typename Ops::V>
KELVO_SIMD void compress_lanes(const std::uint8_t* const* inputs, std::size_t blocks,
                               const std::array<std::uint32_t, 8>& key, std::uint64_t counter, bool increment_counter,
                               std::uint32_t flags, std::uint32_t flags_start, std::uint32_t flags_end,
                               std::uint8_t* out) {
  alignas(64) std::uint32_t lo[Ops::LANES], hi[Ops::LANES];
  for (std::size_t i = 0; i < Ops::LANES; ++i) {
    const std::uint64_t c = counter + (increment_counter ? i : 0);
    lo[i] = static_cast<std::uint32_t>(c);
    hi[i] = static_cast<std::uint32_t>(c >> 32);
  }
  const V counter_lo = Ops::load(lo), counter_hi = Ops::load(hi);
  V h[8];
  for (std::size_t i = 0; i < 8; ++i) h[i] = Ops::set1(key[i]);
  for (std::size_t b = 0; b < blocks; ++b) {
    V m[16];
    Ops::load_message(inputs, 64 * b, m);
    std::uint32_t block_flags = flags;
    if (b == 0) block_flags |= flags_start;
    if (b + 1 == blocks) block_flags |= flags_end;
    V v[16] = {h[0], h[1], h[2], h[3], h[4], h[5], h[6], h[7],
               Ops::set1(IV[0]), Ops::set1(IV[1]), Ops::set1(IV[2]), Ops::set1(IV[3]),
               counter_lo, counter_hi, Ops::set1(64), Ops::set1(block_flags)};
    round<Ops, 0>(v, m);
    round<Ops, 1>(v, m);
    round<Ops, 2>(v, m);
    round<Ops, 3>(v, m);
    round<Ops, 4>(v, m);
    round<Ops, 5>(v, m);
    round<Ops, 6>(v, m);
    for (std::size_t i = 0; i < 8; ++i) h[i] = Ops::xor_(v[i], v[i + 8]);
  }
  Ops::store_cvs(h, out);
}

// Whole groups of LANES inputs here, the rest to the next narrower backend.
template <class Ops>
KELVO_SIMD void hash_many_lanes(const std::uint8_t* const* inputs, std::size_t n, std::size_t blocks,
                                const std::array<std::uint32_t, 8>& key, std::uint64_t counter,
                                bool increment_counter, std::uint32_t flags, std::uint32_t flags_start,
                                std::uint32_t flags_end, std::uint8_t* out, HashManyFn rest) {
  for (; n >= Ops::LANES; n -= Ops::LANES) {
    compress_lanes<Ops>(inputs, blocks, key, counter, increment_counter, flags, flags_start, flags_end, out);
    inputs += Ops::LANES;
    out += OUT_BYTES * Ops::LANES;
    if (increment_counter) counter += Ops::LANES;
  }
  if (n > 0) rest(inputs, n, blocks, key, counter, increment_counter, flags, flags_start, flags_end, out);
}

}  // namespace
}  // namespace kelvo::blake3::detail
