/*
 * Tests the counter-mode cipher, the bundle reader and the zstd wrapper. The cipher is compared
 * with single AES blocks from nettle, and its step widths are compared with one another. The
 * bundle tests write a file into a temporary directory, open it and compare contents, listings or
 * exact error texts. Bundles come either from the packing helper, which produces well-formed
 * files, or from a RawBundle whose header, entries or stored index a test can set to wrong values.
 * A damaged header or index fails at open, while a damaged entry lets the bundle open and fails
 * when that entry is read.
 */
#include <nettle/aes.h>

#include <atomic>
#include <random>
#include <thread>

#include "test_util.hpp"

namespace {

using namespace vfs_test;

// Bytes 00, 01, 02 up to 1f, the key of the published AES-256 example that the first test relies
// on; other values would break its expected ciphertext.
vfs::Key sequential_key() {
  vfs::Key k{};
  for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(i);
  return k;
}

// One AES-256 block, straight from nettle, as the reference keystream.
std::array<std::uint8_t, 16> aes_block(const vfs::Key& key, const std::array<std::uint8_t, 16>& in) {
  // The context holds the expanded key schedule and is built anew in this call, so calls with
  // different keys cannot affect one another.
  aes256_ctx ctx;
  aes256_set_encrypt_key(&ctx, key.data());
  std::array<std::uint8_t, 16> out{};
  aes256_encrypt(&ctx, 16, out.data(), in.data());
  return out;
}

// The fixed seed gives the same bytes on each run, because the standard defines the output of
// mt19937; a failure can therefore be repeated. The cast keeps the low eight bits of each 32-bit
// number.
vfs::Bytes random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  vfs::Bytes b(n);
  for (auto& x : b) x = static_cast<std::uint8_t>(rng());
  return b;
}

// ---- counter mode -------------------------------------------------------------

TEST(AesCtr, FirstBlockIsThePublishedAesBlockAnd17thByteStartsTheSecond) {
  // With the initial value 00 11 22 .. ff, block 0's counter block is the
  // published AES-256 example plaintext, so zero data turns into its ciphertext.
  vfs::Key key = sequential_key();
  vfs::Iv iv{};
  // 0x11 * 15 is 255, so the largest product still fits in a byte.
  for (std::size_t i = 0; i < 16; ++i) iv[i] = static_cast<std::uint8_t>(0x11 * i);
  // Counter mode XORs the keystream into the data, so zeros come out as the bare keystream.
  // Seventeen bytes are one whole block and the first byte of the next.
  vfs::Bytes data(17, 0);
  vfs::aes256_ctr(key, iv, data);
  const std::uint8_t expected[16] = {0x8e, 0xa2, 0xb7, 0xca, 0x51, 0x67, 0x45, 0xbf,
                                     0xea, 0xfc, 0x49, 0x90, 0x4b, 0x49, 0x60, 0x89};
  EXPECT_TRUE(std::equal(expected, expected + 16, data.begin()));
  // Block 1: the low counter byte 0x00 becomes 0x01, nothing else changes.
  std::array<std::uint8_t, 16> block1{};
  std::copy(iv.begin(), iv.end(), block1.begin());
  block1[0] = 0x01;
  EXPECT_EQ(data[16], aes_block(key, block1)[0]);
}

TEST(AesCtr, CounterWrapsWithoutCarryingIntoTheFixedPart) {
  vfs::Key key = sequential_key();
  vfs::Iv iv{};
  // Bytes 0 to 7 are the counter, lowest byte first, and all ones is its largest value, so the
  // next block has counter 0. Bytes 8 to 15 are the fixed part, a8 to af; a carry out of the
  // counter would turn a8 into a9.
  for (std::size_t i = 0; i < 8; ++i) iv[i] = 0xff;
  for (std::size_t i = 8; i < 16; ++i) iv[i] = static_cast<std::uint8_t>(0xa0 + i);
  vfs::Bytes data(32, 0);
  vfs::aes256_ctr(key, iv, data);
  std::array<std::uint8_t, 16> block0{}, block1{};
  std::copy(iv.begin(), iv.end(), block0.begin());
  std::copy(iv.begin() + 8, iv.end(), block1.begin() + 8);  // counter 0, fixed part unchanged
  auto k0 = aes_block(key, block0), k1 = aes_block(key, block1);
  EXPECT_TRUE(std::equal(k0.begin(), k0.end(), data.begin()));
  EXPECT_TRUE(std::equal(k1.begin(), k1.end(), data.begin() + 16));
}

