/*
 * Checks the chunker and what is built on it: chunk names, the directory scan, the chunk index and
 * the download plan. Cutting in memory with cut_bytes is the reference; cutting from a file, in
 * parallel segments or in index batches has to give the same boundaries. Data runs from scan_files
 * to index_files, and the resulting index goes into plan together with a recipe. Random inputs use
 * fixed seeds, so the bounds on chunk counts are checked against the same data on each run.
 */
#include <gtest/gtest.h>
#include <nettle/md5.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "kelvo/update/chunk.hpp"
#include "release_producer.hpp"

namespace fs = std::filesystem;
namespace chunk = update::chunk;
using kelvo::testing::random_bytes;
using kelvo::testing::write_bytes;
using kelvo::testing::TempDir;
using kelvo::testing::bytes_of;

namespace {

struct Cut {
  std::uint64_t offset;
  std::uint64_t len;
  std::string name;
  friend bool operator==(const Cut&, const Cut&) = default;
};

std::vector<Cut> cut_memory(std::string_view data) {
  std::vector<Cut> out;
  chunk::cut_bytes(bytes_of(data), [&](std::uint64_t off, std::span<const std::uint8_t> b) {
    out.push_back({off, b.size(), chunk::hash_bytes(b)});
  });
  return out;
}

std::string name_of(std::string_view s) { return chunk::hash_bytes(bytes_of(s)); }

}  // namespace

TEST(Chunker, GearTableIsMd5OfSixtyFourEqualBytes) {
  for (int i = 0; i < 256; ++i) {
    md5_ctx ctx;
    md5_init(&ctx);
    std::uint8_t block[64];
    std::memset(block, i, sizeof block);
    md5_update(&ctx, sizeof block, block);
    std::uint8_t digest[MD5_DIGEST_SIZE];
    md5_digest(&ctx, sizeof digest, digest);
    std::uint64_t v = 0;
    // Takes the first eight digest bytes, most significant first: a digest starting 01 02 gives
    // 0x0102 after two rounds, and the 01 ends up in the top byte.
    for (int k = 0; k < 8; ++k) v = (v << 8) | digest[k];
    ASSERT_EQ(chunk::GEAR[i], v) << "index " << i;
  }
}

TEST(Chunker, CutsStayWithinTheLimitsAndShortInputsAreOneChunk) {
  // The first test needs the bytes at 262,144 and 262,145: up to 262,145 bytes is one chunk.
  for (std::size_t n : {std::size_t{0}, std::size_t{1}, chunk::MIN_SIZE, chunk::MIN_SIZE + 1}) {
    auto data = random_bytes(n, n);
    auto cuts = cut_memory(data);
    // Empty input yields no chunk at all, not one chunk of length 0.
    ASSERT_EQ(cuts.size(), n == 0 ? 0u : 1u) << n;
    if (n) {
      EXPECT_EQ(cuts[0].len, n);
    }
  }
  // Random data: every chunk but the last between the minimum and the maximum,
  // contiguous, adding up to the whole.
  auto data = random_bytes(24 << 20, 7);
  auto cuts = cut_memory(data);
  std::uint64_t expect_offset = 0;
  for (std::size_t i = 0; i < cuts.size(); ++i) {
    EXPECT_EQ(cuts[i].offset, expect_offset);
    EXPECT_LE(cuts[i].len, chunk::MAX_SIZE);
    if (i + 1 < cuts.size()) {
      EXPECT_GE(cuts[i].len, chunk::MIN_SIZE);
    }
    expect_offset += cuts[i].len;
  }
  EXPECT_EQ(expect_offset, data.size());
  // Normalised cutting keeps chunks near the average on random data.
  EXPECT_GT(cuts.size(), 12u);
  // 24 MiB in 13 to 39 chunks is a mean length between about 0.6 and 1.85 MiB.
  EXPECT_LT(cuts.size(), 40u);
}

TEST(Chunker, DataWithoutACutPointGivesMaximalChunks) {
  // A run of one byte value keeps h at a fixed point that none of the masks clears.
  std::string data(10 << 20, '\0');
  auto cuts = cut_memory(data);
  // Three chunks come out only while two maximal chunks are shorter than 10 MiB and three are at
  // least that long; a different MAX_SIZE may need other data.
  ASSERT_EQ(cuts.size(), 3u);
  EXPECT_EQ(cuts[0].len, chunk::MAX_SIZE);
  EXPECT_EQ(cuts[1].len, chunk::MAX_SIZE);
  EXPECT_EQ(cuts[2].len, data.size() - 2 * chunk::MAX_SIZE);
  EXPECT_EQ(cuts[0].name, cuts[1].name);
}

