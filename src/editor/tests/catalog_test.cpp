// The model catalog and texture list scanned from disk, and the thumbnail
// file names derived from model paths.

#include <fstream>

#include <gtest/gtest.h>

#include "editor/catalog.hpp"
#include "kelvo/testing/temp_dir.hpp"

namespace composite_editor {
namespace {
namespace fs = std::filesystem;

// The single byte is no valid model or picture: the scans are expected to list files without
// parsing them.
void touch(const fs::path& p) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << "x";
}

// Prefixes go in a fixed order, not in the order they appear. "SM_" is tried first and repeatedly,
// so "SM_SM_Env_Tree" gives "Tree", while "Env_SM_Rock" loses only "Env_" because the turn of
// "SM_" has passed. Case matters, and a name may end up empty.
TEST(EditorCatalog, DisplayNamesLoseTheKindPrefixesInTheirOrder) {
  struct Case {
    const char* stem;
    const char* name;
  };
  for (const Case c : {Case{"SM_SM_Env_Tree", "Tree"}, Case{"Env_SM_Rock", "SM_Rock"},
                       Case{"Prop_Item_Box", "Item_Box"}, Case{"SM_Bld_Item_Prop_Well", "Well"},
                       Case{"SM_", ""}, Case{"Barrel", "Barrel"}, Case{"sm_Barrel", "sm_Barrel"}}) {
    EXPECT_EQ(model_display_name(c.stem), c.name) << c.stem;
  }
}

TEST(EditorCatalog, GroupsByFolderAndSortsByDisplayName) {
  kelvo::testing::TempDir dir;
  const fs::path assets = dir / "assets";
  touch(assets / "models/house.glb");
  touch(assets / "models/House.GLB");  // the extension must be lower case
  touch(assets / "models/notes.txt");
  touch(assets / "models/b/SM_Zeta.glb");
  touch(assets / "models/b/Alpha.glb");
  // Sorted by display name, not file name: "SM_Prop_Barrel" is "Barrel".
  touch(assets / "models/a/Crate.glb");
  touch(assets / "models/a/SM_Prop_Barrel.glb");
  touch(assets / "models/a/deep/er/Well.glb");
  fs::create_directories(assets / "models/empty");

  const Catalog c = scan_catalog(assets);
  // Each folder that holds models is a group of its own, with "." for the top. "a/deep" and
  // "empty" hold none directly and don't appear. Paths start at "models/", not at the assets
  // folder's own location.
  const std::vector<CatalogGroup> expected = {
      {".", {{"house", "models/house.glb"}}},
      {"a", {{"Barrel", "models/a/SM_Prop_Barrel.glb"}, {"Crate", "models/a/Crate.glb"}}},
      {"a/deep/er", {{"Well", "models/a/deep/er/Well.glb"}}},
      {"b", {{"Alpha", "models/b/Alpha.glb"}, {"Zeta", "models/b/SM_Zeta.glb"}}},
  };
  EXPECT_EQ(c.groups, expected);
}

// A folder that doesn't exist must read as an empty list, not as an error.
TEST(EditorCatalog, AMissingFolderGivesEmptyListsAndLinkedFoldersAreNotFollowed) {
  kelvo::testing::TempDir dir;
  EXPECT_TRUE(scan_catalog(dir / "assets").groups.empty());
  EXPECT_TRUE(scan_textures(dir / "assets").names.empty());

  // A link back to the top would loop for ever if it were followed.
  const fs::path assets = dir / "assets";
  touch(assets / "models/a/Crate.glb");
  fs::create_directory_symlink(assets / "models", assets / "models/a/loop");
  const Catalog c = scan_catalog(assets);
  // Following the link would list the crate again under "a/loop/a", so both the group count and
  // the model count must stay at one.
  ASSERT_EQ(c.groups.size(), 1u);
  EXPECT_EQ(c.groups[0].models.size(), 1u);
}

TEST(EditorCatalog, FolderBytesThatAreNotTextBecomeReplacementCharacters) {
  kelvo::testing::TempDir dir;
  const fs::path assets = dir / "assets";
  // In UTF-8 the byte E9 opens a three-byte character, but no continuation bytes follow. The
  // expected EF BF BD is U+FFFD, the replacement character.
  touch(assets / "models" / "caf\xE9" / "Cup.glb");
  const Catalog c = scan_catalog(assets);
  ASSERT_EQ(c.groups.size(), 1u);
  EXPECT_EQ(c.groups[0].folder, "caf\xEF\xBF\xBD");
  EXPECT_EQ(c.groups[0].models[0].path, "models/caf\xEF\xBF\xBD/Cup.glb");
}

TEST(EditorCatalog, TexturesDropNormalAndEmissionMapsAndKeepTheirCase) {
  kelvo::testing::TempDir dir;
  const fs::path assets = dir / "assets";
  // "NORMALS_x" is dropped as well, so the match ignores case, while "Lamp_Emission" stays in the
  // list. The extension must be lower case, and subfolders aren't searched.
  for (const char* f : {"Wood_Normal.png", "Lamp_Emmissive.png", "Lamp_Emission.png", "atlas_b.png",
                        "Atlas_A.png", "NORMALS_x.png", "readme.txt", "Stone.PNG", "sub/Inner.png"}) {
    touch(assets / "textures" / f);
  }
  // Plain byte order puts capitals before lower case, so "Lamp_Emission" comes ahead of "atlas_b".
  const std::vector<std::string> expected = {"Atlas_A", "Lamp_Emission", "atlas_b"};
  EXPECT_EQ(scan_textures(assets).names, expected);
}

// Both kinds of slash become underscores, and ".glb" is cut from the end as often as it occurs
// there: "a\b.glb.glb" gives "a_b.png". "x.glb.gltf" doesn't end in ".glb", so it keeps
// everything.
TEST(EditorCatalog, ThumbnailNamesFlattenThePathAndDropEveryTrailingGlb) {
  struct Case {
    const char* model;
    const char* file;
  };
  for (const Case c : {Case{"models/props/SM_Prop_Barrel.glb", "models_props_SM_Prop_Barrel.png"},
                       Case{"a\\b.glb.glb", "a_b.png"}, Case{"a/b\\c.glb", "a_b_c.png"},
                       Case{"plain", "plain.png"}, Case{"x.glb.gltf", "x.glb.gltf.png"}}) {
    EXPECT_EQ(thumb_file_name(c.model), c.file) << c.model;
  }
  // The path is relative to the working directory and matches the cache folder the plugin sets up
  // for its default assets folder.
  EXPECT_EQ(thumb_path("models/props/SM_Prop_Barrel.glb"),
            fs::path("assets/.thumbcache/models_props_SM_Prop_Barrel.png"));
}

}  // namespace
}  // namespace composite_editor
