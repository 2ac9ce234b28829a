#pragma once
// Content-defined chunks of installed files: the scan of the install
// directory, FastCDC cutting (2020 variant, normalised, fixed Gear table),
// BLAKE3 chunk names, the index of installed chunks, the plan of an update and
// the files a new release drops.

#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kelvo/base/error.hpp"
#include "kelvo/update/recipe.hpp"

namespace update::chunk {

inline constexpr std::size_t MIN_SIZE = 262'144;
inline constexpr std::size_t AVG_SIZE = 1'048'576;
inline constexpr std::size_t MAX_SIZE = 4'194'304;
inline constexpr std::size_t READ_BUFFER = 8'388'608;
// Indexing reads files into one buffer of at most INDEX_BATCH bytes and cuts
// it on up to MAX_INDEX_THREADS threads, each taking at most CUT_SEGMENT bytes
// at a time.
inline constexpr std::size_t INDEX_BATCH = 67'108'864;
inline constexpr std::size_t CUT_SEGMENT = 8'388'608;
inline constexpr unsigned MAX_INDEX_THREADS = 8;
inline constexpr std::uint64_t MASK_S = 0x0000d91767537000ULL;
inline constexpr std::uint64_t MASK_L = 0x0000d91707537000ULL;
inline constexpr std::uint64_t MASK_S_LS = MASK_S << 1;
inline constexpr std::uint64_t MASK_L_LS = MASK_L << 1;

// Gear[i]: the first eight bytes (big-endian) of the MD5 digest of 64 bytes
// of value i. The recipes' producer cuts with the same table, so installed
// chunks are found again only when it is this one.
extern const std::array<std::uint64_t, 256> GEAR;

// The length of the first chunk of `window` (the bytes still to cut, at most
// MAX_SIZE of them are looked at). At least MIN_SIZE unless the window is shorter.
std::size_t cut_point(std::span<const std::uint8_t> window);

// Cuts bytes held in memory: calls `emit` with each chunk's offset and bytes.
void cut_bytes(std::span<const std::uint8_t> data,
               const std::function<void(std::uint64_t offset, std::span<const std::uint8_t>)>& emit);

// The chunk lengths cut_bytes gives for `data`, found on up to `threads`
// threads: segments of `segment` bytes are cut side by side as if each began
// with a cut, then each segment's cuts are confirmed by running the chunker
// from the previous segment's last confirmed cut until it lands on one of them.
std::vector<std::uint64_t> cut_lengths(std::span<const std::uint8_t> data, unsigned threads,
                                       std::size_t segment = CUT_SEGMENT);

// Cuts a file read through an 8 MiB buffer into a 4 MiB window. Errors:
// "{path}: {os message}" when it cannot be opened, "{path}: chunking I/O
// error: {os message}" when a read fails.
Result<void> cut_file(const std::filesystem::path& path,
                      const std::function<void(std::uint64_t offset, std::span<const std::uint8_t>)>& emit);

// Chunk names: BLAKE3 as 64 lower-case hex digits.
std::string hash_bytes(std::span<const std::uint8_t> bytes);
// Whole file through one 8 MiB buffer; "{path}: {os message}" when it cannot
// be opened, the OS message alone when a read fails.
Result<std::string> hash_file(const std::filesystem::path& path);

struct LocalFile {
  std::filesystem::path path;
  std::uint64_t size = 0;
  friend bool operator==(const LocalFile&, const LocalFile&) = default;
};

struct ChunkLocation {
  std::filesystem::path path;
  std::uint64_t offset = 0;
  std::uint64_t len = 0;
};

using ChunkIndex = std::unordered_map<std::string, ChunkLocation>;

struct Plan {
  std::uint64_t download_bytes = 0;
  std::uint64_t reuse_bytes = 0;
  std::uint64_t files_to_rebuild = 0;
  std::uint64_t files_to_remove = 0;
  friend bool operator==(const Plan&, const Plan&) = default;
};

// Whether a file name belongs to the updater itself and is never scanned:
// the local recipe copy, or a name ending in ".kelvo-old" or ".kelvo-new".
bool is_update_file_name(std::string_view name);
bool is_leftover_name(std::string_view name);

// Calls `on_file` for every regular file below `root`, depth first; links are
// neither entered nor listed. A missing root gives nothing; a directory or an
// entry that cannot be read ends the walk with the OS message alone.
Result<void> walk_files(const std::filesystem::path& root,
                        const std::function<void(const std::filesystem::path&, const struct stat&)>& on_file);

// Every regular file below `root`, depth first; links are neither entered nor
// listed, and neither are the updater's own files. Sorted by path component by
// component (bytes), then by size. A missing root gives an empty list.
Result<std::vector<LocalFile>> scan_files(const std::filesystem::path& root);

// Component-wise byte order of two paths ("a/b.bin" before "a.b").
bool path_less(const std::filesystem::path& a, const std::filesystem::path& b);

// The index of every chunk of the listed files; the first place of a name
// (list order, then offset) is kept. `progress(done, total)` follows each chunk.
Result<ChunkIndex> index_files(const std::vector<LocalFile>& files,
                               const std::function<void(std::uint64_t done, std::uint64_t total)>& progress);

// The file a recipe path names below the install directory.
std::filesystem::path local_path(const std::filesystem::path& dir, std::string_view recipe_path);

// True when the installed copy has the recipe's size and hash; never fails.
bool is_current(const std::filesystem::path& dir, const FileRecipe& file);

Plan plan(const Recipe& recipe, const std::filesystem::path& dir, const ChunkIndex& index);

// Installed files that the local copy (the previous update's recipe) lists and
// `recipe` does not; empty without a local copy.
std::vector<std::filesystem::path> stale_files(const Recipe& recipe, const std::filesystem::path& dir);

}  // namespace update::chunk
