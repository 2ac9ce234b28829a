/*
 * Serves the engine's asset reads from a vfs mount. The engine names assets relative to ASSET_ROOT
 * while the mount is asked by full path, so the reader's methods put the root in front and
 * directory listings take it off again; a listed path can thus go straight back into a read. Vfs
 * errors become reader errors that carry the full path.
 */
#include "asset_bundle/asset_bundle.hpp"

#include <algorithm>
#include <cctype>

#include "kelvo/base/utf8.hpp"

namespace asset_bundle {

namespace {

std::filesystem::path full(const std::filesystem::path& asset_path) {
  return std::filesystem::path(ASSET_ROOT) / asset_path;
}

bool is_meta_extension(const std::filesystem::path& p) {
  std::string ext = p.extension().string();
  if (ext.size() != 5) return false;
  // The cast to unsigned char keeps tolower defined for bytes above 127.
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return ext == ".meta";
}

bool is_hidden(const std::filesystem::path& p) {
  std::string name = p.filename().string();
  // A name that isn't valid UTF-8 counts as not hidden, so it stays in listings.
  return kelvo::is_valid_utf8(name) && name.starts_with(".");
}

}  // namespace

engine::ReaderResult<std::vector<std::uint8_t>> read_entry(const vfs::Vfs& mount,
                                                           const std::filesystem::path& full_path) {
  auto bytes = vfs::read_from(mount, full_path);
  if (!bytes) return kelvo::fail(engine::reader_error(std::move(bytes.error()), full_path));
  return std::move(*bytes);
}

engine::ReaderResult<std::vector<std::uint8_t>> read_entry(const std::filesystem::path& full_path) {
  return read_entry(vfs::get(), full_path);
}

engine::ReaderResult<std::unique_ptr<engine::Reader>> BundleAssetReader::read(const std::filesystem::path& path) const {
  auto bytes = read_entry(mount(), full(path));
  if (!bytes) return std::unexpected(bytes.error());
  return std::make_unique<engine::VecReader>(std::move(*bytes));
}

engine::ReaderResult<std::unique_ptr<engine::Reader>> BundleAssetReader::read_meta(
    const std::filesystem::path& path) const {
  // The root is added inside read, so the meta path must still be relative here.
  return read(engine::meta_path(path));
}

engine::ReaderResult<std::vector<std::filesystem::path>> BundleAssetReader::read_directory(
    const std::filesystem::path& path) const {
  std::filesystem::path dir = full(path);
  auto listed = vfs::list_dir_from(mount(), dir);
  if (!listed) return kelvo::fail(engine::reader_error(std::move(listed.error()), dir));
  std::vector<std::filesystem::path> out;
  for (const std::filesystem::path& p : *listed) {
    if (is_meta_extension(p) || is_hidden(p)) continue;
    auto it = p.begin();
    // Entries outside the root are skipped. The loop below joins what follows it:
    // ASSET_ROOT/a/b.png becomes a/b.png.
    if (it == p.end() || *it != ASSET_ROOT) continue;
    std::filesystem::path rel;
    for (++it; it != p.end(); ++it) rel /= *it;
    out.push_back(std::move(rel));
  }
  return out;
}

bool BundleAssetReader::is_directory(const std::filesystem::path& path) const {
  return vfs::is_dir_in(mount(), full(path));
}

void register_source(engine::App& app) {
  engine::register_asset_source(app, "", engine::AssetSourceBuilder{[] { return std::make_unique<BundleAssetReader>(); }});
}

}  // namespace asset_bundle
