#pragma once
// What the editor offers to place: the .glb models under "assets/models",
// grouped by folder, and the colour textures of "assets/textures". Both are
// read from disk once at start; files added later appear after a restart.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace composite_editor {

struct CatalogModel {
  std::string name;  // display name, the asset prefixes stripped
  std::string path;  // relative to "assets", e.g. "models/props/SM_Prop_Barrel.glb"
  friend bool operator==(const CatalogModel&, const CatalogModel&) = default;
};

struct CatalogGroup {
  std::string folder;  // relative to "assets/models"; "." for the folder itself
  std::vector<CatalogModel> models;  // by name
  friend bool operator==(const CatalogGroup&, const CatalogGroup&) = default;
};

struct Catalog {
  std::vector<CatalogGroup> groups;
};

struct TextureList {
  std::vector<std::string> names;  // without ".png", sorted by bytes
};

// The display name of a model file stem: the asset packs' kind prefixes
// removed in a fixed order, each as often as it starts the text.
std::string model_display_name(std::string_view stem);

// Scans `assets/models` below `assets` (the working directory's "assets" in
// the editor). A missing or unreadable folder gives an empty catalog.
Catalog scan_catalog(const std::filesystem::path& assets);

// The .png files directly in `assets/textures`, normal and emission maps left out.
TextureList scan_textures(const std::filesystem::path& assets);

// "models/props/SM_Prop_Barrel.glb" -> "models_props_SM_Prop_Barrel.png".
std::string thumb_file_name(std::string_view model_path);
// The thumbnail's file: "assets/.thumbcache/" and thumb_file_name.
std::filesystem::path thumb_path(std::string_view model_path);

}  // namespace composite_editor