TEST(Chunker, FileCuttingMatchesCuttingInMemory) {
  TempDir dir;
  // Random stretches and runs without cut points, longer than the read buffer.
  std::string data = random_bytes(5 << 20, 1) + std::string(6 << 20, 'x') + random_bytes(9 << 20, 2) +
                     std::string(100, 'y') + random_bytes(300'000, 3);
  write_bytes(dir.path() / "f", data);
  std::vector<Cut> from_file;
  auto r = chunk::cut_file(dir.path() / "f", [&](std::uint64_t off, std::span<const std::uint8_t> b) {
    from_file.push_back({off, b.size(), chunk::hash_bytes(b)});
  });
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(from_file, cut_memory(data));

  auto missing = chunk::cut_file(dir.path() / "nope", [](auto, auto) {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), (dir.path() / "nope").string() + ": No such file or directory");
  // Opening a directory for reading works on Linux and only the read fails, so this error arises
  // later than the one for a missing file and carries another text.
  auto directory = chunk::cut_file(dir.path(), [](auto, auto) {});
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error().message(), dir.path().string() + ": chunking I/O error: Is a directory");
}

TEST(Chunker, HundredBytesInsertedInTheMiddleOfALargeFileChangeAtMostThreeChunks) {
  // A chunk of the new file is already installed when the old file holds the
  // same bytes as a chunk of its own (same length, same content).
  const std::size_t size = 256u << 20, at = size / 2, inserted = 100;
  std::string old_data = random_bytes(size, 42);
  std::map<std::uint64_t, std::uint64_t> old_chunks;  // offset -> length
  chunk::cut_bytes(bytes_of(old_data), [&](std::uint64_t off, auto b) { old_chunks[off] = b.size(); });
  std::string new_data = old_data;
  new_data.insert(at, random_bytes(inserted, 43));
  int to_download = 0;
  chunk::cut_bytes(bytes_of(new_data), [&](std::uint64_t off, std::span<const std::uint8_t> b) {
    // Where the chunk would start in the old file. A chunk that ends by `at` keeps its offset, and
    // one that starts after the insertion moves back by 100, so new offset 134,217,828 becomes
    // 134,217,728. One that touches the inserted bytes gets the largest 64-bit value, which is no
    // chunk's offset.
    std::uint64_t old_off = off + b.size() <= at ? off : off >= at + inserted ? off - inserted : ~0ull;
    auto it = old_chunks.find(old_off);
    // The order matters: memcmp may run only once the offset is known to be that of an old chunk
    // of the same length, otherwise it could read past old_data.
    bool installed = it != old_chunks.end() && it->second == b.size() &&
                     std::memcmp(old_data.data() + old_off, b.data(), b.size()) == 0;
    if (!installed) ++to_download;
  });
  // A chunk with inserted bytes is never found, hence at least one. The upper bound holds only if
  // the new cuts fall back into step with the old ones soon after the insertion.
  EXPECT_GE(to_download, 1);
  EXPECT_LE(to_download, 3);
}

namespace {

std::vector<std::uint64_t> sequential_lengths(std::string_view data) {
  std::vector<std::uint64_t> out;
  chunk::cut_bytes(bytes_of(data), [&](std::uint64_t, std::span<const std::uint8_t> b) { out.push_back(b.size()); });
  return out;
}

}  // namespace

