#pragma once
// The bundle writer: the files of an installation packed into one
// assets.bundle that the game's reader opens. Layout: the 56-byte header, the
// entries in key order, then the index. Each entry gets its own random initial
// value; an entry is stored zstd-compressed when that makes it smaller.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kelvo/base/error.hpp"
#include "kelvo/vfs/bundle.hpp"

namespace kbundle {

struct FileEntry {
  std::string key;  // as vfs::normalize_path gives it
  vfs::Bytes content;
};

struct PackOptions {
  // Encrypts the index and every entry with this key when present.
  std::optional<vfs::Key> key;
  int level = 9;        // zstd level of the entries and the index
  bool compress = true;  // false stores every entry as it is
};

// The whole bundle in memory. Keys must be unique.
kelvo::Result<vfs::Bytes> build(const std::vector<FileEntry>& files, const PackOptions& options);

// Every regular file below `root` (or only below the given subdirectories of
// it), keyed by its path relative to `root`, sorted by key. Files that are
// `exclude` (the bundle being written) are skipped.
kelvo::Result<std::vector<FileEntry>> collect(const std::filesystem::path& root,
                                              const std::vector<std::filesystem::path>& only = {},
                                              const std::optional<std::filesystem::path>& exclude = {});

// collect + build, written to `out` through a temporary file and a rename.
// Returns the number of files packed.
kelvo::Result<std::size_t> pack_dir(const std::filesystem::path& root, const std::filesystem::path& out,
                                    const PackOptions& options,
                                    const std::vector<std::filesystem::path>& only = {});

// ---- low level, for damaged bundles in tests ---------------------------------

// An index entry written field by field; `compressed` may hold any byte.
struct RawEntry {
  std::string path;
  std::uint64_t offset = 0;
  std::uint64_t stored_len = 0;
  std::uint64_t size = 0;
  std::uint8_t compressed = 0;
  vfs::Iv iv{};
};

// The index record (a count, then the entries) before compression.
vfs::Bytes encode_index(const std::vector<RawEntry>& entries);

// 16 bytes from the system's random generator.
vfs::Iv random_iv();

// Parses the key of a command line or a key file (64 hexadecimal digits).
kelvo::Result<vfs::Key> load_key(const std::optional<std::string>& hex,
                                 const std::optional<std::filesystem::path>& file);

}  // namespace kbundle
