// The whole-file read through the mount and the world file envelope. The mount
// is built once per process and moves the current directory, so each case runs
// in a forked child started in its own prepared installation.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "kelvo/base/file.hpp"
#include "kelvo/core/read_file.hpp"
#include "kelvo/core/tile_format.hpp"
#include "kelvo/testing/bundle.hpp"
#include "kelvo/testing/temp_dir.hpp"
#include "kelvo/vfs/zstd.hpp"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

struct Tile {
  std::uint32_t size = 0;
  std::vector<std::int16_t> heights;
  std::string name;
  // Fields are encoded in this order, so a record opens with the size varint, which the
  // damaged-varint case relies on.
  KELVO_CODEC_FIELDS(size, heights, name)
  friend bool operator==(const Tile&, const Tile&) = default;
};

const Tile SAMPLE{3, {-5, 0, 700, 32767, -32768, 12, 1, 2, 3}, "tx_ty"};

Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Holds one temporary installation root: put and bundle fill it from the parent, then in_child
// runs code inside it. Files stay on disk between children, so a later child sees what an earlier
// one changed.
class Installation {
 public:
  void put(const fs::path& rel, const Bytes& b) const {
    fs::create_directories((root_ / rel).parent_path());
    ASSERT_TRUE(kelvo::write_file_atomic(root_ / rel, b, {.mode = std::nullopt, .sync = false}).has_value());
  }
  void bundle(const std::vector<kbundle::FileEntry>& files) const {
    auto r = kelvo::testing::write_bundle(root_ / "assets.bundle", files);
    ASSERT_TRUE(r.has_value()) << r.error().chain();
  }
  // Runs `body` in a forked child whose current directory is the root; the
  // body returns "" on success or what went wrong.
  std::string in_child(const std::function<std::string()>& body) const {
    int fds[2];
    if (::pipe(fds) != 0) return "pipe";
    pid_t pid = ::fork();
    // The child has its own copy of memory, so a failed gtest check in it would not reach the
    // parent; the text sent through the pipe is the whole result. It leaves through _exit, which
    // skips the destructors and exit handlers copied from the parent.
    if (pid == 0) {
      ::close(fds[0]);
      std::string out = ::chdir(root_.c_str()) == 0 ? body() : "chdir";
      // A written "ok" tells success apart from a child that crashed before writing, which leaves
      // the pipe empty.
      if (out.empty()) out = "ok";
      (void)!::write(fds[1], out.data(), out.size());
      ::_exit(0);
    }
    ::close(fds[1]);
    std::string got;
    char buf[4096];
    // The loop ends at end of file, which comes only once each write end is closed, the parent's
    // own included. Reading before waitpid also keeps a message longer than the pipe buffer from
    // blocking both processes.
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return got == "ok" ? "" : got.empty() ? "child died" : got;
  }

 private:
  kelvo::testing::TempDir dir_{"kelvo-core"};
  // Members are initialised in declaration order, so dir_ must stay above this reference into it.
  const fs::path& root_ = dir_.path();
};

