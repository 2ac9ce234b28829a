#pragma once
// The .cube text of a 3-D colour-lookup table, read as the grading's tables
// are: lines split at line feeds (a carriage return before one dropped),
// trimmed of Unicode white space, comments and blank lines skipped, the
// keywords told by their prefix in exact case (TITLE, LUT_3D_SIZE, DOMAIN_,
// LUT_1D), every other line a data row of three numbers, the first three
// pieces of it read as floats of the table's grammar.
//
// Kept apart from the renderer's types so the reader can be fuzzed alone.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace sky::lut_grading {

// A table edge above this is refused: 256³ texels are 64 MiB already, more
// than any 3-D texture a driver takes.
inline constexpr std::uint64_t MAX_EDGE = 256;

// N³ texels of four bytes (red, green, blue, alpha 255), data row k at
// x = k mod N, y = k / N mod N, z = k / N²; each value v as the byte nearest
// to clamp(v, 0, 1) × 255 (halves away from zero; NaN as 0).
struct CubeTable {
  std::uint32_t edge = 0;
  std::vector<std::uint8_t> texels;
};

// None when the text is refused: a size line that is no unsigned decimal
// number (an optional "+", digits only) or above 256, a data row of fewer
// than three pieces or whose first three are not wholly numbers (an optional
// sign, digits with an optional point and fraction, an optional exponent, or
// "inf", "infinity", "nan" in any case), an edge below 2 (no size line
// included), or a number of data rows other than N³. The last size line
// decides; data rows before it count.
std::optional<CubeTable> read_cube(std::string_view text);

}  // namespace sky::lut_grading
