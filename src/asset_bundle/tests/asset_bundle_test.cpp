/*
 * Runs the bundle-backed asset reader against a small installation in a temporary directory, once
 * with just the assets folder and once with a bundle mounted over it. The fixture stores different
 * contents under the same path in both places, so the text a read returns tells which source
 * answered. The parameterized tests hand the reader the fixture's own mount, whose bundle is set
 * in bundle mode alone. The last test instead builds an app and checks which reader it ends up
 * with.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "asset_bundle/asset_bundle.hpp"
#include "kelvo/testing/bundle.hpp"
#include "kelvo/testing/env.hpp"
#include "kelvo/testing/temp_dir.hpp"

namespace fs = std::filesystem;
using asset_bundle::BundleAssetReader;

namespace {

vfs::Bytes bytes(std::string_view s) { return vfs::Bytes(s.begin(), s.end()); }
std::string text(const std::vector<std::uint8_t>& b) { return std::string(b.begin(), b.end()); }

// An installation root in a temporary directory, made the current directory
// (as the mount makes it): an assets folder on disk and, for bundle mode, an
// assets.bundle whose entries differ from the disk so the source is visible.
class AssetBundleSource : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    fs::create_directories(root_ / "assets");
    // The fixture gives its mount no root, so relative paths such as assets/a.png reach the disk
    // files through the current directory.
    fs::current_path(root_);
    disk("a.png", "disk a");
    disk("a.png.meta", "disk meta");
    disk("disk_only.txt", "only on disk");
    disk("damaged.bin", "disk copy of damaged");
    disk("dir/c.txt", "disk c");
    disk("dir/.hidden/x", "x");
    disk("noext", "no extension");
    disk("sound.ogg", "ogg");
    // The capitals check that side files are recognized in either case: the folder listing expects
    // sound.ogg but not this name.
    disk("sound.OGG.META", "caps meta");

    if (bundle_mode()) {
      // The 4096 equal bytes compress well, which the damage step below depends on. The entry
      // under other/ must not turn up in a listing of the asset root.
      std::vector<kbundle::FileEntry> files = {
          {"assets/a.png", bytes("bundle a")},
          {"assets/a.png.meta", bytes("bundle meta")},
          {"assets/damaged.bin", vfs::Bytes(4096, 'z')},
          {"assets/dir/c.txt", bytes("bundle c")},
          {"assets/dir/.thumbs/t", bytes("t")},
          {"assets/Shot.PNG.Meta", bytes("m")},
          {"assets/noext", bytes("no extension")},
          {"other/x.txt", bytes("outside the asset root")},
      };
      auto written = kelvo::testing::write_bundle(root_ / "assets.bundle", files);
      ASSERT_TRUE(written) << written.error().chain();
      // Spoil the compressed entry so reading it fails inside the bundle.
      {
        auto b = vfs::Bundle::open(root_ / "assets.bundle", std::nullopt);
        ASSERT_TRUE(b) << b.error().chain();
        const vfs::BundleEntry* e = b->entry("assets/damaged.bin");
        ASSERT_TRUE(e && e->compressed);
        // Opening for both input and output keeps the existing contents; output alone would
        // truncate the bundle.
        std::fstream f(root_ / "assets.bundle", std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(static_cast<std::streamoff>(e->offset));
        // Exactly stored_len bytes are replaced, so the neighbouring entries stay intact.
        std::string junk(e->stored_len, '\xff');
        f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
      }
      // Opened again only after the block above has closed the stream, which flushes the junk to
      // disk first.
      auto b = vfs::Bundle::open(root_ / "assets.bundle", std::nullopt);
      ASSERT_TRUE(b) << b.error().chain();
      mount_.bundle = std::move(*b);
    }
  }
  bool bundle_mode() const { return GetParam(); }
  void disk(const std::string& rel, const std::string& content) {
    fs::create_directories((root_ / "assets" / rel).parent_path());
    std::ofstream(root_ / "assets" / rel, std::ios::binary) << content;
  }
  // Folds a failed open and a failed read into one "error: ..." string, so a test can compare
  // either outcome with a single expected text.
  std::string read(const BundleAssetReader& r, const fs::path& p) {
    auto rd = r.read(p);
    if (!rd) return "error: " + rd.error().chain();
    auto b = (*rd)->read_to_end();
    return b ? text(*b) : "error: " + b.error().chain();
  }

  // The order of these members matters: root_ is initialized from tmp_, and destruction runs
  // backwards, so cwd_ goes while the temporary directory still exists.
  kelvo::testing::TempDir tmp_{"asset-bundle"};
  kelvo::testing::CwdGuard cwd_;
  fs::path root_ = tmp_.path();
  vfs::Vfs mount_;
};

TEST_P(AssetBundleSource, ReadsThroughTheMount) {
  BundleAssetReader reader(&mount_);
  const bool b = bundle_mode();
  struct Case {
    const char* path;
    std::string want;
  };
  // The backslash, "./" and doubled slash spellings must all reach the same dir/c.txt in both
  // modes.
  std::vector<Case> cases = {
      {"a.png", b ? "bundle a" : "disk a"},
      {"dir/c.txt", b ? "bundle c" : "disk c"},
      {"dir\\c.txt", b ? "bundle c" : "disk c"},
      {"./dir//c.txt", b ? "bundle c" : "disk c"},
      // Missing from the bundle: the disk answers.
      {"disk_only.txt", "only on disk"},
      {"missing.png", "error: path not found: assets/missing.png"},
  };
  for (const Case& c : cases) EXPECT_EQ(read(reader, c.path), c.want) << c.path;

  // A damaged bundle entry is an I/O error; the disk copy is not used.
  std::string damaged = read(reader, "damaged.bin");
  if (b) {
    EXPECT_TRUE(damaged.starts_with("error: I/O error")) << damaged;
  } else {
    EXPECT_EQ(damaged, "disk copy of damaged");
  }
}

TEST_P(AssetBundleSource, MetaSideFiles) {
  BundleAssetReader reader(&mount_);
  auto meta = reader.read_meta_bytes("a.png");
  ASSERT_TRUE(meta) << meta.error().chain();
  EXPECT_EQ(text(*meta), bundle_mode() ? "bundle meta" : "disk meta");
  // Neither source holds a side file for noext, and the error must name the path with .meta
  // appended.
  auto none = reader.read_meta_bytes("noext");
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().is_not_found());
  EXPECT_EQ(none.error().chain(), "path not found: assets/noext.meta");
  auto via_entry = asset_bundle::read_entry(mount_, "assets/a.png.meta");
  ASSERT_TRUE(via_entry);
}

TEST_P(AssetBundleSource, ListingRules) {
  BundleAssetReader reader(&mount_);
  auto top = reader.read_directory("");
  ASSERT_TRUE(top) << top.error().chain();
  std::vector<fs::path> want_top;
  if (bundle_mode()) {
    // With a bundle the listing comes from its entries alone: disk_only.txt is missing here
    // although reading it succeeds.
    want_top = {"a.png", "damaged.bin", "dir", "noext"};
  } else {
    want_top = {"a.png", "damaged.bin", "dir", "disk_only.txt", "noext", "sound.ogg"};
  }
  EXPECT_EQ(*top, want_top);

  auto dir = reader.read_directory("dir");
  ASSERT_TRUE(dir);
  // Listed paths stay relative to the asset root, not to the listed directory, and the dot
  // directories are left out.
  EXPECT_EQ(*dir, (std::vector<fs::path>{"dir/c.txt"}));

  auto nowhere = reader.read_directory("nowhere");
  ASSERT_FALSE(nowhere);
  EXPECT_TRUE(nowhere.error().is_not_found());
  EXPECT_EQ(nowhere.error().chain(), "path not found: assets/nowhere");

  struct Case {
    const char* path;
    bool dir;
  };
  for (Case c : std::vector<Case>{{"dir", true}, {"", true}, {"a.png", false}, {"nowhere", false}, {"dir/c.txt", false}})
    EXPECT_EQ(reader.is_directory(c.path), c.dir) << c.path;
}

INSTANTIATE_TEST_SUITE_P(Modes, AssetBundleSource, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Bundle" : "Folder"; });

TEST(AssetBundleRegister, BecomesTheDefaultSource) {
  engine::App app;
  asset_bundle::register_source(app);
  app.add_plugins(engine::AssetPlugin{});
  auto* server = app.world().resource<engine::AssetServer>();
  ASSERT_NE(server, nullptr);
  // The cast gives null for a reader of another type, so this fails if the framework's own reader
  // is still in place.
  EXPECT_NE(dynamic_cast<const BundleAssetReader*>(server->reader("")), nullptr);
}

}  // namespace
