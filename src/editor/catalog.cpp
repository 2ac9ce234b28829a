/*
 * Turns the asset folders into sorted lists for display: models grouped by folder, and texture
 * names. The model scan walks the tree with its own stack, collects flat entries, sorts them and
 * then cuts them into groups. Folders that cannot be read are passed over without an error. The
 * thumbnail functions touch no file and only derive a cache path from a model's path.
 */
#include "editor/catalog.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <system_error>

#include "kelvo/base/utf8.hpp"

namespace composite_editor {
namespace fs = std::filesystem;

namespace {

// Paths on Linux are bytes; the catalog shows text.
std::string lossy_text(const fs::path& p) { return kelvo::to_utf8_lossy(p.native()); }

// `p` relative to `base` when it lies below it (or is it), else nothing.
std::optional<fs::path> below(const fs::path& p, const fs::path& base) {
  // Compares whole path components, not characters: "a/models2/x" is not below "a/models", while
  // "a/models/props/x" gives "props/x". A path equal to the base gives an empty path, not nothing.
  auto [b, pi] = std::mismatch(base.begin(), base.end(), p.begin(), p.end());
  if (b != base.end()) return std::nullopt;
  fs::path rel;
  for (; pi != p.end(); ++pi) rel /= *pi;
  return rel;
}

struct Entry {
  std::string folder;
  std::string name;
  std::string path;
};

}  // namespace

std::string model_display_name(std::string_view stem) {
  static constexpr std::array<std::string_view, 5> PREFIXES = {"SM_", "Env_", "Bld_", "Item_", "Prop_"};
  // One pass in the array's order, each prefix removed as often as it repeats: "SM_Prop_Crate_01"
  // becomes "Crate_01", but "Prop_SM_Crate" stops at "SM_Crate", since "SM_" has had its turn.
  for (std::string_view prefix : PREFIXES) {
    while (stem.starts_with(prefix)) stem.remove_prefix(prefix.size());
  }
  return std::string(stem);
}

Catalog scan_catalog(const fs::path& assets) {
  const fs::path root = assets / "models";
  std::vector<Entry> entries;
  std::vector<fs::path> stack{root};
  while (!stack.empty()) {
    const fs::path dir = std::move(stack.back());
    stack.pop_back();
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    // A missing models folder ends here too and gives an empty catalog.
    if (ec) continue;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      const fs::directory_entry& e = *it;
      std::error_code type_ec;
      // A link to a folder is not followed: a cycle of links would never end.
      if (e.is_directory(type_ec) && !e.is_symlink(type_ec)) {
        stack.push_back(e.path());
        continue;
      }
      const fs::path& file = e.path();
      if (file.extension() != ".glb") continue;
      Entry entry;
      const auto rel_parent = below(file.parent_path(), root);
      entry.folder = rel_parent ? lossy_text(*rel_parent) : std::string();
      // Models directly in the root have an empty relative folder and are grouped under a dot.
      if (entry.folder.empty()) entry.folder = ".";
      entry.name = model_display_name(lossy_text(file.stem()));
      const auto rel_assets = below(file, assets);
      entry.path = lossy_text(rel_assets ? *rel_assets : file);
      entries.push_back(std::move(entry));
    }
  }
  // The grouping below compares an entry only with the last group, so equal folders must be
  // adjacent; directory iteration promises no order.
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    if (a.folder != b.folder) return a.folder < b.folder;
    return a.name < b.name;
  });
  Catalog catalog;
  for (Entry& e : entries) {
    if (catalog.groups.empty() || catalog.groups.back().folder != e.folder) {
      catalog.groups.push_back(CatalogGroup{e.folder, {}});
    }
    catalog.groups.back().models.push_back(CatalogModel{std::move(e.name), std::move(e.path)});
  }
  return catalog;
}

TextureList scan_textures(const fs::path& assets) {
  TextureList list;
  std::error_code ec;
  fs::directory_iterator it(assets / "textures", ec);
  if (ec) return list;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& file = it->path();
    if (file.extension() != ".png") continue;
    std::string name = lossy_text(file.stem());
    std::string lower = name;
    // Lowers ASCII letters only, leaving the bytes of multi-byte characters intact. The copy
    // serves the filter alone, so "Rock_Normal" is dropped whatever its case, and kept names
    // retain their spelling.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    if (lower.find("normal") != std::string::npos || lower.find("emmis") != std::string::npos) continue;
    list.names.push_back(std::move(name));
  }
  std::sort(list.names.begin(), list.names.end());
  return list;
}

std::string thumb_file_name(std::string_view model_path) {
  // Flattens the path so that one cache folder holds all thumbnails: "models/props/a.glb" becomes
  // "models_props_a.png".
  std::string name(model_path);
  std::replace(name.begin(), name.end(), '/', '_');
  std::replace(name.begin(), name.end(), '\\', '_');
  while (name.ends_with(".glb")) name.resize(name.size() - 4);
  return name + ".png";
}

fs::path thumb_path(std::string_view model_path) {
  // Relative to the working directory, unlike the scans, which take the assets folder as an
  // argument.
  return fs::path("assets") / ".thumbcache" / thumb_file_name(model_path);
}

}  // namespace composite_editor
