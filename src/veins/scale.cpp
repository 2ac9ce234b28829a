/*
 * Turns environment text into model scale factors. The text is checked against a strict grammar by
 * hand before the standard conversion sees it, because that conversion alone would accept a number
 * followed by other text. Each accessor keeps its first result in a local static.
 */
#include "veins/scale.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#include "kelvo/base/env.hpp"

namespace game::veins {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Only `a` is lowered, so `b` must already be in lower case.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const char c = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
    if (c != b[i]) return false;
  }
  return true;
}

}  // namespace

std::optional<float> parse_scale(std::string_view text) {
  std::string_view rest = text;
  bool negative = false;
  if (!rest.empty() && (rest[0] == '+' || rest[0] == '-')) {
    negative = rest[0] == '-';
    rest.remove_prefix(1);
  }
  // The sign is taken off first because from_chars refuses a leading '+'; multiplying it back in
  // at the end also keeps "-0" negative.
  const float sign = negative ? -1.0f : 1.0f;
  if (equals_ignoring_case(rest, "inf") || equals_ignoring_case(rest, "infinity"))
    return sign * std::numeric_limits<float>::infinity();
  if (equals_ignoring_case(rest, "nan")) return std::copysign(std::numeric_limits<float>::quiet_NaN(), sign);
  // digits [. digits] [e [sign] digits], with a digit on one side of the point.
  std::size_t i = 0, mantissa_digits = 0;
  while (i < rest.size() && is_digit(rest[i])) ++i, ++mantissa_digits;
  if (i < rest.size() && rest[i] == '.') {
    ++i;
    while (i < rest.size() && is_digit(rest[i])) ++i, ++mantissa_digits;
  }
  // Refuses "", "." and "e5", while "5." and ".5" pass.
  if (mantissa_digits == 0) return std::nullopt;
  bool tiny_exponent = false;
  if (i < rest.size() && (rest[i] == 'e' || rest[i] == 'E')) {
    ++i;
    if (i < rest.size() && (rest[i] == '+' || rest[i] == '-')) tiny_exponent = rest[i++] == '-';
    const std::size_t exponent_from = i;
    while (i < rest.size() && is_digit(rest[i])) ++i;
    // An exponent mark needs digits: "1e" and "1e-" are refused.
    if (i == exponent_from) return std::nullopt;
  }
  if (i != rest.size()) return std::nullopt;
  float f = 0.0f;
  const char* first = rest.data();
  const char* last = rest.data() + rest.size();
  const auto [end, ec] = std::from_chars(first, last, f);
  if (ec == std::errc::result_out_of_range) {
    // Past the float range: an infinity when too large, a zero when too small.
    double d = 0.0;
    const auto wide = std::from_chars(first, last, d);
    // "1e39" does not fit a float but fits a double above 1, so it becomes infinity; "1e-60" fits
    // a double below 1 and becomes 0. "1e400" fits neither, and then the exponent's sign decides:
    // no minus, so infinity.
    const bool large = wide.ec == std::errc() ? std::fabs(d) > 1.0 : !tiny_exponent;
    f = large ? std::numeric_limits<float>::infinity() : 0.0f;
  } else if (ec != std::errc() || end != last) {
    return std::nullopt;
  }
  return sign * f;
}

// An unset variable and one that does not parse both end in the fallback.
float scale_from_env(const char* name, float fallback) {
  const std::optional<std::string> text = kelvo::env_var(name);
  if (!text) return fallback;
  return parse_scale(*text).value_or(fallback);
}

float unit_scale() {
  // A local static is initialised once even when several threads arrive together.
  static const float value = scale_from_env("KELVO_UNIT_SCALE", 0.5f);
  return value;
}

float equip_scale() {
  static const float value = scale_from_env("KELVO_EQUIP_SCALE", 1.0f);
  return value;
}

float vein_rock_scale() {
  static const float value = scale_from_env("KELVO_VEIN_ROCK_SCALE", 1.0f);
  return value;
}

}  // namespace game::veins
