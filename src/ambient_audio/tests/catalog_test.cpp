// The sound catalog over asset trees on disk and in bundles: which files a
// key takes, in which order, what each key logs.

#include <gtest/gtest.h>

#include <fstream>

#include "ambient_audio/catalog.hpp"
#include "kelvo/engine/audio/audio.hpp"
#include "kelvo/testing/bundle.hpp"
#include "kelvo/testing/env.hpp"
#include "kelvo/testing/log_capture.hpp"
#include "kelvo/testing/temp_dir.hpp"

namespace ambient_audio::catalog {
namespace {

namespace fs = std::filesystem;
using Paths = std::vector<std::string>;

// The extension is what follows the last dot of the file name, compared without regard to case. A
// name that is nothing but ".mp3" has no extension, while ".hidden.ogg" has one. A trailing space
// or bytes that are not UTF-8 make it a different, unknown extension.
TEST(SoundCatalog, AudioFilesByTheExtensionOfTheNameAlone) {
  struct Row {
    const char* path;
    bool audio;
  };
  const Row rows[] = {
      {"a.mp3", true},         {"a.MP3", true},          {"dir/b.Flac", true},     {"x.ogg", true},
      {"x.wav", true},         {"x.m4a", true},          {"a.mp3.meta", false},    {"notes.txt", false},
      {".mp3", false},         {"birds", false},         {"..", false},            {"dir/", false},
      {"name.", false},        {".hidden.ogg", true},    {"a.mp4", false},         {"a.mp3 ", false},
      {"a.\xff\xfe", false},
  };
  for (const Row& r : rows) EXPECT_EQ(is_audio_file(r.path), r.audio) << r.path;
}

// Each test gets its own temporary directory as the current directory, so the relative
// "assets/..." paths that the lookup uses resolve there and not in the real asset tree.
class Tree : public ::testing::Test {
 protected:
  void SetUp() override { fs::current_path(dir_.path()); }
  // The content is a single letter and no real audio, so the lookups in these tests can only go by
  // names and folders. Missing parent folders are made on the way.
  void file(const std::string& rel) {
    fs::create_directories((dir_ / rel).parent_path());
    std::ofstream(dir_ / rel) << "x";
  }
  // Keys and results both leave out the leading "assets/", although the files are written below
  // it.
  Paths find(std::string_view key) { return find_sounds(disk_, key); }

