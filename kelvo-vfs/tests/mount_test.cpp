/*
 * Tests path and key parsing, the choice between a bundle and plain files, and reads and listings
 * through the resulting mount. The fixture tests call vfs::init in a temporary current directory
 * and look at the returned Vfs, mostly through its one-line description. The process-wide mount
 * cannot be undone, so the MountOnce tests start this same binary again as a child in a prepared
 * directory. The child runs MountChild.Run, writes name=value lines to a file named by an
 * environment variable, and the parent reads them back. Directory listing is also tested without a
 * disk, with a scripted reader that can fail on demand.
 */
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "kelvo/testing/log_capture.hpp"
#include "kelvo/vfs/vfs.hpp"
#include "test_util.hpp"

// Stands outside the unnamed namespace because a declaration inside it would name a different
// variable with internal linkage, not the C library's.
extern char** environ;

namespace {

using namespace vfs_test;

// ---- pure helpers --------------------------------------------------------------

TEST(NormalizePath, Table) {
  // Backslashes become slashes, and empty and "." parts drop out, but ".." is kept as written
  // rather than resolved. A leading slash and the letter case survive, and a byte that is not
  // valid UTF-8 becomes U+FFFD, the bytes ef bf bd.
  struct Case {
    const char* in;
    const char* key;
  };
  for (const Case& c : std::vector<Case>{
           {"assets/atlas/height", "assets/atlas/height"},
           {"assets\\atlas\\height", "assets/atlas/height"},
           {"assets\\atlas/height", "assets/atlas/height"},
           {"./assets//atlas/./height/", "assets/atlas/height"},
           {"assets/../assets/x", "assets/../assets/x"},
           {"..\\up", "../up"},
           {"", ""},
           {".", ""},
           {"/abs/path", "/abs/path"},
           {"\\abs", "/abs"},
           {"Assets/X.PNG", "Assets/X.PNG"},
           {"assets/\xff.bin", "assets/\xef\xbf\xbd.bin"},
       }) {
    EXPECT_EQ(vfs::normalize_path(c.in), c.key) << c.in;
  }
}

TEST(ParseHexKey, AcceptsSurroundingWhiteSpaceAndBothCases) {
  std::string hex = "000102030405060708090a0b0c0d0e0f101112131415161718191A1B1C1D1E1F";
  // The last text is wrapped in a no-break space and an ideographic space, so trimming has to know
  // Unicode white space and not just the ASCII kind. The digits themselves mix lower and upper
  // case.
  for (std::string text : {hex, "  " + hex + "\n", "\t" + hex + "\r\n", "\xc2\xa0" + hex + "\xe3\x80\x80"}) {
    auto k = vfs::parse_hex_key(text);
    ASSERT_TRUE(k.has_value()) << text << ": " << k.error().message();
    for (std::size_t i = 0; i < 32; ++i) EXPECT_EQ((*k)[i], i);
  }
}

TEST(ParseHexKey, ErrorTexts) {
  std::string hex(64, 'a');
  // The length in the message is taken after trimming: a blank on both sides of 63 digits still
  // reports 63. A blank between the digits is not trimmed, so 30 + 1 + 33 characters pass the
  // length test and fail as not hexadecimal. The accented letter takes two bytes, and 2 + 62 makes
  // 64, so the length is counted in bytes.
  struct Case {
    std::string text;
    const char* error;
  };
  for (const Case& c : std::vector<Case>{
           {hex.substr(0, 63), "chiave di 63 caratteri esadecimali, attesi 64"},
           {" " + hex.substr(0, 63) + " ", "chiave di 63 caratteri esadecimali, attesi 64"},
           {hex + "a", "chiave di 65 caratteri esadecimali, attesi 64"},
           {"", "chiave di 0 caratteri esadecimali, attesi 64"},
           {hex.substr(0, 63) + "g", "chiave non esadecimale"},
           {hex.substr(0, 30) + " " + hex.substr(0, 33), "chiave non esadecimale"},
           {"\xc3\xa9" + hex.substr(0, 62), "chiave non esadecimale"},
       }) {
    auto k = vfs::parse_hex_key(c.text);
    ASSERT_FALSE(k.has_value()) << c.text;
    EXPECT_EQ(k.error().message(), c.error) << c.text;
  }
}

TEST(BuiltinKey, ExistsAndOpensWhatTheWriterEncrypts) {
  auto key = vfs::builtin_key();
  ASSERT_TRUE(key.has_value());
  EXPECT_NE(*key, vfs::Key{});
  TempDir dir;
  put(dir / "b.bundle", packed({{"assets/a", bytes_of("x")}}, *key));
  // The key is fetched a second time for the open, so both calls have to return the same value.
  auto b = vfs::Bundle::open(dir / "b.bundle", vfs::builtin_key());
  ASSERT_TRUE(b.has_value()) << b.error().chain();
  EXPECT_EQ(text_of(b->read("assets/a").value()), "x");
}

TEST(CandidateRoots, ExecutableDirectoryThenResourcesThenCurrent) {
  // The order is the order of preference. For an executable /app/bin/game the first two are
  // /app/bin and /app/Resources, the second being a sibling of the executable's directory as in a
  // macOS application.
  auto roots = vfs::candidate_roots();
  ASSERT_EQ(roots.size(), 3u);
  ASSERT_TRUE(vfs::executable_path().has_value());
  fs::path exe_dir = vfs::executable_path()->parent_path();
  EXPECT_EQ(roots[0], exe_dir);
  EXPECT_EQ(roots[1], exe_dir.parent_path() / "Resources");
  EXPECT_EQ(roots[2], fs::current_path());
}

// ---- building the mount --------------------------------------------------------
// These run vfs::init directly in a temporary current directory (the test
// binary's own directory holds no installation), never the process-wide mount.

class MountInit : public ::testing::Test {
 protected:
  // Either variable, if set in the shell that runs the tests, would change what init picks, so
  // both are cleared before the process moves into the empty directory.
  void SetUp() override {
    no_bundle_.unset();
    bundle_env_.unset();
    fs::current_path(dir_.path());
  }
  // As the first member, cwd_ is built before SetUp changes the directory and destroyed last,
  // after dir_ and the two environment guards.
  CwdGuard cwd_;
  EnvGuard no_bundle_{"KELVO_NO_BUNDLE"};
  EnvGuard bundle_env_{"KELVO_BUNDLE"};
  TempDir dir_;
};

TEST_F(MountInit, BundleInTheCurrentDirectoryIsMounted) {
  put(dir_ / "assets.bundle", packed({{"assets/a", bytes_of("x")}, {"assets/b", bytes_of("y")}}));
  // With no configured path and no variable, init looks for assets.bundle in the candidate
  // directories, and the current one is the last of them.
  vfs::Vfs v = vfs::init({});
  ASSERT_TRUE(v.bundle.has_value()) << vfs::describe(v);
  EXPECT_EQ(vfs::describe(v), "bundle " + (dir_ / "assets.bundle").string() + " (2 file)");
  EXPECT_EQ(fs::current_path(), dir_.path());
}

TEST_F(MountInit, NoBundleVariableWinsWhateverItsValue) {
  put(dir_ / "assets.bundle", packed({{"assets/a", bytes_of("x")}}));
  // What counts is that the variable is set: "" and "0" switch the bundle off just as "1" does,
  // even against a configured path.
  for (const char* value : {"", "0", "1"}) {
    no_bundle_.set(value);
    vfs::Vfs v = vfs::init({.bundle_path = dir_ / "assets.bundle", .key = std::nullopt});
    EXPECT_FALSE(v.bundle.has_value());
    EXPECT_EQ(vfs::describe(v), "filesystem (KELVO_NO_BUNDLE)") << "value '" << value << "'";
  }
}

TEST_F(MountInit, BundleVariable) {
  put(dir_ / "assets.bundle", packed({{"assets/a", bytes_of("x")}}));
  put(dir_ / "elsewhere/other.bundle", packed({{"assets/o", bytes_of("o")}}));
  // This bundle has two entries and the other one has one, so the file count in the description
  // tells which was opened. The file system must accept a name that is not UTF-8.
  put(dir_ / "elsewhere/\xff.bundle", packed({{"assets/o", bytes_of("o")}, {"assets/p", bytes_of("p")}}));
  fs::create_directories(dir_ / "adir");
  const struct {
    const char* value;
    const char* description;
  } cases[] = {
      // A directory or a missing file: plain files, no reason, no search.
      {"adir", "filesystem"},
      {"missing.bundle", "filesystem"},
      {"", "filesystem"},
      {"elsewhere/other.bundle", "bundle elsewhere/other.bundle (1 file)"},
      // A name that is no UTF-8 is still the file it names.
      {"missing-\xff.bundle", "filesystem"},
      {"elsewhere/\xff.bundle", "bundle elsewhere/\xff.bundle (2 file)"},
  };
  // A good assets.bundle lies in the current directory the whole time, so each plain "filesystem"
  // shows that a set variable, even an empty one, ends the search. Relative values are resolved
  // against the current directory and described as written.
  for (const auto& c : cases) {
    bundle_env_.set(c.value);
    EXPECT_EQ(vfs::describe(vfs::init({})), c.description) << c.value;
  }
  // The variable still holds the last value of the loop, a bundle with two files. The description
  // below with one file therefore proves that the configured path was taken.
  vfs::Vfs v;
  // The configuration's path beats the variable.
  v = vfs::init({.bundle_path = dir_ / "assets.bundle", .key = std::nullopt});
  EXPECT_EQ(vfs::describe(v), "bundle " + (dir_ / "assets.bundle").string() + " (1 file)");
}

TEST_F(MountInit, ReasonsForFallingBackToPlainFiles) {
  vfs::Bytes good = packed({{"assets/a", bytes_of("x")}});
  vfs::Bytes bad_magic = good;
  bad_magic[3] = '!';
  put(dir_ / "magic.bundle", bad_magic);
  // Twenty bytes are fewer than the 56 of the header.
  put(dir_ / "short.bundle", vfs::Bytes(good.begin(), good.begin() + 20));
  vfs::Key other = *vfs::parse_hex_key(std::string(64, '7'));
  put(dir_ / "other.bundle", packed({{"assets/a", bytes_of("x")}}, other));
  // Leaving out the key passes none in the configuration, and init then uses the built-in key.
  auto describe_with = [&](const char* name, std::optional<vfs::Key> key = {}) {
    return vfs::describe(vfs::init({.bundle_path = dir_ / name, .key = key}));
  };
  EXPECT_EQ(describe_with("magic.bundle"), "filesystem (non è un bundle Kelvo Dawn (magic errato))");
  EXPECT_EQ(describe_with("short.bundle"), "filesystem (bundle troncato)");
  // A missing file named by the configuration gives its reason, unlike one named by the variable,
  // which falls back without a word.
  EXPECT_EQ(describe_with("none.bundle"), "filesystem (apertura bundle " + (dir_ / "none.bundle").string() + ": " +
                                              std::generic_category().message(ENOENT) + ")");
  // Written for another key: the built-in key cannot read it, the configured one can.
  EXPECT_TRUE(describe_with("other.bundle").starts_with("filesystem (indice illeggibile (chiave sbagliata?): "));
  EXPECT_EQ(describe_with("other.bundle", other), "bundle " + (dir_ / "other.bundle").string() + " (1 file)");
}

TEST_F(MountInit, EncryptedWithTheBuiltinKey) {
  put(dir_ / "assets.bundle", packed({{"assets/a", bytes_of("x")}}, vfs::builtin_key()));
  vfs::Vfs v = vfs::init({});
  ASSERT_TRUE(v.bundle.has_value()) << vfs::describe(v);
  // No key was configured, so the built-in one must have been used for the index and for the read
  // below.
  EXPECT_TRUE(v.bundle->encrypted());
  EXPECT_EQ(text_of(vfs::read_from(v, "assets/a").value()), "x");
}

TEST_F(MountInit, NothingFoundLeavesTheCurrentDirectory) {
  vfs::Vfs v = vfs::init({});
  // Finding nothing at all is a normal outcome and gives no reason in brackets.
  EXPECT_EQ(vfs::describe(v), "filesystem");
  EXPECT_EQ(fs::current_path(), dir_.path());
}

// ---- reading through a mount ---------------------------------------------------

class MountRead : public MountInit {
 protected:
  void SetUp() override {
    // Has to come first: it moves the process into dir_, where init finds assets.bundle and where
    // relative disk reads look.
    MountInit::SetUp();
    // The disk copy says "disk" and the bundle's says "bundle", so the text that comes back tells
    // which source answered.
    put(dir_ / "assets/in_both.txt", "disk");
    put(dir_ / "assets/disk_only.txt", "only on disk");
    put(dir_ / "assets/damaged.txt", "disk copy");
    put(dir_ / "assets/dir/b.txt", "b");
    put(dir_ / "assets/dir/a.txt", "a");
    put(dir_ / "assets/dir/sub/c.txt", "c");
    RawBundle r;
    r.data = bytes_of("bundle");
    // All entries share the same six bytes at offset 56. The damaged one declares 99 bytes, so it
    // opens like the others and fails when read. The pack entries are out of order on purpose of
    // the listing test, which expects them sorted.
    r.entries = {
        {"assets/in_both.txt", 56, 6, 6, 0, {}},
        {"assets/damaged.txt", 56, 6, 99, 0, {}},
        {"assets/pack/z.txt", 56, 6, 6, 0, {}},
        {"assets/pack/y.txt", 56, 6, 6, 0, {}},
    };
    put(dir_ / "assets.bundle", r.build());
    v_ = vfs::init({});
    // A failure here also skips the test body, so the tests can use v_.bundle without checking it
    // again.
    ASSERT_TRUE(v_.bundle.has_value()) << vfs::describe(v_);
  }
  vfs::Vfs v_;
};

TEST_F(MountRead, BundleAnswersForItsKeysTheDiskForTheRest) {
  EXPECT_EQ(text_of(vfs::read_from(v_, "assets/in_both.txt").value()), "bundle");
  // The path is normalised before the lookup, so this spelling finds the key "assets/in_both.txt".
  EXPECT_EQ(text_of(vfs::read_from(v_, "assets\\.\\in_both.txt").value()), "bundle");
  EXPECT_EQ(text_of(vfs::read_from(v_, "assets/disk_only.txt").value()), "only on disk");
  // The disk gets the normalised path too; on Linux a backslash is an ordinary character in a file
  // name, and the raw spelling would find nothing.
  EXPECT_EQ(text_of(vfs::read_from(v_, "assets\\disk_only.txt").value()), "only on disk");
  // A damaged bundle entry is final: the disk copy is not tried.
  auto damaged = vfs::read_from(v_, "assets/damaged.txt");
  ASSERT_FALSE(damaged.has_value());
  EXPECT_EQ(damaged.error().message(), "assets/damaged.txt: 6 byte letti, 99 attesi (bundle corrotto o chiave sbagliata)");
  auto missing = vfs::read_from(v_, "assets/none.txt");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().is_not_found());
  // Keys compare byte for byte.
  auto upper = vfs::read_from(v_, "assets/IN_BOTH.txt");
  // A key the bundle lacks is looked up on disk, so this check also relies on a file system that
  // tells upper from lower case.
  ASSERT_FALSE(upper.has_value());
  EXPECT_TRUE(upper.error().is_not_found());
}

