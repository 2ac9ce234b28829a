/*
 * Reads a zstd-compressed file into its plain bytes and compresses a record for writing.
 */
#include "kelvo/core/tile_format.hpp"

#include <fmt/format.h>

#include "kelvo/core/read_file.hpp"
#include "kelvo/vfs/zstd.hpp"

namespace tile_format {

kelvo::Result<std::vector<std::uint8_t>> read_envelope_bytes(const std::filesystem::path& path) {
  auto bytes = core::read_file(path);
  // The path is added to read errors here; decompression errors are returned as they come.
  if (!bytes) return kelvo::fail(std::move(bytes.error()).context(fmt::format("read {}", path.string())));
  return vfs::zstd_decompress(*bytes);
}

std::vector<std::uint8_t> seal_envelope(std::span<const std::uint8_t> record, int level) {
  return vfs::zstd_compress(record, level);
}

}  // namespace tile_format
