/*
 * Packs file entries into a bundle in memory, encrypted when a key is given, and can write the
 * result to disk for a test to open.
 */
#include "kelvo/testing/bundle.hpp"

#include <fmt/format.h>

#include "kelvo/base/file.hpp"

namespace kelvo::testing {

kelvo::Result<vfs::Bytes> bundle_bytes(const std::vector<kbundle::FileEntry>& files, std::optional<vfs::Key> key) {
  kbundle::PackOptions options;
  options.key = key;
  options.level = 3;
  return kbundle::build(files, options);
}

kelvo::Result<void> write_bundle(const std::filesystem::path& path, const std::vector<kbundle::FileEntry>& files,
                                 std::optional<vfs::Key> key) {
  auto bytes = bundle_bytes(files, key);
  // A failed build returns before anything on disk is touched.
  if (!bytes) return kelvo::fail(std::move(bytes.error()));
  std::error_code ec;
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return kelvo::fail(kelvo::Error::io(ec).context(fmt::format("cannot create {}", path.parent_path().string())));
  // Atomic, so no reader sees half a bundle; without sync, a test does not wait for the disk.
  return kelvo::write_file_atomic(path, *bytes, {.mode = std::nullopt, .sync = false});
}

}  // namespace kelvo::testing
