#pragma once
// The envelope of the binary world files (atlas tiles, the river list): the
// whole file is a zstd stream whose decompressed bytes are one record in the
// compact binary encoding. Bytes after the record are ignored.

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "kelvo/base/codec.hpp"
#include "kelvo/base/error.hpp"

namespace tile_format {

// The file read through the mount and decompressed (every concatenated frame).
// A read failure is "read {}" with the path and the I/O error as its cause; a
// decompression failure is the decompressor's text, without added context.
kelvo::Result<std::vector<std::uint8_t>> read_envelope_bytes(const std::filesystem::path& path);

// One record of type T from the envelope at `path`. A decoding failure is the
// codec's error text, without added context.
template <class T>
kelvo::Result<T> read_envelope(const std::filesystem::path& path) {
  auto data = read_envelope_bytes(path);
  if (!data) return std::unexpected(std::move(data.error()));
  return codec::from_bytes<T>(*data);
}

// The envelope of a record's encoded bytes: one zstd frame.
std::vector<std::uint8_t> seal_envelope(std::span<const std::uint8_t> record, int level = 3);

// The envelope of a record: what read_envelope<T> reads back.
template <class T>
std::vector<std::uint8_t> to_envelope(const T& value, int level = 3) {
  return seal_envelope(codec::to_bytes(value), level);
}

}  // namespace tile_format
