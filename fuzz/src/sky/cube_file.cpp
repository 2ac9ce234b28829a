// Arbitrary text as a colour-grading table: a table the reader takes always
// holds exactly N³ texels of four bytes with an edge from 2 to 256 and an
// opaque alpha, whatever the text claimed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "sky/cube_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto table = sky::lut_grading::read_cube(text);
  if (!table) return 0;
  const std::size_t n = table->edge;
  if (n < 2 || n > sky::lut_grading::MAX_EDGE || table->texels.size() != n * n * n * 4) std::abort();
  for (std::size_t i = 3; i < table->texels.size(); i += 4) {
    if (table->texels[i] != 255) std::abort();
  }
  return 0;
}