  kelvo::testing::CwdGuard cwd_;
  kelvo::testing::TempDir dir_{"sound-catalog"};
  vfs::Vfs disk_;  // plain files of the current directory
};

TEST_F(Tree, AKeyFolderTakesItsSoundFilesInByteOrder) {
  // b.ogg is written before a.MP3, so the expected order cannot come from the order of creation.
  for (const char* f : {"b.ogg", "a.MP3", "notes.txt", "a.mp3.meta"}) file(std::string("assets/sounds/animals/birds/") + f);
  file("assets/sounds/animals/birds/deeper/c.ogg");  // sub-folders are not entered
  file("assets/sounds/animals/birds.ogg");          // nor is the folder's neighbour
  EXPECT_EQ(find("sounds/animals/birds"), (Paths{"sounds/animals/birds/a.MP3", "sounds/animals/birds/b.ogg"}));
}

TEST_F(Tree, BesideTheFolderTheBaseNameAndItsVariants) {
  // A variant goes on after the base name with a digit, "_", "-" or "."; "selection" goes on with
  // a letter, "select[1]" with a bracket, and "Select3" differs in case, so those three stay out.
  for (const char* f : {"select.mp3", "select1.ogg", "select10.mp3", "select_2.wav", "select-x.flac", "select.alt.m4a",
                        "selection.mp3", "Select3.mp3", "select[1].mp3"})
    file(std::string("assets/sounds/human/") + f);
  // Byte order puts "-" before ".", then digits, then "_". That is why select1.ogg precedes
  // select10.mp3 ("." sorts before "0") and select.alt.m4a precedes select.mp3 ("a" before "m").
  EXPECT_EQ(find("sounds/human/select"),
            (Paths{"sounds/human/select-x.flac", "sounds/human/select.alt.m4a", "sounds/human/select.mp3",
                   "sounds/human/select1.ogg", "sounds/human/select10.mp3", "sounds/human/select_2.wav"}));

  // The rule for what may follow a key holds here too: "_2" makes a variant of soundtrack_day, the
  // "break" of soundtrack_daybreak does not.
  for (const char* f : {"soundtrack_day.mp3", "soundtrack_day_2.ogg", "soundtrack_daybreak.mp3", "soundtrack_night.ogg"})
    file(std::string("assets/music/") + f);
  EXPECT_EQ(find("music/soundtrack_day"), (Paths{"music/soundtrack_day.mp3", "music/soundtrack_day_2.ogg"}));
  EXPECT_EQ(find("music/soundtrack_night"), (Paths{"music/soundtrack_night.ogg"}));
  EXPECT_EQ(find("music/soundtrack_war"), Paths{});

  // Names compare case-sensitively, extensions do not; a bare ".mp3" or a
  // name without extension is never a sound.
  for (const char* f : {".mp3", "birds", "BIRDS.OGG", "birds.OGG", "birdsong.ogg", "Birds1.ogg", "birds7.wav"})
    file(std::string("assets/sounds/animals/") + f);
  // The plain file named "birds" sits exactly at the key's path, yet it neither counts as the
  // key's folder nor hides the files beside it.
  EXPECT_EQ(find("sounds/animals/birds"), (Paths{"sounds/animals/birds.OGG", "sounds/animals/birds7.wav"}));
}

TEST_F(Tree, AFolderBeatsTheFilesBesideItEvenWhenEmptyOfSounds) {
  file("assets/jobs/chop_wood/hit.wav");
  file("assets/jobs/chop_wood_1.mp3");
  // chop_wood_1.mp3 would be a valid variant, but the existing folder decides alone and the two
  // sources are not merged.
  EXPECT_EQ(find("jobs/chop_wood"), (Paths{"jobs/chop_wood/hit.wav"}));
  fs::remove(dir_ / "assets/jobs/chop_wood/hit.wav");
  // The text file keeps the folder in use without giving it a sound. The expected result is an
  // empty list, not a fall back to chop_wood_1.mp3.
  file("assets/jobs/chop_wood/readme.txt");
  EXPECT_EQ(find("jobs/chop_wood"), Paths{});
  // No assets at all: nothing, and no failure.
  EXPECT_EQ(find("sounds/sea/sea_shore"), Paths{});
}

// The choice between bundle and disk falls per folder, not per file: once the bundle holds a
// folder, disk files in the folder of the same name are not added to the result.
TEST_F(Tree, ABundleAnswersForWhatItHoldsAndTheDiskForTheRest) {
  file("assets/sounds/human/select1.mp3");        // hidden by the bundle's folder
  file("assets/jobs/mine_stone_1.wav");            // the bundle lacks assets/jobs
  const fs::path bundle = dir_ / "assets.bundle";
  ASSERT_TRUE(kelvo::testing::write_bundle(bundle, {{"assets/sounds/human/select2.ogg", {1}},
                                                    {"assets/sounds/human/moving.wav", {1}},
                                                    {"assets/sounds/animals/birds/x.flac", {1}}}));
  auto opened = vfs::Bundle::open(bundle, std::nullopt);
  ASSERT_TRUE(opened) << opened.error().chain();
  vfs::Vfs mount;
  mount.bundle = std::move(*opened);
  // select1.mp3 on disk matches the key as well, but the bundle has assets/sounds/human, so only
  // its select2.ogg is found.
  EXPECT_EQ(find_sounds(mount, "sounds/human/select"), (Paths{"sounds/human/select2.ogg"}));
  EXPECT_EQ(find_sounds(mount, "sounds/human/moving"), (Paths{"sounds/human/moving.wav"}));
  EXPECT_EQ(find_sounds(mount, "sounds/animals/birds"), (Paths{"sounds/animals/birds/x.flac"}));
  // With no assets/jobs in the bundle, the same mount reads this folder from disk.
  EXPECT_EQ(find_sounds(mount, "jobs/mine_stone"), (Paths{"jobs/mine_stone_1.wav"}));
}

TEST_F(Tree, EveryKeyHasItsListHandlesAndALogLineAtItsLevel) {
  for (const char* f : {"sounds/animals/birds.ogg", "sounds/animals/birds_2.ogg", "sounds/sea/sea_shore.flac",
                        "music/soundtrack_day.ogg", "music/soundtrack_day_2.ogg", "sounds/human/select1.wav",
                        "jobs/chop_wood/chop1.wav", "jobs/chop_wood/chop2.wav", "jobs/mine_stone_1.wav"})
    file(std::string("assets/") + f);
  // The capture has to exist before fill_catalog runs, because the lines compared at the end are
  // written during that call.
  kelvo::testing::LogCapture log("kelvo_game::plugins::ambient_audio::catalog");
  // Declared outside the inner block so that the lists can still be examined after the app and its
  // asset server are gone.
  SoundCatalog catalog;
  {
    engine::App app;
    app.add_plugins(engine::HeadlessPlugins{}, engine::audio::AudioPlugin{engine::audio::AudioBackend::Null});
    const auto& server = *app.world().resource<engine::AssetServer>();
    fill_catalog(catalog, server, disk_);
    ASSERT_EQ(catalog.jobs[JobSfx::ChopWood].size(), 2u);
    // Turning a handle back into its path needs the server, so these checks stay inside the block
    // in which the app lives.
    EXPECT_EQ(server.path_of(catalog.jobs[JobSfx::ChopWood][0].id().value), "jobs/chop_wood/chop1.wav");
    EXPECT_EQ(server.path_of(catalog.jobs[JobSfx::ChopWood][1].id().value), "jobs/chop_wood/chop2.wav");
  }
  // Keys without files count too: 10 layers, 3 playlists, 2 voices and 3 jobs, matching the 18 log
  // lines below. The sizes are checked before the lookups that follow, since operator[] of a
  // standard map would add an absent key and hide its absence.
  EXPECT_EQ(catalog.layers.size(), 10u);
  EXPECT_EQ(catalog.playlists.size(), 3u);
  EXPECT_EQ(catalog.voices.size(), 2u);
  EXPECT_EQ(catalog.jobs.size(), 3u);
  EXPECT_EQ(catalog.layers[AmbientLayer::Birds].size(), 2u);
  EXPECT_TRUE(catalog.layers[AmbientLayer::Cicadas].empty());
  EXPECT_TRUE(catalog.playlists[Playlist::War].empty());

  const std::vector<std::string> expected{
      "info [audio] Birds: 2 variant(i)",
      "warning [audio] nessun asset per Cicadas: cerca `assets/sounds/animals/cicadas.{mp3,ogg,…}` o cartella omonima",
      "warning [audio] nessun asset per Seagulls: cerca `assets/sounds/animals/seagulls.{mp3,ogg,…}` o cartella omonima",
      "warning [audio] nessun asset per WindTrees: cerca `assets/sounds/weather/wind_trees.{mp3,ogg,…}` o cartella omonima",
      "warning [audio] nessun asset per LightRain: cerca `assets/sounds/weather/light_rain.{mp3,ogg,…}` o cartella omonima",
      "warning [audio] nessun asset per HeavyRain: cerca `assets/sounds/weather/heavy_rain.{mp3,ogg,…}` o cartella omonima",
      "warning [audio] nessun asset per Thunderstorm: cerca `assets/sounds/weather/thunderstorm.{mp3,ogg,…}` o cartella omonima",
      "info [audio] SeaShore: 1 variant(i)",
      "warning [audio] nessun asset per NormalRiver: cerca `assets/sounds/rivers/normal_river.{mp3,ogg,…}` o cartella omonima",
      "warning [audio] nessun asset per BigRiver: cerca `assets/sounds/rivers/big_river.{mp3,ogg,…}` o cartella omonima",
      "info [audio] playlist Day: 2 traccia/e",
      "info [audio] playlist Night: vuota (prefisso `music/soundtrack_night`)",
      "info [audio] playlist War: vuota (prefisso `music/soundtrack_war`)",
      "info [audio] voce Select: 1 variant(i)",
      "warning [audio] nessuna voce per Moving: cerca `assets/sounds/human/moving[n].{mp3,ogg,…}`",
      "info [audio] lavoro ChopWood: 2 variant(i)",
      "info [audio] lavoro MineStone: 1 variant(i)",
      "warning [audio] nessun suono lavoro per DigClay: cerca `assets/jobs/dig_clay_[n].{mp3,ogg,…}`",
  };
  // Compares text, level and order at once. An empty playlist is logged as info, whereas a layer,
  // voice or job without files is a warning.
  EXPECT_EQ(log.lines(), expected);
}

}  // namespace
}  // namespace ambient_audio::catalog
