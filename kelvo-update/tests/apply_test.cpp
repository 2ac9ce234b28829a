/*
 * Runs the apply, install-location and restart steps of an update on temporary directories, with
 * real files and no network. The rebuild tests index what is on disk, describe the wanted files
 * with recipe_of, then let rebuild_file take each chunk from the index, the cache or a FakeStore.
 * Recipe, index and store name chunks with the same cutter and hash, so a chunk is found by its
 * bytes and not by its file. The install and sweep tests compare the whole tree afterwards, which
 * also shows leftovers.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>
#include <algorithm>
#include <string>
#include <vector>

#include "kelvo/update/apply.hpp"
#include "kelvo/update/chunk.hpp"
#include "kelvo/update/install.hpp"
#include "release_producer.hpp"

namespace fs = std::filesystem;
namespace apply = update::apply;
namespace chunk = update::chunk;
using kelvo::testing::random_bytes;
using kelvo::testing::read_bytes;
using kelvo::testing::snapshot;
using kelvo::testing::write_bytes;
using kelvo::testing::TempDir;
using kelvo::testing::bytes_of;

namespace {

// A file recipe of `data` cut by the updater's chunker.
update::FileRecipe recipe_of(std::string path, std::string_view data, bool executable = false) {
  // The chunk list starts empty and is filled in cut order, so joining the chunks in list order
  // gives back `data`.
  update::FileRecipe f{std::move(path), data.size(), chunk::hash_bytes(bytes_of(data)), executable, {}};
  chunk::cut_bytes(bytes_of(data), [&](std::uint64_t, std::span<const std::uint8_t> b) {
    f.chunks.push_back({chunk::hash_bytes(b), b.size()});
  });
  return f;
}

// A chunk store in memory that counts what it was asked for.
struct FakeStore {
  std::map<std::string, std::string> chunks;
  // Keeps every request, failed and repeated ones too, so that its size shows a chunk fetched
  // twice.
  std::vector<std::string> asked;
  void add(std::string_view data) {
    chunk::cut_bytes(bytes_of(data), [&](std::uint64_t, std::span<const std::uint8_t> b) {
      chunks[chunk::hash_bytes(b)] = std::string(reinterpret_cast<const char*>(b.data()), b.size());
    });
  }
  // The returned function holds a pointer to this store: the store must outlive it, and later
  // edits to `chunks` show up in the next call.
  apply::DownloadFn fn() {
    return [this](std::string_view name) -> kelvo::Result<std::string> {
      asked.emplace_back(name);
      auto it = chunks.find(std::string(name));
      if (it == chunks.end()) return kelvo::fail("https://store.example/x: status code 404");
      return it->second;
    };
  }
};

}  // namespace

TEST(Apply, RebuildPrefersInstalledChunksThenTheCacheThenDownloadsEachOnce) {
  TempDir dir;
  const fs::path& d = dir.path();
  // Files that share a leading stretch share its chunks (all but the one that
  // runs into the differing tail).
  std::string installed = random_bytes(3 << 20, 1);
  std::string shared = random_bytes(3 << 20, 2);
  write_bytes(d / "old", installed);
  // Indexed while only `old` is there, so the index knows the chunks of `installed` and nothing
  // else.
  auto index = chunk::index_files(*chunk::scan_files(d), {});
  ASSERT_TRUE(index);

  update::Recipe r;
  r.chunk_base = "https://store.example/chunks";
  r.files.push_back(recipe_of("one", installed + random_bytes(1 << 20, 3), true));
  r.files.push_back(recipe_of("two", shared + random_bytes(1 << 20, 4)));
  r.files.push_back(recipe_of("sub/three", shared + random_bytes(1 << 20, 5)));
  FakeStore store;
  // The same seeds give the same tails as in the recipes. Chunks that are already installed go
  // into the store as well, so a needless download would succeed and be caught by the counts
  // below, not by a 404.
  for (std::uint64_t seed : {3, 4, 5}) store.add((seed == 3 ? installed : shared) + random_bytes(1 << 20, seed));

  // What must be downloaded: each name the index lacks, once, at its first use.
  std::set<std::string> expected;
  std::uint64_t expected_bytes = 0, reused_from_disk = 0, needed_twice = 0;
  std::map<std::string, int> uses;
  for (const auto& f : r.files)
    for (const auto& c : f.chunks) {
      if (index->contains(c.hash)) ++reused_from_disk;
      else if (expected.insert(c.hash).second) expected_bytes += c.len;
      // Counts a name at its second use and at no later one: a chunk named three times adds one
      // here, because the cache holds one entry per name.
      if (++uses[c.hash] == 2 && !index->contains(c.hash)) ++needed_twice;
    }
  ASSERT_GT(reused_from_disk, 0u);
  ASSERT_GT(needed_twice, 0u);

  // Shared by all three files: what `two` downloads must serve `sub/three`, which starts with the
  // same bytes.
  apply::ChunkCache cache;
  std::uint64_t downloaded = 0;
  auto on_dl = [&](std::uint64_t len) { downloaded += len; };
  for (const auto& f : r.files) {
    fs::create_directories((d / f.path).parent_path());
    auto res = apply::rebuild_file(r, f, d / (f.path + ".kelvo-new"), *index, store.fn(), cache, on_dl);
    ASSERT_TRUE(res) << res.error().message();
    EXPECT_EQ(chunk::hash_file(d / (f.path + ".kelvo-new")), f.hash);
  }
  EXPECT_EQ(store.asked.size(), expected.size());
  EXPECT_EQ(std::set<std::string>(store.asked.begin(), store.asked.end()), expected);
  EXPECT_EQ(downloaded, expected_bytes);
  // Only chunks named more than once stay in the cache.
  EXPECT_EQ(cache.size(), needed_twice);
  // The executable flag gives 0755; other files keep the usual mode.
  struct stat st {};
  ASSERT_EQ(::stat((d / "one.kelvo-new").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  ASSERT_EQ(::stat((d / "two.kelvo-new").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0111, 0u);
}

TEST(Apply, ChangedInstalledChunkFallsBackToTheStoreAndWrongBytesAreRefused) {
  TempDir dir;
  const fs::path& d = dir.path();
  std::string data = random_bytes(3 << 20, 3);
  write_bytes(d / "file", data);
  auto index = chunk::index_files(*chunk::scan_files(d), {});
  ASSERT_TRUE(index);
  update::Recipe r;
  r.chunk_base = "https://store.example/chunks/";
  r.files.push_back(recipe_of("file", data));
  FakeStore store;
  store.add(data);

  // The installed copy changes after it was indexed: read, fails its name, downloaded instead.
  std::string changed = data;
  // Flips one bit and keeps the length. Byte 10 lies in the first chunk, so the other chunks still
  // match the index and exactly one name is asked for.
  changed[10] ^= 1;
  write_bytes(d / "file", changed);
  apply::ChunkCache cache;
  auto ok = apply::rebuild_file(r, r.files[0], d / "file.kelvo-new", *index, store.fn(), cache, {});
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_EQ(read_bytes(d / "file.kelvo-new"), data);
  EXPECT_EQ(store.asked.size(), 1u);

  // A store that sends other bytes than the name says.
  const std::string first = r.files[0].chunks[0].hash;
  store.chunks[first] = "not the chunk";
  store.asked.clear();
  // The cache keeps only names that are used more than once, so the good copy fetched above is not
  // in it and the store is asked again. rebuild_file must hash what it receives to notice the
  // difference.
  auto bad = apply::rebuild_file(r, r.files[0], d / "file.kelvo-new", *index, store.fn(), cache, {});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "chunk " + first.substr(0, 12) + ": il contenuto non corrisponde al suo nome");
  EXPECT_EQ(store.asked.size(), 1u);  // not asked again

  store.chunks.erase(first);
  auto missing = apply::rebuild_file(r, r.files[0], d / "file.kelvo-new", *index, store.fn(), cache, {});
  ASSERT_FALSE(missing);
  // chunk_base ends with a slash here, yet the address has just one before the directory, which is
  // the first two characters of the name.
  EXPECT_EQ(missing.error().message(), "chunk " + first.substr(0, 12) + " da https://store.example/chunks/" +
                                           first.substr(0, 2) + "/" + first + ": https://store.example/x: status code 404");
}

TEST(Apply, InstallMovesTheOldFileAsideAndNewFilesStraightIn) {
  TempDir dir;
  const fs::path& d = dir.path();
  write_bytes(d / "game", "old");
  // This older backup has to give way: after the swap the .kelvo-old name holds the file that was
  // just replaced.
  write_bytes(d / "game.kelvo-old", "from an earlier update");
  write_bytes(d / "game.kelvo-new", "new");
  ASSERT_TRUE(apply::install(d / "game.kelvo-new", d / "game"));
  EXPECT_EQ(snapshot(d), (std::map<std::string, std::string>{{"game", "new"}, {"game.kelvo-old", "old"}}));

  write_bytes(d / "added.kelvo-new", "added");
  ASSERT_TRUE(apply::install(d / "added.kelvo-new", d / "added"));
  EXPECT_FALSE(fs::exists(d / "added.kelvo-old"));
  EXPECT_EQ(read_bytes(d / "added"), "added");

  auto fail = apply::install(d / "absent.kelvo-new", d / "absent");
  ASSERT_FALSE(fail);
  EXPECT_EQ(fail.error().message(), "non riesco a installare " + (d / "absent").string() + ": No such file or directory");
}

TEST(Apply, SweepRemovesLeftoversAndRestoresAnOrphanedOldFile) {
  TempDir dir;
  const fs::path& d = dir.path();
  write_bytes(d / "game", "B");
  // `game` exists, so its backup is surplus and goes.
  write_bytes(d / "game.kelvo-old", "A");
  write_bytes(d / "sub" / "deep" / "data.bin.kelvo-new", "half");
  write_bytes(d / "sub" / "deep" / "data.bin", "keep");
  // A swap cut between its two renames: the old copy is the only one.
  write_bytes(d / "sub" / "lib.so.kelvo-old", "A-lib");
  // With `lib.so` itself gone, the sweep puts the old copy back and drops the new one instead of
  // finishing the swap.
  write_bytes(d / "sub" / "lib.so.kelvo-new", "B-lib");
  write_bytes(d / "x.kelvo-new.txt", "not a leftover");
  write_bytes(d / ".kelvo-recipe.json", "{}");
  fs::path outside = d.parent_path() / (d.filename().string() + "-outside");
  write_bytes(outside / "theirs.kelvo-old", "not ours");
  // A sweep that followed this link would delete a file outside the install directory.
  fs::create_directory_symlink(outside, d / "link");

  apply::sweep_leftovers(d);
  EXPECT_EQ(read_bytes(outside / "theirs.kelvo-old"), "not ours");
  fs::remove(d / "link");
  fs::remove_all(outside);
  EXPECT_EQ(snapshot(d), (std::map<std::string, std::string>{{".kelvo-recipe.json", "{}"},
                                                             {"game", "B"},
                                                             {"sub/deep/data.bin", "keep"},
                                                             {"sub/lib.so", "A-lib"},
                                                             {"x.kelvo-new.txt", "not a leftover"}}));
  apply::sweep_leftovers(d / "missing");  // nothing, no error
}

TEST(Apply, WriteTestProbesAndLeavesNothingBehind) {
  TempDir dir;
  EXPECT_TRUE(apply::write_test(dir.path()));
  EXPECT_TRUE(fs::is_empty(dir.path()));
  // Nobody, root included, can create a file here.
  EXPECT_FALSE(apply::write_test("/proc/self"));
  EXPECT_FALSE(apply::write_test(dir.path() / "missing"));
}

TEST(InstallLocation, ClassificationTakesTheFirstRuleThatDecides) {
  TempDir dir;
  const fs::path& d = dir.path();
  using update::BlockReason;
  using update::Install;
  struct Case {
    const char* name;
    bool plain;
    std::optional<fs::path> exe;
    Install expected;
  };
  fs::create_directories(d / "App" / "Contents" / "MacOS");
  fs::create_directories(d / "App" / "contents" / "MacOS");
  // The first row has a writable location, so only the build flag can block it. For the bundle,
  // `App/Contents/MacOS/game` gives `App`, three levels up; with `contents` the pattern does not
  // match and the executable's own directory is taken. A directory that cannot be written is still
  // reported next to the reason.
  const Case cases[] = {
      {"development build, nothing probed", true, d / "game", {BlockReason::DevelopmentBuild, {}}},
      {"no executable path", false, std::nullopt, {BlockReason::LocationNotFound, {}}},
      {"executable in the root", false, fs::path("/game"), {BlockReason::LocationNotFound, {}}},
      {"writable directory", false, d / "game", {std::nullopt, d}},
      {"application bundle", false, d / "App" / "Contents" / "MacOS" / "game", {std::nullopt, d / "App"}},
      {"letter case differs", false, d / "App" / "contents" / "MacOS" / "game",
       {std::nullopt, d / "App" / "contents" / "MacOS"}},
      {"not writable", false, fs::path("/proc/self/game"), {BlockReason::NotWritable, "/proc/self"}},
  };
  for (const Case& c : cases) EXPECT_EQ(update::classify_install(c.plain, c.exe), c.expected) << c.name;
  EXPECT_TRUE(snapshot(d).empty());  // every probe removed
}

TEST(Restart, StartsTheCapturedExecutablesNameFromTheInstallDirectory) {
  TempDir dir;
  const fs::path& d = dir.path();
  // The captured path names the file the process started from, wherever the swap moved it.
  fs::path captured = "/somewhere/else/kelvo-dawn";
  EXPECT_EQ(update::restart_command(d, std::nullopt).error().message(), "percorso dell'eseguibile non disponibile");
  EXPECT_EQ(update::restart_command(d, fs::path("/")).error().message(), "eseguibile senza nome");
  EXPECT_EQ(update::restart_command(d, captured).error().message(), "l'eseguibile nuovo non è dove me lo aspettavo");

  // The script plays the program: it records its working directory and the number of its
  // arguments, expected to be 0.
  write_bytes(d / "kelvo-dawn", "#!/bin/sh\npwd > started.txt\necho $# >> started.txt\n");
  fs::permissions(d / "kelvo-dawn", fs::perms(0755));
  // Only the last component of the captured path is used, joined to `d`; `/somewhere/else` need
  // not exist.
  auto cmd = update::restart_command(d, captured);
  ASSERT_TRUE(cmd) << cmd.error().message();
  EXPECT_EQ(cmd->executable, d / "kelvo-dawn");
  EXPECT_EQ(cmd->working_dir, d);
  auto pid = update::start_process(*cmd);
  ASSERT_TRUE(pid) << pid.error().message();
  int status = 0;
  // start_process gives back the child's pid without reaping it. Waiting here makes sure the
  // script has finished writing before the file is read.
  ASSERT_EQ(::waitpid(*pid, &status, 0), *pid);
  EXPECT_EQ(read_bytes(d / "started.txt"), d.string() + "\n0\n");

  // Without any execute bit not even root can run it. The failure must come back as an error from
  // start_process, not as the pid of a child that dies at once.
  fs::permissions(d / "kelvo-dawn", fs::perms(0644));
  EXPECT_FALSE(update::start_process(*cmd));
}