TEST(AesCtr, EveryStepWidthGivesTheSameStreamAndTwiceIsIdentity) {
  vfs::Key key = sequential_key();
  vfs::Iv iv{};
  iv[0] = 0xf0;  // crosses a wrap of the low byte inside the run
  iv[15] = 0x42;
  // The lengths lie on both sides of 16, 64 and 128 bytes, that is one, four and eight blocks, so
  // the wide steps also meet leftovers: 4099 is 32 steps of 128 bytes and 3 more. Starting at
  // 0xf0, the low counter byte wraps after 16 blocks, or 256 bytes, which the two longest lengths
  // pass.
  for (std::size_t len : {0u, 1u, 15u, 16u, 17u, 63u, 64u, 65u, 127u, 128u, 129u, 1000u, 4099u}) {
    vfs::Bytes plain = random_bytes(len, static_cast<unsigned>(len));
    vfs::Bytes one = plain;
    // One block at a time is the reference that the wider steps must match.
    vfs::detail::aes256_ctr_blocks(key, iv, one, 1);
    for (std::size_t width : {4u, 8u}) {
      vfs::Bytes wide = plain;
      vfs::detail::aes256_ctr_blocks(key, iv, wide, width);
      EXPECT_EQ(wide, one) << "length " << len << " width " << width;
    }
    // XOR with the same stream undoes itself. Going back through the public function also ties it
    // to the block-wise one that encrypted the data.
    vfs::Bytes twice = one;
    vfs::aes256_ctr(key, iv, twice);
    EXPECT_EQ(twice, plain) << "length " << len;
  }
}

// ---- bundles written by kbundle -----------------------------------------------

std::vector<kbundle::FileEntry> sample_files() {
  // Thousands of nearly equal lines compress well, whereas the random noise file does not. The set
  // also has an empty file, nested directories and a file at the root. The read_dir test spells
  // out its listings, so a changed name here must be changed there too.
  std::string text;
  for (int i = 0; i < 3000; ++i) text += "riga " + std::to_string(i) + " di un file comprimibile\n";
  return {
      {"assets/a.txt", bytes_of("hello")},
      {"assets/empty.bin", {}},
      {"assets/sub/noise.bin", random_bytes(50'000, 7)},
      {"assets/sub/text.txt", bytes_of(text)},
      {"assets/sub/deeper/x.json", bytes_of("{\"k\": 1}")},
      {"top.txt", bytes_of("root file")},
  };
}

void expect_reads_back(const vfs::Bundle& b, const std::vector<kbundle::FileEntry>& files) {
  // The count matches because no key occurs twice in the list; a repeated key would be counted
  // once.
  EXPECT_EQ(b.len(), files.size());
  for (const auto& f : files) {
    auto got = b.read(f.key);
    // A failed ASSERT leaves this helper but not the calling test, which goes on with its next
    // check.
    ASSERT_TRUE(got.has_value()) << f.key << ": " << got.error().chain();
    EXPECT_EQ(*got, f.content) << f.key;
  }
}

TEST(Bundle, PlainAndEncryptedBundlesReadBackByteForByte) {
  TempDir dir;
  auto files = sample_files();
  put(dir / "plain.bundle", packed(files));
  vfs::Key key = sequential_key();
  put(dir / "enc.bundle", packed(files, key));

  auto plain = vfs::Bundle::open(dir / "plain.bundle", std::nullopt);
  ASSERT_TRUE(plain.has_value()) << plain.error().chain();
  EXPECT_FALSE(plain->encrypted());
  expect_reads_back(*plain, files);
  // The text compresses, the noise is stored as it is.
  EXPECT_TRUE(plain->entry("assets/sub/text.txt")->compressed);
  EXPECT_FALSE(plain->entry("assets/sub/noise.bin")->compressed);

  auto enc = vfs::Bundle::open(dir / "enc.bundle", key);
  ASSERT_TRUE(enc.has_value()) << enc.error().chain();
  EXPECT_TRUE(enc->encrypted());
  expect_reads_back(*enc, files);
  EXPECT_EQ(enc->path(), dir / "enc.bundle");

  // A plain bundle opened with a key reads without decrypting.
  auto plain_keyed = vfs::Bundle::open(dir / "plain.bundle", key);
  ASSERT_TRUE(plain_keyed.has_value());
  EXPECT_FALSE(plain_keyed->encrypted());
  expect_reads_back(*plain_keyed, files);
}

TEST(Bundle, ReadDirListsChildrenInByteOrder) {
  TempDir dir;
  put(dir / "b.bundle", packed(sample_files()));
  auto b = vfs::Bundle::open(dir / "b.bundle", std::nullopt);
  ASSERT_TRUE(b.has_value());
  using P = std::vector<fs::path>;
  // Listings give whole paths from the bundle's root, not bare names. Directories have no entry of
  // their own: "assets/sub/deeper" appears because a key lies below it.
  EXPECT_EQ(b->read_dir(""), (P{"assets", "top.txt"}));
  EXPECT_EQ(b->read_dir("assets"), (P{"assets/a.txt", "assets/empty.bin", "assets/sub"}));
  EXPECT_EQ(b->read_dir("assets/sub"), (P{"assets/sub/deeper", "assets/sub/noise.bin", "assets/sub/text.txt"}));
  // A file and an unknown name both give nullopt, which is different from an empty listing.
  EXPECT_EQ(b->read_dir("assets/a.txt"), std::nullopt);
  EXPECT_EQ(b->read_dir("nothing"), std::nullopt);
  EXPECT_EQ(b->keys().front(), "assets/a.txt");
}

TEST(Bundle, EncryptedBundleNeedsTheRightKey) {
  TempDir dir;
  fs::path p = dir / "enc.bundle";
  put(p, packed(sample_files(), sequential_key()));
  auto none = vfs::Bundle::open(p, std::nullopt);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().message(), p.string() + " è cifrato ma non è stata fornita una chiave");
  vfs::Key wrong = sequential_key();
  // Changes one bit of the last key byte, 1f to 1e. Counter mode carries no check of its own, so
  // decryption yields garbage and the mistake shows up when the index is unpacked.
  wrong[31] ^= 1;
  auto bad = vfs::Bundle::open(p, wrong);
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().message().starts_with("indice illeggibile (chiave sbagliata?): ")) << bad.error().message();
}