TEST_F(MountRead, ListDirFromBundleOrDisk) {
  using P = std::vector<fs::path>;
  EXPECT_EQ(vfs::list_dir_from(v_, "assets/pack").value(), (P{"assets/pack/y.txt", "assets/pack/z.txt"}));
  // Not a directory of the bundle: the disk, sorted.
  EXPECT_EQ(vfs::list_dir_from(v_, "assets/dir").value(),
            (P{"assets/dir/a.txt", "assets/dir/b.txt", "assets/dir/sub"}));
  auto missing = vfs::list_dir_from(v_, "assets/nowhere");
  // With no such directory in either place, the error is of the not-found kind.
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().is_not_found());
  // The bundle's root lists its top-level names.
  EXPECT_EQ(vfs::list_dir_from(v_, "").value(), (P{"assets"}));
  // A directory in either source counts, while files and unknown names give false in both.
  EXPECT_TRUE(vfs::is_dir_in(v_, "assets/pack"));
  EXPECT_TRUE(vfs::is_dir_in(v_, "assets/dir"));
  EXPECT_FALSE(vfs::is_dir_in(v_, "assets/pack/y.txt"));
  EXPECT_FALSE(vfs::is_dir_in(v_, "assets/dir/a.txt"));
  EXPECT_FALSE(vfs::is_dir_in(v_, "assets/nowhere"));
}

