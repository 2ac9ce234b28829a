#include <sys/stat.h>
#include <utime.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "kelvo/base/file.hpp"
#include "kelvo/core/cache.hpp"
#include "kelvo/testing/env.hpp"
#include "kelvo/testing/temp_dir.hpp"

namespace fs = std::filesystem;
using kelvo::testing::ScopedEnv;
using kelvo::testing::TempDir;

namespace {

std::vector<std::uint8_t> payload(std::size_t n, std::uint8_t seed) {
  std::vector<std::uint8_t> p(n);
  for (std::size_t i = 0; i < n; ++i) p[i] = static_cast<std::uint8_t>(i * 31 + seed + (i >> 9));
  return p;
}

std::size_t count_kcache(const fs::path& dir) {
  std::size_t n = 0;
  for (auto& e : fs::directory_iterator(dir)) n += e.path().extension() == ".kcache";
  return n;
}

TEST(Cache, FileNames) {
  EXPECT_EQ(cache::file_path("d", "veins", 1, 2), fs::path("d") / "veins-31924b137497c89f.kcache");
  EXPECT_EQ(cache::name_hash(0, 1), 0x15e267aef93b14e1ull);
  auto words = cache::u64s_to_bytes(std::vector<std::uint64_t>{0x0102030405060708ull, 1});
  EXPECT_EQ(words, (std::vector<std::uint8_t>{8, 7, 6, 5, 4, 3, 2, 1, 1, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(Cache, DirectoryAndSwitchesFromEnvironment) {
  ScopedEnv home("HOME", "/home/someone");
  ScopedEnv xdg("XDG_CACHE_HOME", std::nullopt);
  {
    ScopedEnv dir("KELVO_CACHE_DIR", "/tmp/kc");
    EXPECT_EQ(cache::cache_dir(), fs::path("/tmp/kc"));
  }
  {
    ScopedEnv dir("KELVO_CACHE_DIR", "");
    EXPECT_EQ(cache::cache_dir(), fs::path("/home/someone/.cache/kelvo/kelvo-game"));
    ScopedEnv x("XDG_CACHE_HOME", "/var/xc");
    EXPECT_EQ(cache::cache_dir(), fs::path("/var/xc/kelvo/kelvo-game"));
  }
  {
    ScopedEnv dir("KELVO_CACHE_DIR", std::nullopt);
    ScopedEnv h("HOME", std::nullopt);
    EXPECT_EQ(cache::cache_dir(), fs::path("cache"));
  }
  const std::pair<std::optional<std::string>, bool> switches[] = {
      {std::nullopt, false}, {"", false}, {"0", false}, {"1", true}, {"yes", true}, {"\xff", false}};
  for (auto& [value, off] : switches) {
    ScopedEnv nc("KELVO_NO_CACHE", value);
    EXPECT_EQ(cache::disabled(), off) << value.value_or("<unset>");
  }
}

TEST(Cache, StoreLoadAndMisses) {
  TempDir tmp;
  ScopedEnv dir("KELVO_CACHE_DIR", (tmp.path() / "sub" / "cache").string());
  ScopedEnv nc("KELVO_NO_CACHE", std::nullopt);
  auto p = payload(100'000, 3);
  cache::store("veins", 7, 9, p);
  auto back = cache::load("veins", 7, 9);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, p);
  EXPECT_FALSE(cache::load("veins", 8, 9));
  EXPECT_FALSE(cache::load("river_near", 7, 9));
  // An empty payload is a payload too.
  cache::store("empty", 1, 1, {});
  auto e = cache::load("empty", 1, 1);
  ASSERT_TRUE(e);
  EXPECT_TRUE(e->empty());
  // k2 = 0 never touches the disk, in either direction.
  cache::store("nokey", 1, 0, p);
  EXPECT_FALSE(fs::exists(cache::file_path(cache::cache_dir(), "nokey", 1, 0)));
  EXPECT_FALSE(cache::load("nokey", 1, 0));
  // The switch turns both off.
  {
    ScopedEnv off("KELVO_NO_CACHE", "1");
    EXPECT_FALSE(cache::load("veins", 7, 9));
    cache::store("other", 1, 2, p);
  }
  EXPECT_FALSE(fs::exists(cache::file_path(cache::cache_dir(), "other", 1, 2)));
  // No temporary file is left behind.
  for (auto& f : fs::directory_iterator(cache::cache_dir())) EXPECT_NE(f.path().extension(), ".tmp");
}

TEST(Cache, DamagedFilesAreMisses) {
  TempDir tmp;
  ScopedEnv dir("KELVO_CACHE_DIR", tmp.path().string());
  ScopedEnv nc("KELVO_NO_CACHE", std::nullopt);
  auto p = payload(50'000, 1);
  cache::store("veins", 1, 2, p);
  const fs::path file = cache::file_path(tmp.path(), "veins", 1, 2);
  auto image = *kelvo::read_file(file);
  ASSERT_GT(image.size(), 40u);
  for (std::size_t cut : {std::size_t{0}, std::size_t{35}, std::size_t{36}, std::size_t{37}, image.size() / 2,
                          image.size() - 1}) {
    EXPECT_FALSE(cache::decode_file("veins", std::span(image).first(cut), 1, 2)) << cut;
  }
  auto bad = image;
  bad[28] ^= 1;  // stored length off by one
  EXPECT_FALSE(cache::decode_file("veins", bad, 1, 2));
  bad = image;
  bad[8] = 2;  // version
  EXPECT_FALSE(cache::decode_file("veins", bad, 1, 2));
  bad = image;
  bad[0] = 'X';
  EXPECT_FALSE(cache::decode_file("veins", bad, 1, 2));
  // A huge stored length reserves nothing ahead of the data.
  bad = image;
  for (int i = 28; i < 36; ++i) bad[static_cast<std::size_t>(i)] = 0xFF;
  EXPECT_FALSE(cache::decode_file("veins", bad, 1, 2));
  // A bit flipped in the compressed data: the frame's checksum tells.
  for (std::size_t at : {std::size_t{44}, image.size() / 2, image.size() - 5, image.size() - 1}) {
    bad = image;
    bad[at] ^= 0x10;
    EXPECT_FALSE(cache::decode_file("veins", bad, 1, 2)) << at;
  }
  // Foreign key inside a file of this name.
  EXPECT_FALSE(cache::decode_file("veins", image, 1, 3));
  EXPECT_TRUE(cache::decode_file("veins", image, 1, 2));
  ASSERT_TRUE(kelvo::write_file_atomic(file, std::span(image).first(35)));
  EXPECT_FALSE(cache::load("veins", 1, 2));
}

TEST(Cache, PrunesOldestBeyondTwentyFour) {
  TempDir tmp;
  ScopedEnv dir("KELVO_CACHE_DIR", tmp.path().string());
  ScopedEnv nc("KELVO_NO_CACHE", std::nullopt);
  auto p = payload(64, 0);
  const auto base = fs::file_time_type::clock::now() - std::chrono::hours(1);
  for (std::uint64_t i = 0; i < 24; ++i) {
    cache::store("nav_fine", i, 1, p);
    // Explicit times: the oldest is the one written first, whatever the clock's resolution.
    fs::last_write_time(cache::file_path(tmp.path(), "nav_fine", i, 1), base + std::chrono::seconds(i));
  }
  // A foreign file is not counted and never removed.
  ASSERT_TRUE(kelvo::write_file_atomic(tmp.path() / "notes.txt", std::string_view("x")));
  EXPECT_EQ(count_kcache(tmp.path()), 24u);
  cache::store("tree_index", 0, 5, p);
  EXPECT_EQ(count_kcache(tmp.path()), 24u);
  EXPECT_FALSE(fs::exists(cache::file_path(tmp.path(), "nav_fine", 0, 1)));
  EXPECT_TRUE(fs::exists(cache::file_path(tmp.path(), "nav_fine", 1, 1)));
  EXPECT_TRUE(fs::exists(cache::file_path(tmp.path(), "tree_index", 0, 5)));
  EXPECT_TRUE(fs::exists(tmp.path() / "notes.txt"));
}

TEST(Cache, UncreatableDirectoryIsSilent) {
  TempDir tmp;
  ASSERT_TRUE(kelvo::write_file_atomic(tmp.path() / "file", std::string_view("x")));
  ScopedEnv dir("KELVO_CACHE_DIR", (tmp.path() / "file" / "below").string());
  ScopedEnv nc("KELVO_NO_CACHE", std::nullopt);
  ScopedEnv dbg("KELVO_CACHE_DEBUG", "");
  testing::internal::CaptureStderr();
  cache::store("veins", 1, 2, payload(10, 0));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[cache] cache 'veins': cartella non creata ("), std::string::npos) << err;
  EXPECT_FALSE(cache::load("veins", 1, 2));
}

void write_file(const fs::path& p, std::size_t size) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << std::string(size, 'x');
}

void set_mtime(const fs::path& p, std::int64_t seconds) {
  utimbuf t{static_cast<time_t>(seconds), static_cast<time_t>(seconds)};
  ASSERT_EQ(::utime(p.c_str(), &t), 0);
}

// The fold of the fingerprint, from its published constants.
std::uint64_t fold(const std::vector<std::uint64_t>& parts) {
  std::uint64_t h = 0xCED674AB01D3E567ull;
  for (std::uint64_t x : parts) {
    std::uint64_t z = (h ^ x) + 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    h = z ^ (z >> 31);
  }
  return h;
}

std::uint64_t fnv1a(const std::string& s) {
  std::uint64_t h = 0xCBF29CE484222325ull;
  for (unsigned char c : s) h = (h ^ c) * 0x100000001B3ull;
  return h;
}

TEST(WorldDataFingerprint, PartsOfPlainAtlasFiles) {
  kelvo::testing::TempDir tmp("kelvo-fp");
  const fs::path dir = tmp.path() / "atlas";
  fs::create_directories(dir);
  // Nothing to fingerprint: the cache stays off.
  EXPECT_EQ(cache::world_data_fingerprint(dir, std::nullopt), 0u);
  EXPECT_EQ(cache::world_data_fingerprint(tmp.path() / "missing", std::nullopt), 0u);

  // Only the river file: path hash, its size and time, and two empty counts.
  write_file(dir / "rivers.riv", 123);
  set_mtime(dir / "rivers.riv", 1'700'000'000);
  const std::string canon = fs::canonical(dir).string();
  EXPECT_EQ(cache::world_data_fingerprint(dir, std::nullopt), fold({fnv1a(canon), 123, 1'700'000'000, 0, 0}));
  // The same directory written another way.
  EXPECT_EQ(cache::world_data_fingerprint(tmp.path() / "." / "atlas" / ".." / "atlas", std::nullopt),
            cache::world_data_fingerprint(dir, std::nullopt));

  // A tile folder joins with its own stamp, its entry count and its tiles.
  write_file(dir / "height" / "6" / "a.tile", 10);
  const std::uint64_t with_height = cache::world_data_fingerprint(dir, std::nullopt);
  EXPECT_NE(with_height, fold({fnv1a(canon), 123, 1'700'000'000, 0, 0}));
  EXPECT_EQ(cache::world_data_fingerprint(dir, std::nullopt), with_height);

  // Touching the river file, or another entry in a tile folder, changes it.
  set_mtime(dir / "rivers.riv", 1'700'000'001);
  const std::uint64_t touched = cache::world_data_fingerprint(dir, std::nullopt);
  EXPECT_NE(touched, with_height);
  write_file(dir / "height" / "7" / "b.tile", 10);
  const std::uint64_t grown = cache::world_data_fingerprint(dir, std::nullopt);
  EXPECT_NE(grown, touched);
  EXPECT_EQ(cache::world_data_fingerprint(tmp.path() / "." / "atlas" / ".." / "atlas", std::nullopt), grown);

  // From a bundle: its canonical path, size and time alone, whatever the
  // atlas folder holds; nothing cached when it cannot be examined.
  const fs::path bundle = tmp.path() / "assets.bundle";
  write_file(bundle, 77);
  set_mtime(bundle, 1'600'000'000);
  const std::uint64_t bundled = fold({fnv1a(fs::canonical(bundle).string()), 77, 1'600'000'000});
  EXPECT_EQ(cache::world_data_fingerprint(dir, bundle), bundled);
  EXPECT_EQ(cache::world_data_fingerprint(tmp.path() / "missing", tmp.path() / "." / "assets.bundle"), bundled);
  EXPECT_EQ(cache::world_data_fingerprint(dir, tmp.path() / "gone.bundle"), 0u);
}

// A world whose tiles are replaced where they lie, deep inside the layer
// folders, must not keep serving what was derived from the old ones: each
// way of replacing a tile gives a new key.
TEST(WorldDataFingerprint, TileReplacedInPlaceGivesANewKey) {
  kelvo::testing::TempDir tmp("kelvo-fp");
  const fs::path dir = tmp.path() / "atlas";
  const fs::path tile = dir / "height" / "0" / "6" / "12_34.hgt";
  const fs::path biome = dir / "biome" / "3" / "2" / "1_1.bio";
  write_file(dir / "rivers.riv", 50);
  write_file(tile, 4229);
  write_file(biome, 4229);
  write_file(dir / "height" / "0" / "6" / "12_35.hgt", 4229);
  set_mtime(tile, 1'700'000'000);
  // The folders' own stamps stay as they are in every case below.
  auto pin_folders = [&] {
    for (const fs::path& f : {dir / "height", dir / "height" / "0", dir / "height" / "0" / "6", dir / "biome"}) {
      set_mtime(f, 1'600'000'000);
    }
  };
  pin_folders();
  std::uint64_t key = cache::world_data_fingerprint(dir, std::nullopt);
  ASSERT_NE(key, 0u);

  struct Case {
    const char* how;
    std::function<void()> replace;
  };
  const std::vector<Case> cases = {
      {"rewritten with the same size", [&] { write_file(tile, 4229); }},
      {"rewritten, its old time put back", [&] {
         write_file(tile, 4229);
         set_mtime(tile, 1'700'000'000);
       }},
      {"a copy renamed over it, keeping size and time", [&] {
         const fs::path fresh = tmp.path() / "fresh.hgt";
         write_file(fresh, 4229);
         set_mtime(fresh, 1'700'000'000);
         fs::rename(fresh, tile);
       }},
      {"grown", [&] { write_file(tile, 5000); }},
      {"a biome tile rewritten", [&] { write_file(biome, 4229); }},
      {"a new tile beside the others", [&] { write_file(dir / "height" / "0" / "6" / "13_34.hgt", 4229); }},
      {"a tile removed", [&] { fs::remove(dir / "height" / "0" / "6" / "12_35.hgt"); }},
  };
  for (const Case& c : cases) {
    // Change times count in nanoseconds, but a coarse clock could still
    // tick in the same one: wait past it.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    c.replace();
    pin_folders();
    const std::uint64_t now = cache::world_data_fingerprint(dir, std::nullopt);
    EXPECT_NE(now, key) << c.how;
    EXPECT_EQ(cache::world_data_fingerprint(dir, std::nullopt), now) << c.how;
    key = now;
  }
}

}  // namespace