// ---- open errors --------------------------------------------------------------

std::string open_error(const vfs::Bytes& file) {
  // Returns the whole error chain, or a marker if the bundle opens, so a case that opens against
  // expectation fails with a readable difference. The text is copied out before the temporary
  // directory goes away.
  TempDir dir;
  put(dir / "x.bundle", file);
  auto b = vfs::Bundle::open(dir / "x.bundle", std::nullopt);
  return b ? std::string("<opened>") : b.error().chain();
}

TEST(Bundle, OpenErrorTexts) {
  RawBundle good;
  good.data = bytes_of("abc");
  // The numbers are the offset, the stored length, the length after unpacking and the compressed
  // flag. Data starts at 56, right after the header, so "abc" takes bytes 56 to 58.
  good.entries = {{"assets/a", 56, 3, 3, 0, {}}};
  const vfs::Bytes ok = good.build();
  // The unchanged bundle must open, or the cases below could fail for a reason other than the one
  // they change.
  ASSERT_EQ(open_error(ok), "<opened>");

  // Works on a copy of the good bundle, so changes do not pile up from case to case.
  auto with = [&](auto change) {
    RawBundle r = good;
    change(r);
    return r.build();
  };
  vfs::Bytes bad_magic = ok;
  bad_magic[0] = 'X';
  vfs::Bytes index_cut = ok;  // the index now reaches past the end of the file
  index_cut.pop_back();

  struct Case {
    const char* what;
    vfs::Bytes file;
    std::string expected;  // the whole text, or its start when it ends with "*"
  };
  std::vector<Case> cases = {
      {"empty file", {}, "bundle troncato"},
      {"55 bytes", vfs::Bytes(ok.begin(), ok.begin() + 55), "bundle troncato"},
      {"bad magic", bad_magic, "non è un bundle Kelvo Dawn (magic errato)"},
      {"version 1", with([](RawBundle& r) { r.header.version = 1; }), "versione bundle 1, attesa 2"},
      {"version 3", with([](RawBundle& r) { r.header.version = 3; }), "versione bundle 3, attesa 2"},
      {"index cut short", index_cut, "bundle troncato"},
      {"index length beyond any file",
       with([](RawBundle& r) {
         // 56 + 2^62 still fits in 64 bits; the end is merely far beyond the file.
         r.header.index_offset = 56;
         r.header.index_len = std::uint64_t{1} << 62;
       }),
       "bundle troncato"},
      {"index offset wraps",
       with([](RawBundle& r) {
         // The sum of offset and length wraps: 2^64 - 1 plus 2 gives 1, which looks like a
         // position inside the file. A bounds check on the plain sum would let this through.
         r.header.index_offset = ~std::uint64_t{0};
         r.header.index_len = 2;
       }),
       "bundle troncato"},
      {"no index at all", with([](RawBundle& r) { r.stored_index = vfs::Bytes{}; }),
       "indice illeggibile (chiave sbagliata?): *"},
      {"index not zstd", with([](RawBundle& r) { r.stored_index = bytes_of("not zstd data"); }),
       "indice illeggibile (chiave sbagliata?): *"},
      {"compressed byte 2", with([](RawBundle& r) { r.entries[0].compressed = 2; }),
       "indice malformato (chiave sbagliata?): Found a bool that wasn't 0 or 1"},
      {"index ends inside an entry",
       with([](RawBundle& r) {
         // The cut is made before compression, so unpacking succeeds and the error has to come
         // from the index decoder.
         vfs::Bytes idx = kbundle::encode_index(r.entries);
         r.stored_index = vfs::zstd_compress(vfs::Bytes(idx.begin(), idx.end() - 5), 3);
       }),
       "indice malformato (chiave sbagliata?): Hit the end of buffer, expected more data"},
      {"path not UTF-8", with([](RawBundle& r) { r.entries[0].path = "assets/\xff"; }),
       "indice malformato (chiave sbagliata?): Tried to parse invalid utf-8"},
  };
  for (const Case& c : cases) {
    std::string got = open_error(c.file);
    std::string want = c.expected;
    if (want.ends_with('*')) {
      // The starred texts end in a detail from a lower layer, so the test pins the start and
      // requires that something follows it.
      want.pop_back();
      EXPECT_TRUE(got.starts_with(want) && got.size() > want.size()) << c.what << ": " << got;
    } else {
      EXPECT_EQ(got, want) << c.what;
    }
  }
}

