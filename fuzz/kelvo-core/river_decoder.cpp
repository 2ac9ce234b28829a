// rivers.riv comes from the bundle or the disk: decode it, build the index and
// query it, whatever the bytes.
#include <cstddef>
#include <cstdint>
#include <span>

#include "kelvo/core/rivers.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto list = rivers::decode_rivers(std::span<const std::uint8_t>(data, size));
  if (!list) return 0;
  auto idx = rivers::RiverIndex::build(std::move(*list));
  for (const auto& line : idx.lines()) {
    if (line.points.empty()) continue;
    (void)idx.is_near(line.points.front(), 0.5, 40.0, 0.0);
    (void)idx.is_near(line.points.front() + glm::dvec3(0.001, -0.002, 0.0), 0.9, 40.0, 1.0);
  }
  (void)idx.is_near(glm::dvec3(0.0, 0.0, 1.0), 0.5, 40.0, 0.0);
  return 0;
}
