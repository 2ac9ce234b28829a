#pragma once
// Zstandard helpers shared by the bundle reader, the world file envelope and the
// tools that write them. A stream may hold several concatenated frames: they
// are decoded one after the other and their output appended.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "kelvo/base/error.hpp"

namespace vfs {

using Bytes = std::vector<std::uint8_t>;

// All frames of the input, decompressed. An empty input, corrupt data or input
// that ends inside a frame fails with the decompressor's text.
kelvo::Result<Bytes> zstd_decompress(std::span<const std::uint8_t> input);

// Like zstd_decompress, but keeps at most `keep` bytes of output in `out` while
// still decoding (and counting) the rest; returns the full decompressed length.
// A caller that knows the expected length learns how far off a damaged stream
// is without ever holding more than it expected.
kelvo::Result<std::uint64_t> zstd_decompress_into(std::span<const std::uint8_t> input, Bytes& out,
                                                  std::size_t keep);

// One frame at the given level (the frame records the content size).
Bytes zstd_compress(std::span<const std::uint8_t> input, int level);

}  // namespace vfs
