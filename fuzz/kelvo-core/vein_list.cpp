// The cached vein list is read back from a file anyone could have changed.
#include <cstddef>
#include <cstdint>
#include <span>

#include "kelvo/core/veins.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto list = veins::decode_list(std::span<const std::uint8_t>(data, size));
  if (list) (void)veins::encode_list(*list);
  return 0;
}
