#pragma once
// assets.bundle: the packed form of an installation's files. A 56-byte header,
// entries stored whole (optionally zstd-compressed, and enciphered with AES-256
// in counter mode when the bundle is encrypted), and an index in the compact
// binary encoding, zstd-compressed and enciphered the same way.
//
// A Bundle is opened once and is immutable afterwards: every read names its own
// file offset, so any number of threads may read one bundle at the same time.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kelvo/base/codec.hpp"
#include "kelvo/base/error.hpp"

namespace vfs {

using Bytes = std::vector<std::uint8_t>;
using Key = std::array<std::uint8_t, 32>;
using Iv = std::array<std::uint8_t, 16>;

inline constexpr std::array<std::uint8_t, 8> BUNDLE_MAGIC = {'K', 'E', 'L', 'V', 'O', 'B', 'N', 'D'};
inline constexpr std::uint32_t BUNDLE_VERSION = 2;
inline constexpr std::uint32_t BUNDLE_FLAG_ENCRYPTED = 1;
inline constexpr std::size_t BUNDLE_HEADER_LEN = 56;

struct BundleHeader {
  std::array<std::uint8_t, 8> magic = BUNDLE_MAGIC;
  std::uint32_t version = BUNDLE_VERSION;
  std::uint32_t flags = 0;
  std::uint64_t index_offset = 0;
  std::uint64_t index_len = 0;
  std::array<std::uint8_t, 8> reserved{};
  Iv index_iv{};

  bool encrypted() const { return (flags & BUNDLE_FLAG_ENCRYPTED) != 0; }
  std::array<std::uint8_t, BUNDLE_HEADER_LEN> encode() const;
  static BundleHeader decode(std::span<const std::uint8_t, BUNDLE_HEADER_LEN> bytes);
};

// One entry of the index. `compressed` travels as one byte that must be 0 or 1.
struct BundleEntry {
  std::string path;
  std::uint64_t offset = 0;
  std::uint64_t stored_len = 0;
  std::uint64_t size = 0;
  bool compressed = false;
  Iv iv{};
  KELVO_CODEC_FIELDS(path, offset, stored_len, size, compressed, iv)
};

// AES-256 in counter mode with our own counter layout: bytes 0-7 of the initial
// value are a little-endian 64-bit counter base, bytes 8-15 a fixed part. Block
// j is XORed with AES(key, le64(base + j mod 2^64) || fixed); the counter never
// carries into the fixed part. Encrypts and decrypts, in place, any length.
void aes256_ctr(const Key& key, const Iv& iv, std::span<std::uint8_t> data);

namespace detail {
// The same with an explicit number of blocks enciphered per step (tests cover
// both widths the processor check can pick).
void aes256_ctr_blocks(const Key& key, const Iv& iv, std::span<std::uint8_t> data,
                       std::size_t blocks_per_step);
// Whether the processor reports AES instructions; tested once per process.
bool cpu_has_aes();
}  // namespace detail

class Bundle {
 public:
  Bundle(Bundle&& other) noexcept;
  Bundle& operator=(Bundle&& other) noexcept;
  Bundle(const Bundle&) = delete;
  Bundle& operator=(const Bundle&) = delete;
  ~Bundle();

  // Opens the file, checks the header and reads the whole index. The key is
  // needed only for an encrypted bundle and dropped for a plain one.
  static kelvo::Result<Bundle> open(const std::filesystem::path& path, std::optional<Key> key);

  // The path the bundle was opened with.
  const std::filesystem::path& path() const { return path_; }
  bool contains(std::string_view key) const { return entries_.find(key) != entries_.end(); }
  // Number of distinct keys in the index.
  std::size_t len() const { return entries_.size(); }
  bool encrypted() const { return key_.has_value(); }
  const BundleEntry* entry(std::string_view key) const;
  // Every key, in byte-wise order.
  std::vector<std::string> keys() const;

  // The entry's content. Not in the index: an I/O error of kind not found whose
  // text is the key; any other failure: kind other, text naming the key.
  kelvo::Result<Bytes> read(std::string_view key) const;

  // The children (files and subdirectories directly below) of a directory key,
  // in byte-wise order of their keys; nothing when the bundle has no such
  // directory. The empty key is the root.
  std::optional<std::vector<std::filesystem::path>> read_dir(std::string_view key) const;
  bool has_dir(std::string_view key) const { return dirs_.find(key) != dirs_.end(); }

 private:
  struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
  };
  template <class V>
  using Map = std::unordered_map<std::string, V, StringHash, std::equal_to<>>;

  Bundle() = default;

  std::filesystem::path path_;
  Map<BundleEntry> entries_;
  Map<std::set<std::string>> dirs_;
  int fd_ = -1;
  std::uint64_t file_size_ = 0;
  std::optional<Key> key_;
};

}  // namespace vfs
