#pragma once
// The framework's default asset source, reading through the mount: the same
// asset paths work from assets.bundle and from the plain assets folder, with
// files on disk answering for whatever the bundle lacks.

#include <cstdint>
#include <filesystem>
#include <vector>

#include "kelvo/engine/asset.hpp"
#include "kelvo/vfs/vfs.hpp"

namespace asset_bundle {

// Asset paths are relative to this directory below the installation root.
inline constexpr const char* ASSET_ROOT = "assets";

class BundleAssetReader final : public engine::AssetReader {
 public:
  // Reads through the process-wide mount.
  BundleAssetReader() = default;
  // Reads through the given mount instead (it must outlive the reader).
  explicit BundleAssetReader(const vfs::Vfs* mount) : mount_(mount) {}

  engine::ReaderResult<std::unique_ptr<engine::Reader>> read(const std::filesystem::path& path) const override;
  engine::ReaderResult<std::unique_ptr<engine::Reader>> read_meta(const std::filesystem::path& path) const override;
  engine::ReaderResult<std::vector<std::filesystem::path>> read_directory(
      const std::filesystem::path& path) const override;
  bool is_directory(const std::filesystem::path& path) const override;

 private:
  const vfs::Vfs& mount() const { return mount_ ? *mount_ : vfs::get(); }
  const vfs::Vfs* mount_ = nullptr;
};

// Reads a whole file through the mount; not found becomes the framework's
// `path_not_found` with the full path, anything else its I/O error.
engine::ReaderResult<std::vector<std::uint8_t>> read_entry(const std::filesystem::path& full_path);
engine::ReaderResult<std::vector<std::uint8_t>> read_entry(const vfs::Vfs& mount, const std::filesystem::path& full_path);

// Makes BundleAssetReader the default source. Call before AssetPlugin is added.
void register_source(engine::App& app);

}  // namespace asset_bundle
