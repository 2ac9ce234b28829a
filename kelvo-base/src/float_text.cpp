/*
 * Writes floating-point numbers as their shortest round-trip decimal text and parses whole strings
 * back into numbers. The writer takes digits and a decimal exponent from std::to_chars, then lays
 * them out itself in plain or exponent notation, by the limits in FloatForm. The double and float
 * overloads share templates, so a float gets the digits that suffice for a float, not those of its
 * widened value. Infinities and NaN have to be dealt with before the writer: debug_text does so,
 * while write_shortest leaves it to its caller.
 */
#include "kelvo/base/float_text.hpp"

#include <charconv>
#include <cmath>
#include <string_view>

namespace kelvo {

namespace {

// Shortest round-trip digits and the decimal exponent of the first digit.
template <class F>
void shortest(F v, std::string& digits, int& exp10) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view s(buf, static_cast<std::size_t>(res.ptr - buf));
  if (!s.empty() && s[0] == '-') s.remove_prefix(1);
  auto e = s.find('e');
  digits.clear();
  for (char c : s.substr(0, e)) {
    if (c != '.') digits.push_back(c);
  }
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  int x = 0;
  // from_chars rejects a leading plus, so the one in "e+20" is skipped; a minus is left for it to
  // read.
  std::from_chars(s.data() + e + 1 + (s[e + 1] == '+' ? 1 : 0), s.data() + s.size(), x);
  exp10 = x;
}

template <class F>
void write_float(std::string& out, F v, const FloatForm& form) {
  // signbit also catches negative zero, which comes out as "-0.0".
  if (std::signbit(v)) out.push_back('-');
  if (v == 0) {
    out += "0.0";
    return;
  }
  std::string d;
  int e = 0;
  shortest(v, d, e);
  const int n = static_cast<int>(d.size());
  if (e >= form.plain_lo && e < form.plain_hi) {
    if (e >= 0) {
      // The digits end before the point: "15" with e = 3 gets two zeros and becomes "1500.0".
      if (n <= e + 1) {
        out += d;
        out.append(static_cast<std::size_t>(e + 1 - n), '0');
        out += ".0";
      } else {
        out.append(d, 0, static_cast<std::size_t>(e + 1));
        out.push_back('.');
        out.append(d, static_cast<std::size_t>(e + 1));
      }
    } else {
      out += "0.";
      // "15" with e = -3 gets two zeros after the point: "0.0015".
      out.append(static_cast<std::size_t>(-e - 1), '0');
      out += d;
    }
    return;
  }
  out.push_back(d[0]);
  if (n > 1) {
    out.push_back('.');
    out.append(d, 1);
  }
  out.push_back('e');
  if (e < 0) {
    out.push_back('-');
  } else if (form.plus_exponent) {
    out.push_back('+');
  }
  out += std::to_string(e < 0 ? -e : e);
}

template <class F>
std::string debug_text(F v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  std::string s;
  write_float(s, v, FloatForm{});
  return s;
}

}  // namespace

void write_shortest(std::string& out, double v, const FloatForm& form) { write_float(out, v, form); }
void write_shortest(std::string& out, float v, const FloatForm& form) { write_float(out, v, form); }

std::string debug_float(double v) { return debug_text(v); }
std::string debug_float(float v) { return debug_text(v); }

namespace {

template <class F>
std::optional<F> parse_whole(std::string_view text) {
  // from_chars takes the minus alone, and a "nan(...)" payload besides.
  if (text.size() > 1 && text.front() == '+' && text[1] != '+' && text[1] != '-') text.remove_prefix(1);
  if (text.empty() || text.find('(') != std::string_view::npos) return std::nullopt;
  F v{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // A number followed by other text, such as "1.5x", is refused as a whole.
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return v;
}

}  // namespace

std::optional<double> parse_decimal(std::string_view text) { return parse_whole<double>(text); }
std::optional<float> parse_decimal_f32(std::string_view text) { return parse_whole<float>(text); }

}  // namespace kelvo
