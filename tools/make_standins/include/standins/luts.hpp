#pragma once
// The stand-in colour-grading tables: three .cube texts of 33³ rows that the
// game grades its picture with (a warm, nearly neutral day, a cool blue
// night, a desaturated high-contrast view from space), written below
// `luts/` as plain files.

#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include <glm/vec3.hpp>

#include "kelvo/base/error.hpp"

namespace standins::luts {

inline constexpr int EDGE = 33;

struct Table {
  std::string_view path;  // below the assets folder
  std::string_view title;
  // The graded colour of an input colour (each channel 0 … 1).
  glm::vec3 (*grade)(glm::vec3);
};

// The three tables, in the order written.
std::span<const Table> all();

// The whole .cube text of a table: a title, the size line, then one row per
// texel with red varying fastest, then green, then blue.
std::string cube_text(const Table& table, int edge = EDGE);

// The family's writer: every table of `all()` below `assets`.
kelvo::Result<void> write(const std::filesystem::path& assets);

}  // namespace standins::luts