// A read of a directory on disk that fails loses at most its entry: the
// listing goes on past it. Reads that keep failing end the listing with their
// error instead of passing the entries read so far for the whole directory.
TEST(ListEntries, AFailedReadSkipsItsEntryAndAStuckOneFailsTheListing) {
  using P = std::vector<fs::path>;
  // A marker in the script for a read that fails; it is not a file name.
  const std::string failed = "<failed>";
  // Exactly as many failures in a row as it takes to end a listing.
  const std::vector<std::string> stuck(vfs::DIR_FAILED_READS, failed);
  // Takes the head by value and appends the tail, so the lists of reads can be composed in place.
  auto with = [](std::vector<std::string> head, const std::vector<std::string>& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  // In "failures apart" the failures add up to DIR_FAILED_READS, but an entry lies between them,
  // so the listing succeeds: a successful read starts the count again. In the last case "b" still
  // waits behind the failures and is not reached. Each failed read leaves one warning, also when
  // the listing fails in the end.
  const struct {
    const char* what;
    std::vector<std::string> reads;  // then the end
    std::optional<P> listed;         // none: the listing fails
    std::size_t warnings;
  } cases[] = {
      {"a failed read between entries", {"b", failed, "a"}, P{"d/a", "d/b"}, 1},
      {"a failed first read", {failed, "a"}, P{"d/a"}, 1},
      {"failures apart", with(std::vector<std::string>(vfs::DIR_FAILED_READS - 1, failed), {"a", failed, "b"}),
       P{"d/a", "d/b"}, std::size_t(vfs::DIR_FAILED_READS)},
      {"the dots are no entries", {".", "a", ".."}, P{"d/a"}, 0},
      {"an empty directory", {}, P{}, 0},
      {"reads that keep failing after an entry", with({"a"}, with(stuck, {"b"})), std::nullopt,
       std::size_t(vfs::DIR_FAILED_READS)},
  };
  for (const auto& c : cases) {
    // A new capture for each case, so warnings of earlier cases are not counted.
    kelvo::testing::LogCapture log("kelvo_vfs");
    std::size_t at = 0;
    // Plays back the script one read per call. The position moves on past a failure as well, as a
    // directory stream would, and an empty optional marks the end.
    const auto listed = vfs::list_entries("d", [&]() -> kelvo::Result<std::optional<std::string>> {
      if (at == c.reads.size()) return std::nullopt;
      const std::string& r = c.reads[at++];
      if (r == failed) return kelvo::fail(kelvo::Error::io(std::make_error_code(std::errc::io_error)));
      return r;
    });
    if (c.listed) {
      ASSERT_TRUE(listed.has_value()) << c.what << ": " << listed.error().chain();
      EXPECT_EQ(*listed, *c.listed) << c.what;
    } else {
      ASSERT_FALSE(listed.has_value()) << c.what;
      // The I/O error may be returned directly or as the cause of an outer error, so the code is
      // taken from whichever carries it.
      EXPECT_EQ(listed.error().cause() ? listed.error().cause()->code() : listed.error().code(),
                std::errc::io_error)
          << c.what;
    }
    EXPECT_EQ(log.count("warning "), c.warnings) << c.what << "\n" << log.text();
  }
}

// ---- the process-wide mount, in a child process --------------------------------
// The mount happens once per process and moves the current directory, so each
// case runs a copy of this test binary placed in a prepared installation, with
// only MountChild.Run selected; the child writes what it saw to a file.

constexpr const char* CHILD_ENV = "KELVO_VFS_TEST_CHILD_OUT";

TEST(MountChild, Run) {
  // The variable is set by run_child. In an ordinary run it is absent and the test skips, so the
  // process-wide mount is not touched in the parent.
  const char* out_path = std::getenv(CHILD_ENV);
  if (out_path == nullptr) GTEST_SKIP() << "runs only as the child of the MountOnce tests";
  // Two threads race for the first mount.
  std::atomic<bool> go{false};
  // Each thread writes its own slot, and the slots are read after both joins, so they need no
  // atomics.
  const vfs::Vfs* seen[2] = {nullptr, nullptr};
  // Both threads spin until go is set, so their first calls fall close together whatever the order
  // in which they were started.
  std::thread t1([&] {
    while (!go) {
    }
    seen[0] = &vfs::get();
  });
  std::thread t2([&] {
    while (!go) {
    }
    // May win or lose the race; either way both threads must end up with the address of the same
    // mount.
    vfs::init_with({});
    seen[1] = &vfs::get();
  });
  go = true;
  t1.join();
  t2.join();
  // Taken before the second configuration, so the "stable" line can show that it had no effect.
  std::string before = vfs::describe();
  // A later configuration changes nothing.
  vfs::init_with({.bundle_path = fs::path("/nonexistent/assets.bundle"), .key = std::nullopt});
  // Writes the "[asset]" line to standard error, which the parent looks for.
  vfs::init_and_announce();
  auto read = vfs::read("assets/a.txt");
  // The mount may have moved the current directory by now, so the path has to be absolute.
  // Booleans are written as 1 or 0, and the parent compares with "1".
  std::ofstream out(out_path);
  out << "same=" << (seen[0] == seen[1] && seen[0] == &vfs::get()) << "\n"
      << "describe=" << vfs::describe() << "\n"
      << "stable=" << (before == vfs::describe()) << "\n"
      << "cwd=" << fs::current_path().string() << "\n"
      << "read=" << (read ? text_of(*read) : "error " + read.error().chain()) << "\n";
}

// What the child reported. Looking up a name it did not write gives an empty string, so the
// comparison fails instead of crashing.
struct ChildResult {
  std::map<std::string, std::string> values;
  std::string stderr_text;
};

// Runs MountChild.Run in a copy of this binary placed in `exe_dir`, started in `start_dir`.
ChildResult run_child(const TempDir& tmp, const fs::path& exe_dir, const fs::path& start_dir,
                      const std::vector<std::string>& extra_env) {
  fs::path exe = exe_dir / "kelvo-vfs-tests";
  std::error_code ec;
  // A hard link avoids copying the binary but cannot cross file systems; in that case it is
  // copied. The directory must already exist, and the callers create it by putting files there.
  fs::create_hard_link(*vfs::executable_path(), exe, ec);
  if (ec) fs::copy_file(*vfs::executable_path(), exe);
  fs::path out = tmp / "child.out", err = tmp / "child.err";

  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view v = *e;
    // Variables of the parent's run must not leak in: the first two would change the mount, and
    // GTEST_ settings such as sharding or an output file could skip the child's test or overwrite
    // the parent's report.
    if (v.starts_with("KELVO_NO_BUNDLE=") || v.starts_with("KELVO_BUNDLE=") || v.starts_with("GTEST_")) continue;
    env.emplace_back(v);
  }
  env.push_back(std::string(CHILD_ENV) + "=" + out.string());
  env.insert(env.end(), extra_env.begin(), extra_env.end());
  std::vector<std::string> args = {exe.string(), "--gtest_filter=MountChild.Run"};
  // These arrays point into the strings of args and env, which must not change from here on. They
  // are built before the fork, so the child has no memory to allocate between fork and exec.
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = ::fork();
  if (pid == 0) {
    // Standard error goes to a file for the caller to search, and the child's test report on
    // standard output is dropped. Files are opened before the directory changes. Status 127 stands
    // for a failed setup or exec, and _exit leaves without flushing buffers or running handlers
    // inherited from the parent.
    int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int devnull = ::open("/dev/null", O_WRONLY);
    if (fd < 0 || devnull < 0 || ::dup2(fd, 2) < 0 || ::dup2(devnull, 1) < 0 || ::chdir(start_dir.c_str()) != 0) {
      ::_exit(127);
    }
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  // The parent waits for the child to end before it opens either file, so both are complete when
  // read.
  int status = 0;
  ::waitpid(pid, &status, 0);
  ChildResult r;
  r.stderr_text = kelvo::read_text_file(err).value_or("");
  // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value. A
  // skipped test also exits with 0; then no output file exists and the values stay empty.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status << "\n" << r.stderr_text;
  std::ifstream in(out);
  for (std::string line; std::getline(in, line);) {
    // Splits at the first "=", so a value may itself contain one.
    auto eq = line.find('=');
    if (eq != std::string::npos) r.values[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return r;
}

TEST(MountOnce, ExecutableDirectoryWithBundleAndAssetsWins) {
  TempDir tmp;
  fs::path exe_dir = tmp / "install", start = tmp / "start";
  put(exe_dir / "assets/a.txt", "from disk");
  // The bundle, the disk file and the bundle in the start directory hold different texts, so the
  // "read" line shows which of the three was used.
  put(exe_dir / "assets.bundle", packed({{"assets/a.txt", bytes_of("from bundle")}}, vfs::builtin_key()));
  put(start / "assets.bundle", packed({{"assets/a.txt", bytes_of("wrong bundle")}}));
  ChildResult r = run_child(tmp, exe_dir, start, {});
  std::string line = "bundle " + (exe_dir / "assets.bundle").string() + " (1 file)";
  EXPECT_EQ(r.values["same"], "1");
  EXPECT_EQ(r.values["stable"], "1");
  EXPECT_EQ(r.values["describe"], line);
  EXPECT_EQ(r.values["cwd"], exe_dir.string());
  EXPECT_EQ(r.values["read"], "from bundle");
  // The announcement must be a whole line with the same wording that describe gives.
  EXPECT_NE(r.stderr_text.find("[asset] " + line + "\n"), std::string::npos) << r.stderr_text;
}

TEST(MountOnce, AssetsFolderOnlyMovesAwayFromTheStartBundle) {
  TempDir tmp;
  fs::path exe_dir = tmp / "install", start = tmp / "start";
  put(exe_dir / "assets/a.txt", "from disk");
  // An assets folder beside the executable is enough to settle on that directory. If the search
  // went on to the current directory, this bundle would be mounted and read as "wrong bundle".
  put(start / "assets.bundle", packed({{"assets/a.txt", bytes_of("wrong bundle")}}));
  ChildResult r = run_child(tmp, exe_dir, start, {});
  EXPECT_EQ(r.values["describe"], "filesystem");
  EXPECT_EQ(r.values["cwd"], exe_dir.string());
  EXPECT_EQ(r.values["read"], "from disk");
}

TEST(MountOnce, NoBundleStillMovesTheCurrentDirectory) {
  TempDir tmp;
  fs::path exe_dir = tmp / "install", start = tmp / "start";
  put(exe_dir / "assets/a.txt", "from disk");
  put(exe_dir / "assets.bundle", packed({{"assets/a.txt", bytes_of("from bundle")}}));
  // Nothing is put into this directory, so it has to be created here, or the child could not
  // change into it and would exit with 127.
  fs::create_directories(start);
  // Switching bundles off does not stop the move to the executable's directory, and the relative
  // disk read below depends on that move.
  ChildResult r = run_child(tmp, exe_dir, start, {"KELVO_NO_BUNDLE=0"});
  EXPECT_EQ(r.values["describe"], "filesystem (KELVO_NO_BUNDLE)");
  EXPECT_EQ(r.values["cwd"], exe_dir.string());
  EXPECT_EQ(r.values["read"], "from disk");
  EXPECT_NE(r.stderr_text.find("[asset] filesystem (KELVO_NO_BUNDLE)\n"), std::string::npos) << r.stderr_text;
}

}  // namespace