TEST(Bundle, OpenOfAMissingFileNamesPathAndSystemError) {
  TempDir dir;
  fs::path p = dir / "none.bundle";
  auto b = vfs::Bundle::open(p, std::nullopt);
  ASSERT_FALSE(b.has_value());
  // The system's own text is looked up at run time because its wording differs between platforms.
  EXPECT_EQ(b.error().message(), "apertura bundle " + p.string() + ": " + std::generic_category().message(ENOENT));
}

TEST(Bundle, HugeDeclaredIndexCountDoesNotAllocateAhead) {
  // A count of 2^62 entries in a few bytes: decoding fails at the end of the
  // data instead of reserving room for the declared count.
  codec::Writer w;
  w.length(std::uint64_t{1} << 62);
  RawBundle r;
  // Compressed properly, so the index gets through zstd and the decoder really meets the huge
  // count.
  r.stored_index = vfs::zstd_compress(w.data(), 3);
  EXPECT_EQ(open_error(r.build()), "indice malformato (chiave sbagliata?): Hit the end of buffer, expected more data");
}

// ---- read errors --------------------------------------------------------------

TEST(Bundle, ReadErrorTextsAndKinds) {
  TempDir dir;
  const vfs::Bytes text = bytes_of(std::string(3000, 'k'));
  const vfs::Bytes z = vfs::zstd_compress(text, 3);
  RawBundle r;
  r.data = z;
  // The three raw bytes sit directly behind the zstd frame, hence roff is 56 plus the frame's
  // length.
  r.data.insert(r.data.end(), {'r', 'a', 'w'});
  const std::uint64_t zoff = 56, roff = 56 + z.size();
  // Open accepts all of these, even ranges outside the file, since a range is checked when its
  // entry is read. "wraps" ends at 2^64 - 1 + 2, which overflows to 1. "empty" reads as no bytes,
  // while "zempty" fails because an empty input holds no zstd frame.
  r.entries = {
      {"ok/z", zoff, z.size(), text.size(), 1, {}},
      {"ok/raw", roff, 3, 3, 0, {}},
      {"empty", 0, 0, 0, 0, {}},
      {"dup", roff, 1, 1, 0, {}},
      {"dup", roff, 3, 3, 0, {}},  // the later entry wins
      {"short", roff, 3, 2, 0, {}},
      {"zsize", zoff, z.size(), 10, 1, {}},
      {"zempty", roff, 0, 0, 1, {}},
      {"zbad", roff, 3, 3, 1, {}},
      {"past", roff, 1000, 1000, 0, {}},
      {"wraps", ~std::uint64_t{0}, 2, 2, 0, {}},
  };
  put(dir / "b.bundle", r.build());
  auto b = vfs::Bundle::open(dir / "b.bundle", std::nullopt);
  ASSERT_TRUE(b.has_value()) << b.error().chain();
  EXPECT_EQ(b->len(), 10u);  // "dup" counts once

  EXPECT_EQ(b->read("ok/z").value(), text);
  EXPECT_EQ(text_of(b->read("ok/raw").value()), "raw");
  EXPECT_TRUE(b->read("empty").value().empty());
  EXPECT_EQ(text_of(b->read("dup").value()), "raw");

  auto missing = b->read("assets/none.png");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().is_not_found());
  EXPECT_EQ(missing.error().message(), "assets/none.png");

  struct Case {
    const char* key;
    std::string expected;  // ends with "*": its start
  };
  for (const Case& c : std::vector<Case>{
           {"short", "short: 3 byte letti, 2 attesi (bundle corrotto o chiave sbagliata)"},
           {"zsize", "zsize: 3000 byte letti, 10 attesi (bundle corrotto o chiave sbagliata)"},
           {"zempty", "zempty: zstd *"},
           {"zbad", "zbad: zstd *"},
           {"past", "past: bundle troncato"},
           {"wraps", "wraps: bundle troncato"},
       }) {
    auto got = b->read(c.key);
    ASSERT_FALSE(got.has_value()) << c.key;
    // Damage must not look like absence: a mount turns to the disk for missing keys, and would
    // otherwise hide a corrupt entry behind a disk copy.
    EXPECT_FALSE(got.error().is_not_found()) << c.key;
    std::string want = c.expected, msg = got.error().message();
    if (want.ends_with('*')) {
      want.pop_back();
      EXPECT_TRUE(msg.starts_with(want) && msg.size() > want.size()) << c.key << ": " << msg;
    } else {
      EXPECT_EQ(msg, want);
    }
  }
}

