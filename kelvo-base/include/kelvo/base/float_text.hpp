#pragma once
// Floats as text: the shortest digits that read back to the same value, with
// at least one digit after the point ("1.0"), plain between two decimal
// exponents and in exponent form outside them. The JSON writers and the
// debugging printouts (log lines, the terrain probe) differ only in that range,
// the exponent's sign and what a value that is not finite reads as.

#include <optional>
#include <string>
#include <string_view>

namespace kelvo {

struct FloatForm {
  // Plain notation for values whose first significant digit has a decimal
  // exponent in [plain_lo, plain_hi); exponent form ("1.5e-7") otherwise.
  int plain_lo = -4;
  int plain_hi = 16;
  // Whether a positive exponent carries its sign ("1e+16" rather than "1e16").
  bool plus_exponent = false;
};

// Finite values only: callers say what a non-finite value becomes.
void write_shortest(std::string& out, double v, const FloatForm& form);
void write_shortest(std::string& out, float v, const FloatForm& form);

// The debugging form: plain from 1e-4 to below 1e16, "NaN", "inf", "-inf",
// "-0.0" for negative zero.
std::string debug_float(double v);
std::string debug_float(float v);

// A whole text read as a decimal number, the way a number typed into the
// environment is read: a sign either way ("+10" as well as "-10"), digits
// with an optional point and exponent, or "inf", "infinity" and "nan" in any
// case; no white space and nothing else around it. A value beyond the type's
// range gives nothing.
std::optional<double> parse_decimal(std::string_view text);
std::optional<float> parse_decimal_f32(std::string_view text);

}  // namespace kelvo
