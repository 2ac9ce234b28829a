#include "sky/cube_file.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "kelvo/base/unicode.hpp"

namespace sky::lut_grading {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// An edge: an optional "+", then decimal digits only, within 64 bits.
std::optional<std::uint64_t> parse_edge(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || !std::all_of(s.begin(), s.end(), is_digit)) return std::nullopt;
  std::uint64_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// Whether `s` is wholly a number of the tables' grammar: an optional sign,
// then digits with an optional point and fraction (a digit on one side at
// least) and an optional exponent, or "inf", "infinity" or "nan" in any case.
bool is_number(std::string_view s) {
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) s.remove_prefix(1);
  if (equals_ignoring_case(s, "inf") || equals_ignoring_case(s, "infinity") || equals_ignoring_case(s, "nan"))
    return true;
  std::size_t i = 0, whole = 0, fraction = 0;
  while (i < s.size() && is_digit(s[i])) ++i, ++whole;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_digit(s[i])) ++i, ++fraction;
  }
  if (whole + fraction == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t digits = 0;
    while (i < s.size() && is_digit(s[i])) ++i, ++digits;
    if (digits == 0) return false;
  }
  return i == s.size();
}

// A number of the grammar as the nearest f32; beyond the f32 range the
// infinity or the zero of its sign.
float to_float(std::string_view s) {
  const bool negative = !s.empty() && s.front() == '-';
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) s.remove_prefix(1);
  if (equals_ignoring_case(s, "nan")) return std::numeric_limits<float>::quiet_NaN();
  if (equals_ignoring_case(s, "inf") || equals_ignoring_case(s, "infinity")) {
    return negative ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
  }
  float v = 0.0f;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    // from_chars leaves the value alone here; strtof says which way it went.
    v = std::strtof(std::string(s).c_str(), nullptr);
  } else if (ec != std::errc{} || end != s.data() + s.size()) {
    return std::numeric_limits<float>::quiet_NaN();  // not reached: the grammar was checked
  }
  return negative ? -v : v;
}

std::uint8_t to_byte(float v) {
  if (std::isnan(v)) return 0;
  return static_cast<std::uint8_t>(std::round(std::clamp(v, 0.0f, 1.0f) * 255.0f));
}

}  // namespace

std::optional<CubeTable> read_cube(std::string_view text) {
  std::optional<std::uint64_t> edge;
  std::vector<std::uint8_t> texels;
  std::uint64_t rows = 0;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    line = kelvo::trim_white_space(line);
    if (line.empty() || line.front() == '#') continue;
    if (line.starts_with("TITLE")) continue;
    if (line.starts_with("LUT_3D_SIZE")) {
      edge = parse_edge(kelvo::trim_white_space(line.substr(11)));
      if (!edge || *edge > MAX_EDGE) return std::nullopt;
      // At most 256³ × 4 bytes, so the product cannot overflow.
      texels.reserve(static_cast<std::size_t>(*edge * *edge * *edge * 4));
      continue;
    }
    if (line.starts_with("DOMAIN_") || line.starts_with("LUT_1D")) continue;
    const std::vector<std::string_view> pieces = kelvo::split_white_space(line);
    if (pieces.size() < 3) return std::nullopt;
    for (std::size_t i = 0; i < 3; ++i) {
      if (!is_number(pieces[i])) return std::nullopt;
      texels.push_back(to_byte(to_float(pieces[i])));
    }
    texels.push_back(255);
    ++rows;
  }
  if (!edge || *edge < 2 || rows != *edge * *edge * *edge) return std::nullopt;
  return CubeTable{static_cast<std::uint32_t>(*edge), std::move(texels)};
}

}  // namespace sky::lut_grading
