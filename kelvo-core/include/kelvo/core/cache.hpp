#pragma once
// The derived-data disk cache: costly results derived from the world data
// (ore veins, river proximity, the fine navigation grid, the tree bitmap) kept
// on disk between runs, one file per kind of data under a name and two key
// words. Any doubt about a file is a miss, never an error: the caller
// recomputes. The environment is read at every call.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace cache {

using Bytes = std::vector<std::uint8_t>;

// At most this many cache files stay in the directory after a store.
inline constexpr std::size_t MAX_FILES = 24;

// KELVO_CACHE_DIR when set and not empty, else the per-user cache directory
// ($XDG_CACHE_HOME or $HOME/.cache, then kelvo/kelvo-game), else "cache".
std::filesystem::path cache_dir();

// Off when KELVO_NO_CACHE holds anything but "" or "0".
bool disabled();

// mix(k2 ^ mix(k1 ^ 0xe5490353016dd5d2)).
std::uint64_t name_hash(std::uint64_t k1, std::uint64_t k2);

// dir / "<name>-<16 hex digits>.kcache".
std::filesystem::path file_path(const std::filesystem::path& dir, std::string_view name, std::uint64_t k1,
                                std::uint64_t k2);

// The stored payload, or nothing (k2 = 0, cache off, missing, foreign or damaged file).
std::optional<Bytes> load(std::string_view name, std::uint64_t k1, std::uint64_t k2);

// Stores through a temporary file and one rename, then prunes the directory to
// MAX_FILES cache files, oldest first. Failures are silent apart from the debug line.
void store(std::string_view name, std::uint64_t k1, std::uint64_t k2, std::span<const std::uint8_t> payload);

// "[cache] <message>" on standard error when KELVO_CACHE_DEBUG is set.
void debug_log(std::string_view message);

// The key of what is derived from the world data (k2 of the entries that
// client and server make from it): it changes whenever the world data
// changes, judged by the files' metadata alone, never their contents. From a
// mounted bundle (mounting it first when nobody has): its canonical path,
// size and time (0 when it cannot be examined), a single stat call; from
// plain files: the atlas directory's canonical path, the river file's size
// and time, the size, time and entry count of the "height" and "biome"
// folders and a digest of every tile file below them (path, size, times and
// inode: one stat call per tile); 0 (nothing cached) when none of the three
// exists.
std::uint64_t world_data_fingerprint(const std::filesystem::path& atlas_dir);
// The same for a given mount: the bundle file, or plain files without one.
std::uint64_t world_data_fingerprint(const std::filesystem::path& atlas_dir,
                                     const std::optional<std::filesystem::path>& bundle);

// 8 little-endian bytes per word, in order.
Bytes u64s_to_bytes(std::span<const std::uint64_t> words);

// Decodes the body of a cache file (header and compressed payload) for the
// given key; exposed for the fuzz target and tests.
std::optional<Bytes> decode_file(std::string_view name, std::span<const std::uint8_t> file, std::uint64_t k1,
                                 std::uint64_t k2);

}  // namespace cache
