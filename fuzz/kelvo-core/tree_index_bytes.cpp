// A cached tree blob of any length must be refused or taken without fault.
#include <cstddef>
#include <cstdint>
#include <span>

#include "kelvo/core/tree_index.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto idx = tree_index::TreeIndex::from_bytes(std::span<const std::uint8_t>(data, size));
  if (idx) (void)idx->count();
  return 0;
}