TEST(Bundle, ConcatenatedFramesInAnEntry) {
  TempDir dir;
  // Two complete zstd frames back to back, 6 + 6 = 12 bytes unpacked. A reader that stopped after
  // the first frame would return just "first ".
  vfs::Bytes a = vfs::zstd_compress(bytes_of("first "), 3), b2 = vfs::zstd_compress(bytes_of("second"), 3);
  RawBundle r;
  r.data = a;
  r.data.insert(r.data.end(), b2.begin(), b2.end());
  r.entries = {{"two", 56, r.data.size(), 12, 1, {}}};
  put(dir / "b.bundle", r.build());
  auto b = vfs::Bundle::open(dir / "b.bundle", std::nullopt);
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ(text_of(b->read("two").value()), "first second");
}

TEST(Bundle, ConcurrentReadsOfOneBundle) {
  TempDir dir;
  auto files = sample_files();
  put(dir / "enc.bundle", packed(files, sequential_key()));
  auto b = vfs::Bundle::open(dir / "enc.bundle", sequential_key());
  ASSERT_TRUE(b.has_value());
  std::vector<std::thread> threads;
  // The threads count mismatches instead of using test macros, and the total is checked once all
  // have been joined. They make 4 * 20 * 6 = 480 reads with no lock around them, so read must bear
  // concurrent calls on one bundle.
  std::atomic<int> bad{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20; ++i) {
        for (const auto& f : files) {
          auto got = b->read(f.key);
          if (!got || *got != f.content) ++bad;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(bad.load(), 0);
}

TEST(Zstd, StreamErrors) {
  // Empty input is an error, not an empty result.
  EXPECT_FALSE(vfs::zstd_decompress({}).has_value());
  vfs::Bytes z = vfs::zstd_compress(bytes_of(std::string(10000, 'q')), 3);
  // Without its last three bytes the frame is incomplete; the call must fail rather than hand back
  // what it had unpacked.
  vfs::Bytes cut(z.begin(), z.end() - 3);
  auto r = vfs::zstd_decompress(cut);
  ASSERT_FALSE(r.has_value());
  EXPECT_FALSE(r.error().message().empty());
  // Keeping less than the stream holds still counts all of it.
  vfs::Bytes out;
  // The limit caps what is kept, not what is counted, so a caller can report the true length of a
  // stream that is longer than declared.
  auto n = vfs::zstd_decompress_into(z, out, 100);
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(*n, 10000u);
  EXPECT_EQ(out.size(), 100u);
}

}  // namespace
