// Cache files come from disk and may be damaged or foreign.
#include <cstddef>
#include <cstdint>
#include <span>

#include "kelvo/core/cache.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> in(data, size);
  std::uint64_t k1 = 0, k2 = 0;
  if (size >= 36) {
    for (int i = 0; i < 8; ++i) k1 |= static_cast<std::uint64_t>(data[12 + i]) << (8 * i);
    for (int i = 0; i < 8; ++i) k2 |= static_cast<std::uint64_t>(data[20 + i]) << (8 * i);
  }
  (void)cache::decode_file("fuzz", in, k1, k2);
  return 0;
}
