#pragma once
// Saturating float-to-integer conversion: a plain cast of an out-of-range float
// is undefined behaviour. NaN gives 0, values beyond the range give its ends,
// everything else truncates toward zero.

#include <cmath>
#include <concepts>
#include <limits>

namespace kelvo {

template <std::integral I, std::floating_point F>
constexpr I saturating_cast(F v) {
  if (std::isnan(v)) return 0;
  // The bounds as F: the max of a wide integer is not representable, but its
  // successor (a power of two) is, so compare against that.
  constexpr F lo = static_cast<F>(std::numeric_limits<I>::min());
  constexpr F hi_excl = static_cast<F>(std::numeric_limits<I>::max() / 2 + 1) * F(2);
  if (v <= lo) return std::numeric_limits<I>::min();
  if (v >= hi_excl) return std::numeric_limits<I>::max();
  return static_cast<I>(v);
}

// Saturating integer arithmetic on unsigned and signed values.
template <std::integral I>
constexpr I saturating_add(I a, I b) {
  I r;
  if (__builtin_add_overflow(a, b, &r)) {
    if constexpr (std::is_signed_v<I>) return b < 0 ? std::numeric_limits<I>::min() : std::numeric_limits<I>::max();
    return std::numeric_limits<I>::max();
  }
  return r;
}

template <std::integral I>
constexpr I saturating_sub(I a, I b) {
  I r;
  if (__builtin_sub_overflow(a, b, &r)) {
    if constexpr (std::is_signed_v<I>) return b > 0 ? std::numeric_limits<I>::min() : std::numeric_limits<I>::max();
    return std::numeric_limits<I>::min();
  }
  return r;
}

template <std::integral I>
constexpr I saturating_mul(I a, I b) {
  I r;
  if (__builtin_mul_overflow(a, b, &r)) {
    if constexpr (std::is_signed_v<I>) return ((a < 0) != (b < 0)) ? std::numeric_limits<I>::min() : std::numeric_limits<I>::max();
    return std::numeric_limits<I>::max();
  }
  return r;
}

}  // namespace kelvo