// Speculative cutting in segments, confirmed segment by segment, against the
// one-thread chunker: on random data, on stretches without a cut point (where
// speculative runs never meet the true one unless the segment size lines
// them up), on inputs shorter than a chunk or a segment, and with segments
// that begin exactly on, just before and just after a true cut.
TEST(ParallelCutting, GivesTheSequentialCutsWhateverTheSegmentsAndThreads) {
  const std::string random = random_bytes(12 << 20, 11);
  const std::string flat(13 << 20, '\0');
  const std::string mixed = random_bytes(3 << 20, 12) + std::string(9 << 20, 'z') + random_bytes(5 << 20, 13) +
                            std::string(chunk::MAX_SIZE + 1, 'q') + random_bytes(700'000, 14);
  const std::vector<std::uint64_t> random_cuts = sequential_lengths(random);
  // Offsets of the first two cuts. Used as segment sizes, they let the second segment start
  // exactly on a cut, one byte before it or one byte after it.
  const std::size_t first_cut = random_cuts.at(0), second_cut = first_cut + random_cuts.at(1);
  const std::vector<std::uint64_t> flat_cuts = sequential_lengths(flat), mixed_cuts = sequential_lengths(mixed);
  // Segments far shorter than a chunk each cut a whole chunk or more: kept to
  // a short input.
  const std::string_view head = std::string_view(random).substr(0, 3 << 20);
  const std::vector<std::uint64_t> head_cuts = sequential_lengths(head);
  struct Case {
    const char* what;
    std::string_view data;
    std::size_t segment;
    unsigned threads;
    // Like `data`, this refers to a local above and copies nothing, so those strings and vectors
    // must outlive the table.
    const std::vector<std::uint64_t>& expected;
  };
  // MIN_SIZE / 3 is 87,381 bytes, which splits the 3 MiB of `head` into 36 full segments and one
  // of 12 bytes. Every chunk but the last then touches at least four segments.
  const Case cases[] = {
      {"random, default segments", random, chunk::CUT_SEGMENT, 4, random_cuts},
      {"random, one thread", random, (1 << 20) + 7, 1, random_cuts},
      {"random, odd segments", random, (1 << 20) + 7, 8, random_cuts},
      {"random, segments shorter than the shortest chunk", head, chunk::MIN_SIZE / 3, 5, head_cuts},
      {"random, segments of the longest chunk", random, chunk::MAX_SIZE, 3, random_cuts},
      {"random, a segment starts on a true cut", random, first_cut, 4, random_cuts},
      {"random, a segment starts just before a true cut", random, second_cut - 1, 4, random_cuts},
      {"random, a segment starts just after a true cut", random, first_cut + 1, 4, random_cuts},
      {"no cut point, segments not lined up", flat, 3 * (1 << 20) + 1, 4, flat_cuts},
      {"no cut point, segments lined up", flat, chunk::MAX_SIZE, 4, flat_cuts},
      {"no cut point, segments shorter than a chunk", flat, (1 << 20) + 3, 6, flat_cuts},
      {"mixed stretches", mixed, (2 << 20) + 3, 8, mixed_cuts},
      {"mixed stretches, default segments", mixed, chunk::CUT_SEGMENT, 8, mixed_cuts},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(chunk::cut_lengths(bytes_of(c.data), c.threads, c.segment), c.expected) << c.what;
  }
  for (std::size_t n : {std::size_t{0}, std::size_t{1}, chunk::MIN_SIZE, chunk::MIN_SIZE + 1, chunk::MAX_SIZE,
                        chunk::MAX_SIZE + 1}) {
    const std::string tiny = random.substr(0, n);
    // With segments of 100,003 bytes even an input of 262,145 bytes, a single chunk, covers three
    // segments.
    for (std::size_t segment : {std::size_t{100'003}, chunk::MIN_SIZE, chunk::CUT_SEGMENT}) {
      EXPECT_EQ(chunk::cut_lengths(bytes_of(tiny), 4, segment), sequential_lengths(tiny))
          << n << " bytes, segments of " << segment;
    }
  }
}

// The whole index against cutting each file alone and naming its chunks: a
// file longer than one batch (its chunks continue across batches), runs
// without cut points across a batch edge, files read in pieces and files read
// whole, several in one batch, and empty ones.
TEST(Index, MatchesCuttingEachFileAloneAcrossBatches) {
  TempDir dir;
  const fs::path& d = dir.path();
  // This file is INDEX_BATCH + 10 MiB long and comes first in the scan, so its zeros run from 3
  // MiB before the end of the first batch to 4 MiB past it.
  write_bytes(d / "a-big", random_bytes(chunk::INDEX_BATCH - (3 << 20), 21) + std::string(7 << 20, '\0') +
                               random_bytes(6 << 20, 22));
  write_bytes(d / "b-empty", "");
  write_bytes(d / "c-mid", random_bytes((5 << 20) + 3, 23));
  for (int i = 0; i < 5; ++i) write_bytes(d / ("d-small-" + std::to_string(i)), random_bytes(1000 + 300'000 * i, 30 + i));
  write_bytes(d / "e-flat", std::string((9 << 20) + 5, 'x'));
  write_bytes(d / "f-last", random_bytes(3 << 20, 40));
  auto files = chunk::scan_files(d);
  ASSERT_TRUE(files);

  chunk::ChunkIndex expected;
  std::uint64_t total = 0;
  for (const chunk::LocalFile& f : *files) {
    auto r = chunk::cut_file(f.path, [&](std::uint64_t off, std::span<const std::uint8_t> b) {
      // try_emplace keeps the first place of a name that comes again, as the equal maximal chunks
      // of `e-flat` do. Overwriting would keep the last place and disagree with the index.
      expected.try_emplace(chunk::hash_bytes(b), chunk::ChunkLocation{f.path, off, b.size()});
    });
    ASSERT_TRUE(r);
    total += f.size;
  }
  std::uint64_t last_done = 0;
  auto index = chunk::index_files(*files, [&](std::uint64_t done, std::uint64_t) { last_done = done; });
  ASSERT_TRUE(index) << index.error().message();
  EXPECT_EQ(last_done, total);
  // Equal sizes, together with the lookup of every expected name, show that the index holds
  // nothing extra.
  ASSERT_EQ(index->size(), expected.size());
  for (const auto& [name, loc] : expected) {
    auto it = index->find(name);
    ASSERT_NE(it, index->end()) << loc.path << " at " << loc.offset;
    EXPECT_EQ(it->second.path, loc.path) << name;
    EXPECT_EQ(it->second.offset, loc.offset) << name;
    EXPECT_EQ(it->second.len, loc.len) << name;
  }
}

TEST(ChunkNames, Blake3NamesAgreeWithB3sum) {
  TempDir dir;
  // The sizes around 1,024 straddle the input chunk of BLAKE3: up to 1,024 bytes there is one
  // leaf, at 1,025 a second leaf and a parent node.
  for (std::size_t n : {0, 1, 1023, 1024, 1025, 65'537, 9 << 20}) {
    std::string data = random_bytes(n, n + 5);
    fs::path f = dir.path() / ("f" + std::to_string(n));
    write_bytes(f, data);
    std::string cmd = "b3sum --no-names '" + f.string() + "'";
    FILE* p = ::popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char out[128] = {};
    ASSERT_NE(std::fgets(out, sizeof out, p), nullptr) << "b3sum missing?";
    ASSERT_EQ(::pclose(p), 0);
    std::string expected(out, 64);
    EXPECT_EQ(name_of(data), expected) << n;
    auto whole = chunk::hash_file(f);
    ASSERT_TRUE(whole);
    EXPECT_EQ(*whole, expected) << n;
  }
  auto missing = chunk::hash_file(dir.path() / "gone");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), (dir.path() / "gone").string() + ": No such file or directory");
  auto directory = chunk::hash_file(dir.path());
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error().message(), "Is a directory");
}

TEST(Scan, ListsRegularFilesDepthFirstInComponentOrderSkippingLinksAndUpdateFiles) {
  TempDir dir;
  const fs::path& d = dir.path();
  write_bytes(d / "a" / "b.bin", "12");
  write_bytes(d / "a" / "c" / "d", "123");
  // This name tells two orders apart: as plain strings `a.b` sorts before `a/b.bin`, because the
  // dot comes before the slash, but by components `a` comes before `a.b`.
  write_bytes(d / "a.b", "1");
  write_bytes(d / "z", "");
  write_bytes(d / "x.kelvo-new.txt", "4444");
  // Never listed: the updater's own files, in any directory, and whatever a link leads to.
  write_bytes(d / ".kelvo-recipe.json", "{}");
  write_bytes(d / "a" / ".kelvo-recipe.json", "{}");
  write_bytes(d / "x.kelvo-new", "n");
  write_bytes(d / "a" / "y.kelvo-old", "o");
  fs::path outside = d.parent_path() / (d.filename().string() + "-outside");
  write_bytes(outside / "secret", "s");
  fs::create_directory_symlink(outside, d / "linked-dir");
  fs::create_symlink(d / "a.b", d / "linked-file");
  // A pipe is not a regular file, and opening one to read would block until a writer came.
  ASSERT_EQ(::mkfifo((d / "pipe").c_str(), 0644), 0);

  auto files = chunk::scan_files(d);
  // Removed before the assertion, which would otherwise leave the directory behind when it ends
  // the test.
  fs::remove_all(outside);
  ASSERT_TRUE(files) << files.error().message();
  std::vector<chunk::LocalFile> expected = {
      {d / "a" / "b.bin", 2}, {d / "a" / "c" / "d", 3}, {d / "a.b", 1}, {d / "x.kelvo-new.txt", 4}, {d / "z", 0}};
  EXPECT_EQ(*files, expected);

  auto none = chunk::scan_files(d / "missing");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST(Index, FirstPlaceOfEachChunkWinsAndProgressCoversEveryByte) {
  TempDir dir;
  std::string same = random_bytes(3 << 20, 9);
  write_bytes(dir.path() / "b" / "copy", same);
  write_bytes(dir.path() / "a", same);
  write_bytes(dir.path() / "empty", "");
  // Two maximal chunks of equal bytes in one file.
  write_bytes(dir.path() / "zeros", std::string(9 << 20, '\0'));
  auto files = chunk::scan_files(dir.path());
  ASSERT_TRUE(files);
  std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;
  auto index = chunk::index_files(*files, [&](std::uint64_t done, std::uint64_t total) { calls.emplace_back(done, total); });
  ASSERT_TRUE(index) << index.error().message();

  for (const Cut& c : cut_memory(same)) {
    ASSERT_TRUE(index->contains(c.name));
    const auto& loc = index->at(c.name);
    // `a` is scanned before `b/copy`, so it wins even though `b/copy` was written first.
    EXPECT_EQ(loc.path, dir.path() / "a");
    EXPECT_EQ(loc.offset, c.offset);
    EXPECT_EQ(loc.len, c.len);
  }
  const auto& zero = index->at(name_of(std::string(chunk::MAX_SIZE, '\0')));
  EXPECT_EQ(zero.path, dir.path() / "zeros");
  EXPECT_EQ(zero.offset, 0u);
  // The copy and the empty file add no names. The 9 MiB of zeros add two: one shared by both
  // maximal chunks and one for the shorter rest.
  EXPECT_EQ(index->size(), cut_memory(same).size() + 2);

  // 3 + 3 + 9 = 15 MiB: progress counts the bytes of every file, repeated content included.
  const std::uint64_t total = 2 * same.size() + (9u << 20);
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back(), std::make_pair(total, total));
  // Strictly increasing, so a step that adds no bytes, such as one for the empty file alone, must
  // not be reported.
  for (std::size_t i = 1; i < calls.size(); ++i) EXPECT_GT(calls[i].first, calls[i - 1].first);

  calls.clear();
  auto empty = chunk::index_files({}, [&](std::uint64_t done, std::uint64_t total) { calls.emplace_back(done, total); });
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  EXPECT_TRUE(calls.empty());

  // A file that vanished after the scan fails the whole index; it is not skipped.
  auto gone = chunk::index_files({{dir.path() / "gone", 5}}, {});
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message(), (dir.path() / "gone").string() + ": No such file or directory");
}

TEST(Plan, CountsRebuildsDownloadsReuseAndStaleFiles) {
  TempDir dir;
  const fs::path& d = dir.path();
  std::string current = "already here";
  std::string changed = random_bytes(600'000, 1);
  write_bytes(d / "current", current);
  write_bytes(d / "changed", changed);
  write_bytes(d / "old-only", "x");
  auto files = chunk::scan_files(d);
  ASSERT_TRUE(files);
  auto index = chunk::index_files(*files, {});
  ASSERT_TRUE(index);

  const std::string fresh(64, 'e');  // named three times, installed nowhere
  const std::string other(64, 'f');
  const std::string installed = name_of(current);
  update::Recipe r;
  r.files.push_back({"current", current.size(), name_of(current), false, {{installed, current.size()}}});
  r.files.push_back({"changed", 11, std::string(64, '1'), false, {{installed, current.size()}, {fresh, 100}}});
  // plan goes by chunk lengths, not by the file sizes 11 and 5. `current` matches and counts for
  // nothing. `fresh` and `other` are downloaded once each, 100 + 7 = 107 bytes. The installed
  // chunk in `changed` gives 12 reused bytes, and the two further uses of `fresh` give 200. Two
  // files are rebuilt.
  r.files.push_back({"new/one", 5, std::string(64, '2'), false, {{fresh, 100}, {other, 7}, {fresh, 100}}});

  // No saved recipe: nothing is stale.
  EXPECT_EQ(chunk::plan(r, d, *index), (chunk::Plan{107, 12 + 200, 2, 0}));

  update::Recipe previous = r;
  previous.files.push_back({"old-only", 1, std::string(64, '3'), false, {}});
  previous.files.push_back({"old-missing", 1, std::string(64, '4'), false, {}});
  ASSERT_TRUE(previous.save_local(d));
  // A file is stale when the saved recipe lists it, the new one does not, and it is on disk.
  // `old-missing` fails the last condition; before save_local, `old-only` failed the first.
  EXPECT_EQ(chunk::stale_files(r, d), std::vector<fs::path>{d / "old-only"});
  EXPECT_EQ(chunk::plan(r, d, *index).files_to_remove, 1u);

  // Same size, other bytes: not current; other size: not current.
  update::FileRecipe same_size{"current", current.size(), std::string(64, '0'), false, {}};
  EXPECT_FALSE(chunk::is_current(d, same_size));
  update::FileRecipe other_size{"current", current.size() + 1, name_of(current), false, {}};
  EXPECT_FALSE(chunk::is_current(d, other_size));
  EXPECT_TRUE(chunk::is_current(d, r.files[0]));
  EXPECT_FALSE(chunk::is_current(d, r.files[2]));
}
