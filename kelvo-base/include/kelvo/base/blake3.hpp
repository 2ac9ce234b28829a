#pragma once
// BLAKE3: plain hashing, keyed hashing and key derivation, with extendable
// output. Long inputs are hashed many chunks at a time with SSE4.1, AVX2 or
// AVX-512 when the CPU has them (the updater names gigabytes of installed files);
// the portable one-chunk-at-a-time code runs everywhere else and gives the
// same bytes.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace kelvo::blake3 {

inline constexpr std::size_t OUT_LEN = 32;
inline constexpr std::size_t KEY_LEN = 32;
inline constexpr std::size_t BLOCK_LEN = 64;
inline constexpr std::size_t CHUNK_LEN = 1024;

using Hash = std::array<std::uint8_t, OUT_LEN>;
using Key = std::array<std::uint8_t, KEY_LEN>;

// Incremental hasher. Feed any number of `update` calls, then `finalize`
// (which does not consume the state, so more input may follow).
class Hasher {
 public:
  // Plain hash mode.
  Hasher();
  // Keyed hash mode (a 32-byte key).
  static Hasher keyed(const Key& key);
  // Key derivation mode: the context text names the purpose of the key and
  // must be a constant of the program, never data.
  static Hasher derive_key(std::string_view context);

  Hasher& update(std::span<const std::uint8_t> input);
  Hasher& update(std::string_view input);

  Hash finalize() const;
  // Any length of output; the first 32 bytes equal finalize().
  void finalize(std::span<std::uint8_t> out) const;

 private:
  struct ChunkState {
    std::array<std::uint32_t, 8> cv{};
    std::uint64_t counter = 0;
    std::array<std::uint8_t, BLOCK_LEN> block{};
    std::uint8_t block_len = 0;
    std::uint8_t blocks_compressed = 0;
    std::uint32_t flags = 0;
    std::size_t len() const { return BLOCK_LEN * blocks_compressed + block_len; }
  };
  struct Output;

  Hasher(const std::array<std::uint32_t, 8>& key, std::uint32_t flags);
  static ChunkState new_chunk(const std::array<std::uint32_t, 8>& key, std::uint64_t counter, std::uint32_t flags);
  static void chunk_update(ChunkState& c, std::span<const std::uint8_t> input);
  static Output chunk_output(const ChunkState& c);
  static Output parent_output(const std::array<std::uint32_t, 8>& left, const std::array<std::uint32_t, 8>& right,
                              const std::array<std::uint32_t, 8>& key, std::uint32_t flags);
  // Enters the chaining value of a complete subtree of 2^level chunks that
  // ends after `total_chunks` chunks; more input always follows it.
  void add_subtree_cv(std::array<std::uint32_t, 8> cv, std::uint64_t total_chunks, unsigned level);

  std::array<std::uint32_t, 8> key_;
  ChunkState chunk_;
  // One chaining value per level of the tree: 54 levels cover 2^64 bytes.
  std::array<std::array<std::uint32_t, 8>, 54> cv_stack_{};
  std::uint8_t cv_stack_len_ = 0;
  std::uint32_t flags_;
};

// The compression code in use. The vector backends run only where the CPU
// has their instructions; the best one is chosen at start.
enum class Backend : std::uint8_t { portable, sse41, avx2, avx512 };
bool backend_supported(Backend backend);
Backend active_backend();
// Tests and benchmarks pin a backend to compare them; false (and no change)
// when the CPU lacks it. Hashers already running may switch mid-input, which
// changes nothing in their results.
bool set_backend(Backend backend);

Hash hash(std::span<const std::uint8_t> input);
Hash hash(std::string_view input);
Hash keyed_hash(const Key& key, std::span<const std::uint8_t> input);
// 32 bytes of key material derived from `material` under a fixed `context`.
Key derive_key(std::string_view context, std::span<const std::uint8_t> material);
Key derive_key(std::string_view context, std::string_view material);

}  // namespace kelvo::blake3
