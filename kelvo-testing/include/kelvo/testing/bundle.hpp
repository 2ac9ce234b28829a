#pragma once
// Bundles for tests, made by the writer the tools use.

#include <filesystem>
#include <optional>
#include <vector>

#include "kbundle/writer.hpp"
#include "kelvo/base/error.hpp"
#include "kelvo/vfs/bundle.hpp"

namespace kelvo::testing {

// The bundle image of `files`, encrypted under `key` when one is given.
// Entries are compressed where that helps, at a fast level.
kelvo::Result<vfs::Bytes> bundle_bytes(const std::vector<kbundle::FileEntry>& files,
                                       std::optional<vfs::Key> key = std::nullopt);

// The same, written to `path` (its folder created when missing).
kelvo::Result<void> write_bundle(const std::filesystem::path& path, const std::vector<kbundle::FileEntry>& files,
                                 std::optional<vfs::Key> key = std::nullopt);

}  // namespace kelvo::testing