// Returns from the enclosing lambda with the text of the condition. The explicit std::string keeps
// the returns of the lambda the same type, as its deduced return type requires.
#define CHECK(cond) \
  if (!(cond)) return std::string("failed: " #cond)

TEST(Envelope, RecordRoundTripsAndTrailingBytesAreIgnored) {
  Installation inst;
  inst.put("assets/atlas/plain.hgt", tile_format::to_envelope(SAMPLE));
  Bytes record = codec::to_bytes(SAMPLE);
  Bytes trailing = record;
  trailing.insert(trailing.end(), {1, 2, 3, 4});
  inst.put("assets/atlas/trailing.hgt", vfs::zstd_compress(trailing, 3));
  // Two concatenated frames holding one record between them.
  Bytes half1(record.begin(), record.begin() + 5), half2(record.begin() + 5, record.end());
  // The first frame ends five bytes into the record, so a reader that stopped after one frame
  // would run out of data.
  Bytes two = vfs::zstd_compress(half1, 3), second = vfs::zstd_compress(half2, 3);
  two.insert(two.end(), second.begin(), second.end());
  inst.put("assets/atlas/two.hgt", two);
  EXPECT_EQ(inst.in_child([] {
    for (const char* p : {"assets/atlas/plain.hgt", "assets/atlas/trailing.hgt", "assets/atlas/two.hgt"}) {
      auto t = tile_format::read_envelope<Tile>(p);
      if (!t) return std::string(p) + ": " + t.error().chain();
      if (!(*t == SAMPLE)) return std::string(p) + ": different record";
    }
    return std::string();
  }),
            "");
}

TEST(Envelope, MissingFileIsReadWithTheNotFoundCause) {
  Installation inst;
  // Creates assets/atlas, so the second lookup fails for the file name alone, while the first
  // lacks its folders too.
  inst.put("assets/atlas/other", bytes_of("x"));
  EXPECT_EQ(inst.in_child([] {
    auto t = tile_format::read_envelope<Tile>("assets/atlas/height/0/1/3_4.hgt");
    CHECK(!t);
    CHECK(t.error().message() == "read assets/atlas/height/0/1/3_4.hgt");
    CHECK(t.error().cause() != nullptr && t.error().cause()->is_not_found());
    auto raw = core::read_file("assets/atlas/nothing");
    CHECK(!raw && raw.error().is_not_found());
    return std::string();
  }),
            "");
}

TEST(Envelope, DecompressionAndDecodingErrorsCarryNoContext) {
  Installation inst;
  inst.put("assets/empty.hgt", {});
  inst.put("assets/notzstd.hgt", bytes_of("plain text, not zstd"));
  Bytes z = tile_format::to_envelope(SAMPLE);
  inst.put("assets/cutframe.hgt", Bytes(z.begin(), z.end() - 4));
  Bytes record = codec::to_bytes(SAMPLE);
  // This frame is whole and only its content is short, so the error comes from the decoder and not
  // from zstd.
  inst.put("assets/cutrecord.hgt", vfs::zstd_compress(Bytes(record.begin(), record.end() - 3), 3));
  // A size varint whose fifth byte is above what a u32 allows.
  inst.put("assets/badvarint.hgt", vfs::zstd_compress(Bytes{0x80, 0x80, 0x80, 0x80, 0x10}, 3));
  EXPECT_EQ(inst.in_child([] {
    for (const char* p : {"assets/empty.hgt", "assets/notzstd.hgt", "assets/cutframe.hgt"}) {
      auto t = tile_format::read_envelope<Tile>(p);
      if (t) return std::string(p) + ": decoded";
      const auto& e = t.error();
      if (e.message().empty() || e.message().starts_with("read ") || e.cause() != nullptr) {
        return std::string(p) + ": " + e.chain();
      }
    }
    auto cut = tile_format::read_envelope<Tile>("assets/cutrecord.hgt");
    CHECK(!cut && cut.error().message() == "Hit the end of buffer, expected more data" && !cut.error().cause());
    // Four bytes carry 28 bits, leaving 4 for the fifth: 0x0F is its largest value and 0x10 would
    // set bit 32.
    auto bad = tile_format::read_envelope<Tile>("assets/badvarint.hgt");
    CHECK(!bad && bad.error().message() == "Found a varint that didn't terminate within its width");
    return std::string();
  }),
            "");
}

TEST(Envelope, BundleAnswersForItsKeysAndTheDiskForTheRest) {
  Installation inst;
  Tile disk_tile = SAMPLE;
  disk_tile.name = "disk";
  Tile bundle_tile = SAMPLE;
  bundle_tile.name = "bundle";
  inst.put("assets/atlas/both.hgt", tile_format::to_envelope(disk_tile));
  inst.put("assets/atlas/disk_only.hgt", tile_format::to_envelope(disk_tile));
  // A sound copy on disk, so that falling back to it after the failed bundle read would show up as
  // a success.
  inst.put("assets/atlas/damaged.hgt", tile_format::to_envelope(disk_tile));
  inst.bundle({
      {"assets/atlas/both.hgt", tile_format::to_envelope(bundle_tile)},
      // Compressible, so the bundle stores it zstd-compressed and damage to it
      // fails inside the bundle read.
      {"assets/atlas/damaged.hgt", Bytes(4000, 'x')},
  });
  // Damage the bundle entry's stored bytes where they lie in the file.
  EXPECT_EQ(inst.in_child([] {
    auto raw = kelvo::read_file("assets.bundle");
    CHECK(raw.has_value());
    auto b = vfs::Bundle::open("assets.bundle", std::nullopt);
    CHECK(b.has_value());
    const vfs::BundleEntry* e = b->entry("assets/atlas/damaged.hgt");
    // The length check keeps the eight changed bytes inside this entry, and XOR with a nonzero
    // value is sure to change each of them.
    CHECK(e != nullptr && e->compressed && e->stored_len > 8);
    for (std::uint64_t i = 0; i < 8; ++i) (*raw)[e->offset + i] ^= 0x5a;
    CHECK(kelvo::write_file_atomic("assets.bundle", *raw, {.mode = std::nullopt, .sync = false}).has_value());
    return std::string();
  }),
            "");
  EXPECT_EQ(inst.in_child([] {
    for (const char* p : {"assets/atlas/both.hgt", "assets\\atlas\\both.hgt", "./assets//atlas/both.hgt"}) {
      auto t = tile_format::read_envelope<Tile>(p);
      if (!t || t->name != "bundle") return std::string(p) + ": not the bundle's tile";
    }
    auto disk = tile_format::read_envelope<Tile>("assets\\atlas\\disk_only.hgt");
    CHECK(disk && disk->name == "disk");
    auto damaged = tile_format::read_envelope<Tile>("assets/atlas/damaged.hgt");
    CHECK(!damaged);
    // Here zstd fails inside the file read, so the outer "read" context is present, unlike a bad
    // envelope, whose errors come after the read and carry none.
    CHECK(damaged.error().message() == "read assets/atlas/damaged.hgt");
    CHECK(damaged.error().cause() != nullptr);
    CHECK(damaged.error().cause()->message().starts_with("assets/atlas/damaged.hgt: zstd "));
    return std::string();
  }),
            "");
}

}  // namespace
